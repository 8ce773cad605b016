// Fault sweeps of the three grab paths (fetch, asynchronous, frame callback) for 8-bit grey, 16-bit
// grey and BGR24: every failure gives its code, leaves no frame block, image or variable-64 change
// behind, and every grab that succeeds delivers the whole frame.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cameras/simulator/simcam_control.h"
#include "host/host_app.h"
#include "module/acquisition/acquisition.h"
#include "module/parameters/parameters.h"
#include "tests/fault/fault_sweep.h"

namespace qmtest {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int32_t kVar64 = 7;  // variable 64 before every grab: a value a restore must bring back
constexpr int64_t kGrabTimeoutMs = 500;

enum class GrabPath { kFetch, kAsync, kCallback };

struct GrabCase {
  const char* label;
  GrabPath path;
  const char* device;
  int camera;
  const char* colorSpace;
  int32_t bits;
  int32_t images;
  uint32_t outFormat;
};

std::atomic<int> g_transferEnds{0};
Herror CountTransferEnd(void*, void*, void*) {
  g_transferEnds.fetch_add(1);
  return H_MSG_OK;
}

// The images hold the camera's frame as the SDK processes it, rows reversed; 8-bit grey never 255.
void ExpectImagesShowFrame(const GrabCase& c, const Himage* images) {
  const int64_t frameId = QmSimLastFrameId(c.camera);
  ASSERT_GE(frameId, 0);
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 3);
  int w = 0;
  int h = 0;
  ASSERT_GT(QmSimRenderFrame(c.camera, static_cast<uint32_t>(frameId), c.outFormat, frame.data(),
                             static_cast<int64_t>(frame.size()), &w, &h),
            0);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  int64_t differing = 0;
  for (int row = 0; row < kHeight; ++row) {
    const int src = kHeight - 1 - row;
    for (int x = 0; x < kWidth; ++x) {
      if (c.images == 3) {
        for (int p = 0; p < 3; ++p) {
          // Plane 0 red, 1 green, 2 blue, from blue-green-red pixels.
          const uint8_t want = frame[static_cast<size_t>(src) * kWidth * 3 + static_cast<size_t>(x) * 3 + (2 - p)];
          if (images[p].pixel.b[row * kWidth + x] != want) ++differing;
        }
      } else if (c.bits > 8) {
        uint16_t want = 0;
        std::memcpy(&want, &frame[(static_cast<size_t>(src) * kWidth + x) * 2], 2);
        if (images[0].pixel.u.p[row * kWidth + x] != want) ++differing;
      } else {
        uint8_t want = frame[static_cast<size_t>(src) * kWidth + x];
        if (want == 255) want = 254;
        if (images[0].pixel.b[row * kWidth + x] != want) ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "samples that differ from frame " << frameId;
}

class GrabSweep : public FaultSweep, public ::testing::WithParamInterface<GrabCase> {
 protected:
  void SetUp() override {
    FaultSweep::SetUp();
    if (HasFatalFailure()) return;
    Configure(CameraConfig("mono12_three_depths_and_colour.conf"));
    // Fetches start in continuous mode (the synchronous grab switches to software trigger), the
    // asynchronous ones in software trigger (which they switch back), callbacks on fired triggers.
    const GrabPath path = GetParam().path;
    resetCameras_ = [path] {
      for (int cam = 0; cam < QmSimCameraCount(); ++cam) {
        QmSimSetState(cam, "trigger_mode", path == GrabPath::kAsync ? 1 : 0);
      }
    };
    TakeBaseline();
  }

  // Waits until the camera has handed the frame fired for this run to the frame callback, then
  // pauses it: once the pause returns no callback runs any more, so the slot holds what the callback
  // made of the frame (a block, or nothing when it dropped the frame).
  static void WaitForDelivery(int camera, CameraHandle handle, int64_t deliveredBefore) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int64_t delivered = deliveredBefore;
    while (delivered <= deliveredBefore && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      QmSimGetState(camera, "frames_delivered", &delivered);
    }
    EXPECT_GT(delivered, deliveredBefore) << "the fired frame was not delivered in time";
    CamSdk(CameraPause, handle);
  }
};

TEST_P(GrabSweep, EveryFailureLeavesNothingBehind) {
  const GrabCase& c = GetParam();
  const OpenSetup setup{c.device, c.colorSpace, c.bits};
  const char* pathName = c.path == GrabPath::kFetch ? "fetch" : (c.path == GrabPath::kAsync ? "async" : "callback");
  const std::string name = std::string("grab ") + pathName + " " + c.label;
  HostInstance* inst = nullptr;
  Himage images[3] = {};
  int32_t numImages = 0;
  int64_t imagesBefore = 0;
  int64_t blocksOpen = 0;  // aligned blocks of the open instance: its frame buffer
  int transferEndsBefore = 0;

  SweepOperation op;
  op.prepare = [&] {
    std::memset(images, 0, sizeof(images));
    numImages = -1;
    inst = OpenOrFail(setup);
    ASSERT_NE(inst, nullptr);
    Hcpar timeout{};
    timeout.par.l = kGrabTimeoutMs;
    timeout.type = LONG_PAR;
    ASSERT_EQ(FGSetParam(nullptr, &inst->rec, "grab_timeout", &timeout), H_MSG_OK);
    if (c.path == GrabPath::kAsync) {
      ASSERT_EQ(FGGrabStart(nullptr, &inst->rec, -1.0), H_MSG_OK);
    }
    if (c.path == GrabPath::kCallback) {
      ASSERT_EQ(QmSimSetState(c.camera, "trigger_mode", 2), 0);
      ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountTransferEnd, nullptr), H_MSG_OK);
    }
    host::testing::SetGlobalVar64(kVar64);
    imagesBefore = host::testing::LiveImages();
    transferEndsBefore = g_transferEnds.load();
    blocksOpen = QmSimLiveAlignedBlocks();
  };
  op.run = [&]() -> Herror {
    switch (c.path) {
      case GrabPath::kFetch:
        return FGGrab(nullptr, &inst->rec, images, &numImages);
      case GrabPath::kAsync:
        return FGGrabAsync(nullptr, &inst->rec, -1.0, images, &numImages);
      case GrabPath::kCallback: {
        int64_t delivered = 0;
        EXPECT_EQ(QmSimGetState(c.camera, "frames_delivered", &delivered), 0);
        EXPECT_EQ(QmSimFireTrigger(c.camera), 0);
        WaitForDelivery(c.camera, Slot(inst)->cameraHandle, delivered);
        return FGGrab(nullptr, &inst->rec, images, &numImages);
      }
    }
    return H_MSG_FAIL;
  };
  op.check = [&](Herror result, const Fault* f) {
    SlotRecord* slot = Slot(inst);
    // Whatever happened, the grab holds no frame block afterwards and nothing waits in the slot.
    EXPECT_EQ(QmSimLiveAlignedBlocks(), blocksOpen) << "a frame block is left";
    EXPECT_EQ(slot->latestFrame.load(), nullptr);
    EXPECT_GT(slot->cameraHandle, 0);
    const int64_t created = host::testing::LiveImages() - imagesBefore;
    if (c.path == GrabPath::kCallback) {
      // The application hears of every frame the callback keeps, and of no dropped one.
      const bool dropped = IsSdkFault(f, "CameraAlignMalloc") || IsSdkFault(f, "CameraImageProcess");
      EXPECT_EQ(g_transferEnds.load() - transferEndsBefore, dropped ? 0 : 1);
    }

    if (IsHostFault(f, FaultKind::kGlVar)) {
      EXPECT_EQ(result, kGlVarFailure) << "the checked call's result";
      if (f->nth <= 2) {
        EXPECT_EQ(created, 0) << "no image before variable 64 is cleared";
        EXPECT_EQ(host::testing::GlobalVar64(), kVar64) << "a failed read or clear changes nothing";
      } else {
        EXPECT_EQ(created, c.images) << "the restore comes after the images";
        EXPECT_EQ(host::testing::GlobalVar64(), 0) << "the restore failed";
      }
    } else if (IsHostFault(f, FaultKind::kNewImage)) {
      EXPECT_EQ(result, kNewImageFailure) << "the failed creation's result";
      EXPECT_EQ(created, f->nth - 1) << "images created before the failure stay with the host";
      EXPECT_EQ(host::testing::GlobalVar64(), kVar64) << "variable 64 is restored";
    } else if (IsSdkFault(f, "CameraGetImageBuffer") || IsSdkFault(f, "CameraSoftTrigger") ||
               IsSdkFault(f, "CameraAlignMalloc") || IsSdkFault(f, "CameraImageProcess")) {
      // No frame: the fetch failed or timed out, the triggered frame never came, the callback had no
      // memory for it and dropped it, or the SDK could not process it (the frame's memory then holds
      // another frame's pixels, or none).
      EXPECT_EQ(result, H_ERR_FGTIMEOUT);
    } else if (IsSdkFault(f, "CameraSetTriggerMode")) {
      // A synchronous grab stays in continuous mode and fetches a streamed frame; an asynchronous one
      // stays in software trigger, where no frame comes without a trigger.
      EXPECT_EQ(result, c.path == GrabPath::kAsync ? static_cast<Herror>(H_ERR_FGTIMEOUT) : H_MSG_OK);
    } else if (IsSdkFault(f, "CameraGetTriggerMode")) {
      // The mode reads as continuous: the synchronous grab switches and triggers as always; the
      // asynchronous one leaves the camera in software trigger and gets no frame.
      EXPECT_EQ(result, c.path == GrabPath::kAsync ? static_cast<Herror>(H_ERR_FGTIMEOUT) : H_MSG_OK);
    } else if (f != nullptr) {
      // Results not examined (the buffer clearing, the overlay, the output-format read of the
      // callback): the grab goes on as without the failure.
      EXPECT_EQ(result, H_MSG_OK) << "result " << result;
    } else {
      EXPECT_EQ(result, H_MSG_OK);
    }

    if (result == H_MSG_OK) {
      ASSERT_EQ(numImages, c.images);
      EXPECT_EQ(created, c.images);
      for (int i = 0; i < c.images; ++i) {
        EXPECT_TRUE(host::testing::IsLiveImage(images[i])) << "image " << i;
        EXPECT_EQ(images[i].kind, c.bits > 8 ? UINT2_IMAGE : BYTE_IMAGE);
        EXPECT_EQ(images[i].width, kWidth);
        EXPECT_EQ(images[i].height, kHeight);
      }
      EXPECT_EQ(inst->rec.image_width, kWidth);
      EXPECT_EQ(inst->rec.image_height, kHeight);
      EXPECT_FALSE(inst->rec.async_grab) << "a successful grab clears the pending flag";
      EXPECT_EQ(host::testing::GlobalVar64(), kVar64);
      if (!HasFatalFailure()) ExpectImagesShowFrame(c, images);
    } else {
      EXPECT_EQ(inst->rec.async_grab, c.path == GrabPath::kAsync) << "a failed grab leaves the pending flag";
      if (!IsHostFault(f, FaultKind::kGlVar) && !IsHostFault(f, FaultKind::kNewImage)) {
        EXPECT_EQ(created, 0);
        EXPECT_EQ(host::testing::GlobalVar64(), kVar64);
      }
    }
  };
  op.testCalls = {"CameraPause"};
  op.finish = [&](Herror) {
    // The host's images go back to it; the callback is removed and the instance closed.
    for (Himage& img : images) {
      if (host::testing::IsLiveImage(img)) {
        host::Image owned(img);
      }
    }
    std::memset(images, 0, sizeof(images));
    host::testing::SetGlobalVar64(1);
    if (c.path == GrabPath::kCallback) {
      EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
    }
    EXPECT_EQ(Close(inst), H_MSG_OK);
  };

