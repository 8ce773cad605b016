// Fuzz target: the frame path under odd and hostile geometry from the SDK — frame heads whose width,
// height, byte count or media type are zero, negative, huge or larger than the sensor, a reported
// sensor size that is none, output formats and regions changed under the module (also while frames
// arrive on the camera's thread) — through fetched, asynchronous and callback grabs.
//
// Input:
//   byte 0   camera (value % 3: 8-bit grey, 12-bit grey with a 16-bit output, 8-bit colour) and open
//            format (value / 3 % 3: "Gray" 8 bits, "Gray" 12 bits, "BGR24")
//   byte 1,2 sensor width and height (1 + value % 48)
//   byte 3   bit 0/1: the capability reports another maximum width/height (a value follows for each);
//            bit 2: close with the callback still registered; bits 3-4 start column, 5-6 start row;
//            bit 7: the open window instead from four values (image width, height, start row, column)
//   then     at most 16 operations, one byte each (value % 8) with their arguments:
//            0 head override of delivered frames, 1 of processed frames (mask byte, four values);
//            2 a camera state (key byte, value); 3 a parameter ("color_space", "bits_per_channel",
//            "resolution", ...; key byte, value); 4 register or remove the callback; 5 asynchronous
//            grab; 6 synchronous grab on a hardware-triggered camera; 7 callback grab
// A value is one byte: below 12 a hostile constant (0, -1, INT32_MIN, INT32_MAX, sensor size + 1,
// ...), below 128 that number less 12, otherwise the four bytes that follow.
//
// Expected: a grab on an instance without a camera returns 4 and calls nothing; no grab reads or writes outside the
// frame's memory or the host's images (the sanitizers watch); every grab returns success or an error and leaves host
// variable 64 as it was; a successful grab delivers 1 or 3 images of the instance's size, which is the head's; the
// application's routine is called only with the instance's class element; after the close nothing is held.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>

#include "cameras/simulator/simcam_control.h"
#include "host/host_app.h"
#include "host/host_testing.h"
#include "module/acquisition/acquisition.h"
#include "module/parameters/parameters.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kMaxOps = 16;
constexpr int64_t kGrabTimeoutMs = 50;  // frames come every 0.5 ms; a dropped one is not waited for long
constexpr int64_t kAwaitFrameMs = 20;

struct Run {
  int sensorW = 1;
  int sensorH = 1;
  bool callback = false;   // the transfer-end routine is registered
  bool fetchSafe = false;  // the board's buffer holds the largest frame the camera can process
  uint32_t processedMask = 0;
  int32_t processedWidth = 0;
  int32_t processedHeight = 0;
};

std::atomic<int64_t> g_routineCalls{0};
std::atomic<int64_t> g_routineBadHandle{0};
std::atomic<FGInstance**> g_expectedHandle{nullptr};

Herror TransferEnd(void* handle, void* context, void* user) {
  if (handle != g_expectedHandle.load() || context != nullptr || user != &g_routineCalls) ++g_routineBadHandle;
  ++g_routineCalls;
  return H_MSG_OK;
}

int32_t Value(qmtest::Input& in, const Run& run) {
  const uint8_t b = in.Byte();
  const int32_t table[12] = {0,       -1,    INT32_MIN,       INT32_MAX, run.sensorW + 1, run.sensorH + 1,
                             1 << 16, 46341, run.sensorW * 2, -65536,    1 << 28,         run.sensorW * run.sensorH};
  if (b < 12) return table[b];
  if (b < 128) return b - 12;
  return in.I32();
}

std::string Config(int kind, int w, int h) {
  std::string text = "[camera]\nname = Frame\nport = X@1\nmodel = QM-GE\nsensor = " + std::to_string(w) + "x" +
                     std::to_string(h) +
                     "\nfps = 2000\nexposure = 1..100000\nexposure_default = 100\n"
                     "trigger_rate = 2000\nqueue_depth = 2\n";
  if (kind == 0) text += "mono = 1\nbits = 8\n";
  if (kind == 1) text += "mono = 1\nbits = 12\nmedia = 0x1080001, 0x10C0005, 0x1100007\n";
  if (kind == 2) text += "mono = 0\nbits = 8\n";
  return text;
}

void FreeImages(Himage* images) {
  for (int i = 0; i < 3; ++i) {
    if (host::testing::IsLiveImage(images[i])) {
      host::Image owned(images[i]);
    }
  }
}

// One grab through the given routine; checks what any grab must leave.
void Grab(FGInstance* fginst, const Run& run, int kind) {
  Himage images[3] = {};
  int32_t count = -1;
  host::testing::SetGlobalVar64(1);
  Herror err;
  if (kind == 5) {
    err = FGGrabAsync(nullptr, fginst, -1.0, images, &count);
  } else {
    err = FGGrab(nullptr, fginst, images, &count);
  }
  QM_FUZZ_CHECK(host::testing::GlobalVar64() == 1,
                "grab left variable 64 at " + std::to_string(host::testing::GlobalVar64()));
  if (err == H_MSG_OK) {
    QM_FUZZ_CHECK(count == 1 || count == 3, "grab delivered " + std::to_string(count) + " images");
    for (int i = 0; i < count; ++i) {
      QM_FUZZ_CHECK(host::testing::IsLiveImage(images[i]), "grab reported an image it did not create");
      QM_FUZZ_CHECK(images[i].width == fginst->image_width && images[i].height == fginst->image_height,
                    "image of " + std::to_string(images[i].width) + "x" + std::to_string(images[i].height) +
                        " for an instance of " + std::to_string(fginst->image_width) + "x" +
                        std::to_string(fginst->image_height));
    }
    // A fetched frame is processed on the spot; a callback frame may predate the last override.
    if (kind != 7 && (run.processedMask & 4) != 0) {
      QM_FUZZ_CHECK(fginst->image_width == run.processedWidth, "the image width is not the head's");
    }
    if (kind != 7 && (run.processedMask & 8) != 0) {
      QM_FUZZ_CHECK(fginst->image_height == run.processedHeight, "the image height is not the head's");
    }
  }
  FreeImages(images);
}