  const SweepTally tally = Sweep(name, setup, {FaultKind::kGlVar, FaultKind::kNewImage, FaultKind::kHostAlloc}, op);
  EXPECT_EQ(tally.points.at("variable 64"), 3) << "read, clear and restore";
  EXPECT_EQ(tally.points.at("image creation"), c.images);
  EXPECT_EQ(tally.points.at("host allocation"), 0) << "a grab allocates no host memory";
  if (c.path == GrabPath::kCallback) {
    EXPECT_EQ(tally.points.at("CameraAlignMalloc"), 1) << "one frame block per frame";
  } else {
    EXPECT_EQ(tally.points.at("CameraGetImageBuffer"), 1);
  }
  Report(name, tally);
}

const GrabCase kGrabCases[] = {
    {"Gray8", GrabPath::kFetch, "Mono@ETH21", 0, "Gray", 8, 1, 0x1080001},
    {"Gray12", GrabPath::kFetch, "Mono@ETH21", 0, "Gray", 12, 1, 0x1100007},
    {"BGR24", GrabPath::kFetch, "Colour@ETH22", 1, "BGR24", 8, 3, 0x2180015},
    {"Gray8", GrabPath::kAsync, "Mono@ETH21", 0, "Gray", 8, 1, 0x1080001},
    {"Gray12", GrabPath::kAsync, "Mono@ETH21", 0, "Gray", 12, 1, 0x1100007},
    {"BGR24", GrabPath::kAsync, "Colour@ETH22", 1, "BGR24", 8, 3, 0x2180015},
    {"Gray8", GrabPath::kCallback, "Mono@ETH21", 0, "Gray", 8, 1, 0x1080001},
    {"Gray12", GrabPath::kCallback, "Mono@ETH21", 0, "Gray", 12, 1, 0x1100007},
    {"BGR24", GrabPath::kCallback, "Colour@ETH22", 1, "BGR24", 8, 3, 0x2180015},
};

std::string GrabCaseName(const ::testing::TestParamInfo<GrabCase>& info) {
  const char* path =
      info.param.path == GrabPath::kFetch ? "Fetch" : (info.param.path == GrabPath::kAsync ? "Async" : "Callback");
  return std::string(path) + "_" + info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Paths, GrabSweep, ::testing::ValuesIn(kGrabCases), GrabCaseName);

}  // namespace
}  // namespace qmtest