// Waits until the callback left a frame in the slot (or a bounded time passed).
void AwaitFrame(FGInstance* fginst) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAwaitFrameMs);
  while (SlotOf(fginst)->latestFrame.load() == nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void SetParam(FGInstance* fginst, const char* name, const Hcpar& value) {
  Hcpar v = value;
  const Herror err = FGSetParam(nullptr, fginst, name, &v);
  QM_FUZZ_CHECK(err == H_MSG_OK || err == H_ERR_FGWPT || err == H_ERR_FGWPV,
                std::string("set ") + name + " returned " + std::to_string(err));
}

using qmtest::Int;
using qmtest::Text;

void Parameter(FGInstance* fginst, qmtest::Input& in, const Run& run) {
  const uint8_t key = in.Byte() % 9;
  const int32_t v = Value(in, run);
  switch (key) {
    case 0:
      SetParam(fginst, "color_space", Text("Gray"));
      break;
    case 1:
      SetParam(fginst, "color_space", Text("BGR24"));
      break;
    case 2:
      SetParam(fginst, "bits_per_channel", Int(v));
      break;
    case 3:
      SetParam(fginst, "resolution", Int(v));
      break;
    case 4:
      SetParam(fginst, "width", Int(v));
      break;
    case 5:
      SetParam(fginst, "height", Int(v));
      break;
    case 6:
      SetParam(fginst, "offsetX", Int(v));
      break;
    case 7:
      SetParam(fginst, "rotate", Text((v & 3) == 0 ? "disable" : (v & 3) == 1 ? "90" : (v & 3) == 2 ? "180" : "270"));
      break;
    default:
      SetParam(fginst, "resolution_mod", Text((v & 1) != 0 ? "bin_sum" : "bin_average"));
      break;
  }
}

void State(int camera, qmtest::Input& in, const Run& run) {
  static const char* const keys[] = {"fov_width",    "fov_height", "offset_x", "offset_y",  "bin_sum_mask",
                                     "bin_avg_mask", "out_format", "rotate",   "out_width", "out_height"};
  const char* key = keys[in.Byte() % 10];
  int32_t v = Value(in, run);
  if (std::string(key) == "out_format") {
    static const int32_t formats[] = {0x1080001, 0x2180015, 0x1100007, 0x10C0005, 0, 0x2FF0015};
    v = formats[static_cast<uint32_t>(v) % 6];
  }
  QmSimSetState(camera, key, v);
}

void HeadOverride(int camera, int stage, qmtest::Input& in, Run* run) {
  const uint32_t mask = in.Byte() & 15;
  static const uint32_t media[] = {0x1080001, 0x2180015, 0x1100007, 0, 0xFFFFFFFFu, 0x1080008};
  const uint32_t mediaType = media[in.Byte() % 6];
  const uint32_t bytes = static_cast<uint32_t>(Value(in, *run));
  const int32_t width = Value(in, *run);
  const int32_t height = Value(in, *run);
  QM_FUZZ_CHECK(QmSimOverrideFrameHead(camera, stage, mask, mediaType, bytes, width, height) == 0,
                "head override refused");
  if (stage == 1) {
    run->processedMask = mask;
    run->processedWidth = width;
    run->processedHeight = height;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmtest::Input in(data, size);
  const uint8_t choice = in.Byte();
  const int kind = choice % 3;
  const int format = choice / 3 % 3;
  Run run;
  run.sensorW = 1 + in.Byte() % 48;
  run.sensorH = 1 + in.Byte() % 48;
  const uint8_t flags = in.Byte();

  std::string error;
  QM_FUZZ_CHECK(qmtest::StartRun(Config(kind, run.sensorW, run.sensorH), &error), "camera refused: " + error);
  const uint32_t sizeMask = flags & 3;
  const int32_t widthMax = (sizeMask & 1) != 0 ? Value(in, run) : 0;
  const int32_t heightMax = (sizeMask & 2) != 0 ? Value(in, run) : 0;
  if (sizeMask != 0) QmSimOverrideSensorSize(0, sizeMask, widthMax, heightMax);

  qmtest::Instance none;
  qmtest::PrepareInstance(&none, "default");
  qmtest::Reserve(&none);
  Himage noImages[3] = {};
  int32_t noCount = -1;
  const int64_t callsBefore = QmSimCallCount("*");
  const Herror noCamera = FGGrab(nullptr, &none.rec, noImages, &noCount);
  QM_FUZZ_CHECK(noCamera == H_ERR_FGWC && noCount == -1 && QmSimCallCount("*") == callsBefore,
                "grab without a camera returned " + std::to_string(noCamera));
  qmtest::Unreserve(&none);

  qmtest::Instance inst;
  static const char* const spaces[] = {"Gray", "Gray", "BGR24"};
  static const int32_t bits[] = {8, 12, 8};
  qmtest::PrepareInstance(&inst, "default", spaces[format], bits[format]);
  inst.rec.start_col = (flags >> 3) & 3;
  inst.rec.start_row = (flags >> 5) & 3;
  if ((flags & 0x80) != 0) {
    inst.rec.image_width = Value(in, run);
    inst.rec.image_height = Value(in, run);
    inst.rec.start_row = Value(in, run);
    inst.rec.start_col = Value(in, run);
  }
  const Herror opened = qmtest::Open(&inst);
  if (opened != H_MSG_OK) {
    QM_FUZZ_CHECK(opened == H_ERR_FGWR || opened == H_ERR_NOMEM || opened == H_ERR_FGWPV,
                  "open returned " + std::to_string(opened));
    qmtest::CheckNothingHeld("a refused open");
    return 0;
  }
  FGInstance* fginst = &inst.rec;
  const BoardRecord* board = SlotOf(fginst)->board;
  QM_FUZZ_CHECK(board != nullptr && board->frameBuffers[0] != nullptr, "open without a frame buffer");
  // The SDK writes processed frames into the board's buffer without being told its size: grabs that
  // fetch are only meaningful when the buffer holds the largest frame the camera makes.
  run.fetchSafe = static_cast<int64_t>(run.sensorW) * run.sensorH * 3 <= board->frameBufferBytes;
  g_expectedHandle.store(inst.element);
  g_routineCalls.store(0);
  g_routineBadHandle.store(0);
  SetParam(fginst, "grab_timeout", Int(kGrabTimeoutMs));
  QM_FUZZ_CHECK(FGGrabStart(nullptr, fginst, -1.0) == H_MSG_OK, "grab start refused");

  for (int op = 0; op < kMaxOps && !in.AtEnd(); ++op) {
    switch (in.Byte() % 8) {
      case 0:
        HeadOverride(0, 0, in, &run);
        break;
      case 1:
        HeadOverride(0, 1, in, &run);
        break;
      // Formats and regions also change while the callback runs on the camera's thread.
      case 2:
        State(0, in, run);
        break;
      case 3:
        Parameter(fginst, in, run);
        break;
      case 4: {
        const bool on = !run.callback;
        const Herror err =
            FGSetCallback(nullptr, fginst, "transfer_end", on ? TransferEnd : nullptr, on ? &g_routineCalls : nullptr);
        QM_FUZZ_CHECK(err == H_MSG_OK, "callback registration returned " + std::to_string(err));
        run.callback = on;
        break;
      }
      case 5:
        if (!run.callback && run.fetchSafe) Grab(fginst, run, 5);
        break;
      case 6:
        if (!run.callback && run.fetchSafe) {
          QmSimSetState(0, "trigger_mode", 2);
          Grab(fginst, run, 6);
        }
        break;
      default:
        if (run.callback) {
          AwaitFrame(fginst);
          Grab(fginst, run, 7);
        }
        break;
    }
  }

  if (run.callback && (flags & 4) == 0) {
    QM_FUZZ_CHECK(FGSetCallback(nullptr, fginst, "transfer_end", nullptr, nullptr) == H_MSG_OK, "callback removal");
  }
  QM_FUZZ_CHECK(qmtest::Close(&inst) == H_MSG_OK, "close refused");
  QM_FUZZ_CHECK(g_routineBadHandle.load() == 0, "the application's routine got the wrong arguments");
  qmtest::CheckNothingHeld("the frame path");
  return 0;
}
