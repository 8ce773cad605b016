// The SDK core's frame queue, lent buffers, processing checks and callback rules, through its
// exported operations, on the tiny cameras of tiny_device.h (4 x 3 monochrome pixels).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cameras/core/exports.h"
#include "tests/unit/camsdk/tiny_device.h"

camsdk::Backend& camsdk::TheBackend() {
  static tiny::TinyBackend backend;
  return backend;
}

namespace {

using tiny::kHeight;
using tiny::kWidth;
using Clock = std::chrono::steady_clock;

// Opens tiny camera `index` and starts it; closes it at the end of the test.
class CoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (CameraHandle h : handles_) CameraUnInit(h);
    for (int i = 0; i < tiny::kCameras; ++i) {
      camsdk::Limits& limits = tiny::Backend().device(i).mutableLimits();
      limits.queueDepth = 2;
      limits.sensorWidth = kWidth;
      limits.sensorHeight = kHeight;
    }
  }
  CameraHandle Open(int index = 0) {
    CameraDeviceInfo info[tiny::kCameras];
    int count = tiny::kCameras;
    EXPECT_EQ(CameraEnumerateDevice(info, &count), CAMERA_STATUS_SUCCESS);
    CameraHandle h = 0;
    EXPECT_EQ(CameraInit(&info[index], 0, 0, &h), CAMERA_STATUS_SUCCESS);
    EXPECT_EQ(CameraPlay(h), CAMERA_STATUS_SUCCESS);
    handles_.push_back(h);
    return h;
  }
  static int64_t State(int index, const char* key) {
    int64_t v = -1;
    EXPECT_TRUE(tiny::Backend().camera(index).GetState(key, &v)) << key;
    return v;
  }
  // Fetches without waiting: the frame id, or -status.
  static int64_t FetchId(CameraHandle h, bool release = true) {
    CameraFrameHead head{};
    uint8_t* raw = nullptr;
    const int rc = CameraGetImageBuffer(h, &head, &raw, 0);
    if (rc != CAMERA_STATUS_SUCCESS) return -static_cast<int64_t>(-rc) - 1000;
    if (release) {
      EXPECT_EQ(CameraReleaseImageBuffer(h, raw), CAMERA_STATUS_SUCCESS);
    }
    return head.uiFrameId;
  }
  static constexpr int64_t kTimedOut = -(-CAMERA_STATUS_TIME_OUT) - 1000;
  static constexpr int64_t kFailed = -(-CAMERA_STATUS_FAILED) - 1000;

  std::vector<CameraHandle> handles_;
};

// Faults caught: a queue that keeps more frames than its depth, drops the newest instead of the
// oldest, or miscounts the dropped frames.
TEST_F(CoreTest, TheQueueKeepsTheNewestFramesOfItsDepth) {
  struct Case {
    int depth, pushed;
  };
  const Case cases[] = {{1, 1}, {1, 3}, {2, 2}, {2, 5}, {4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.pushed << " frames");
    tiny::TinyDevice& dev = tiny::Backend().device(0);
    dev.mutableLimits().queueDepth = c.depth;
    const CameraHandle h = Open(0);
    for (int i = 0; i < c.pushed; ++i) dev.Push(static_cast<uint32_t>(100 + i));
    const int kept = std::min(c.depth, c.pushed);
    EXPECT_EQ(State(0, "queue_length"), kept);
    EXPECT_EQ(State(0, "frames_dropped"), c.pushed - kept);
    for (int i = c.pushed - kept; i < c.pushed; ++i) EXPECT_EQ(FetchId(h), 100 + i);
    EXPECT_EQ(FetchId(h), kTimedOut);
    ASSERT_EQ(CameraUnInit(h), CAMERA_STATUS_SUCCESS);
    handles_.clear();
  }
}

// Faults caught: more than 16 raw buffers lent at once, a refused fetch that loses its frame, a
// release of a buffer that was never lent (or twice) accepted.
TEST_F(CoreTest, AtMostSixteenBuffersAreLentAndOnlyTheyAreReleased) {
  tiny::TinyDevice& dev = tiny::Backend().device(0);
  dev.mutableLimits().queueDepth = 32;
  const CameraHandle h = Open(0);
  for (uint32_t i = 0; i < 18; ++i) dev.Push(i);
  std::vector<uint8_t*> lent;
  for (uint32_t i = 0; i < 16; ++i) {
    CameraFrameHead head{};
    uint8_t* raw = nullptr;
    ASSERT_EQ(CameraGetImageBuffer(h, &head, &raw, 0), CAMERA_STATUS_SUCCESS) << i;
    EXPECT_EQ(head.uiFrameId, i);
    lent.push_back(raw);
  }
  EXPECT_EQ(State(0, "lent_buffers"), 16);
  EXPECT_EQ(FetchId(h, false), kFailed) << "a seventeenth buffer is refused";
  EXPECT_EQ(State(0, "queue_length"), 2) << "the refused fetch left its frame queued";
  uint8_t other[16] = {};
  EXPECT_EQ(CameraReleaseImageBuffer(h, other), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraReleaseImageBuffer(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  ASSERT_EQ(CameraReleaseImageBuffer(h, lent[3]), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(CameraReleaseImageBuffer(h, lent[3]), CAMERA_STATUS_PARAMETER_INVALID) << "released twice";
  EXPECT_EQ(FetchId(h), 16) << "a released buffer makes room for the next fetch";
  for (size_t i = 0; i < lent.size(); ++i) {
    if (i != 3) {
      EXPECT_EQ(CameraReleaseImageBuffer(h, lent[i]), CAMERA_STATUS_SUCCESS) << i;
    }
  }
  EXPECT_EQ(State(0, "lent_buffers"), 0);
}

// The processing of a lent raw buffer: a head that claims more pixels than the buffer holds is
// refused with the invalid-parameter status and nothing is written, even when the camera's sensor
// could deliver a frame of that size; the true head is processed pixel for pixel, bottom-up.
// Faults caught: the check of the head against the lent buffer's size removed (the processing then
// reads past the 12 bytes), the output written bottom-up the wrong way.
TEST_F(CoreTest, AHeadLargerThanTheLentRawBufferIsRefused) {
  tiny::TinyDevice& dev = tiny::Backend().device(0);
  dev.mutableLimits().sensorWidth = 8;  // the head's claim stays within the sensor
  dev.mutableLimits().sensorHeight = 6;
  const CameraHandle h = Open(0);
  dev.Push(1, 10);
  CameraFrameHead head{};
  uint8_t* raw = nullptr;
  ASSERT_EQ(CameraGetImageBuffer(h, &head, &raw, 0), CAMERA_STATUS_SUCCESS);
  struct Case {
    const char* name;
    int32_t width, height;
  };
  const Case larger[] = {{"wider", 8, 3}, {"taller", 4, 6}, {"both", 8, 6}, {"one more row", 4, 4}};
  for (const Case& c : larger) {
    SCOPED_TRACE(c.name);
    CameraFrameHead lie = head;
    lie.iWidth = c.width;
    lie.iHeight = c.height;
    lie.uBytes = static_cast<uint32_t>(c.width * c.height);
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_EQ(CameraImageProcess(h, raw, out.data(), &lie), CAMERA_STATUS_PARAMETER_INVALID);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE)) << "nothing is written";
    EXPECT_EQ(lie.iWidth, c.width) << "the head is left as it was";
  }
  std::vector<uint8_t> out(64, 0xEE);
  CameraFrameHead ok = head;
  ASSERT_EQ(CameraImageProcess(h, raw, out.data(), &ok), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(ok.uBytes, 12u);
  EXPECT_EQ(ok.uiMediaType, camsdk::kOutGrey8);
  const std::vector<uint8_t> bottomUp = {18, 19, 20, 21, 14, 15, 16, 17, 10, 11, 12, 13};
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12), bottomUp);
  EXPECT_EQ(out[12], 0xEE);
  EXPECT_EQ(CameraReleaseImageBuffer(h, raw), CAMERA_STATUS_SUCCESS);
}

// The checks of a head against the camera and against its own byte count, on memory that is not a
// lent buffer (the caller's own copy of a frame). Faults caught: a byte count below the pixels it
// claims accepted, a size beyond the sensor, a media type other than the camera's, an empty size.
TEST_F(CoreTest, HeadsThatDoNotDescribeARawFrameOfTheCameraAreRefused) {
  const CameraHandle h = Open(0);
  std::vector<uint8_t> raw(64, 7);
  const CameraFrameHead good = {tiny::kMono8, 12, kWidth, kHeight, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
  struct Case {
    const char* name;
    uint32_t mediaType, bytes;
    int32_t width, height;
    int status;
  };
  const Case cases[] = {
      {"as delivered", tiny::kMono8, 12, kWidth, kHeight, CAMERA_STATUS_SUCCESS},
      {"more bytes than pixels", tiny::kMono8, 40, kWidth, kHeight, CAMERA_STATUS_SUCCESS},
      {"one byte short", tiny::kMono8, 11, kWidth, kHeight, CAMERA_STATUS_PARAMETER_INVALID},
      {"no bytes", tiny::kMono8, 0, kWidth, kHeight, CAMERA_STATUS_PARAMETER_INVALID},
      {"wider than the sensor", tiny::kMono8, 15, kWidth + 1, kHeight, CAMERA_STATUS_PARAMETER_INVALID},
      {"taller than the sensor", tiny::kMono8, 16, kWidth, kHeight + 1, CAMERA_STATUS_PARAMETER_INVALID},
      {"zero width", tiny::kMono8, 12, 0, kHeight, CAMERA_STATUS_PARAMETER_INVALID},
      {"negative height", tiny::kMono8, 12, kWidth, -1, CAMERA_STATUS_PARAMETER_INVALID},
      {"another raw format", 0x1100007, 24, kWidth, kHeight, CAMERA_STATUS_PARAMETER_INVALID},
      {"an unknown code", 0x7777, 12, kWidth, kHeight, CAMERA_STATUS_PARAMETER_INVALID},
      // The BGR24 output's code, also a full-colour raw layout's, is raw only for a camera that
      // delivers that layout.
      {"a processed BGR24 frame", 0x2180015, 36, kWidth, kHeight, CAMERA_STATUS_PARAMETER_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraFrameHead head = good;
    head.uiMediaType = c.mediaType;
    head.uBytes = c.bytes;
    head.iWidth = c.width;
    head.iHeight = c.height;
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_EQ(CameraImageProcess(h, raw.data(), out.data(), &head), c.status);
    if (c.status != CAMERA_STATUS_SUCCESS) {
      EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
    }
  }
  CameraFrameHead head = good;
  EXPECT_EQ(CameraImageProcess(h, nullptr, raw.data(), &head), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraImageProcess(h, raw.data(), nullptr, &head), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraImageProcess(h, raw.data(), raw.data() + 32, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraImageProcess(h + 1000, raw.data(), raw.data() + 32, &head), CAMERA_STATUS_PARAMETER_INVALID);
}

// Faults caught: a clear that leaves queued frames, keeps them from going back to the device, does
// not tell the device, or takes back buffers that are still lent.
TEST_F(CoreTest, ClearingTheBufferDropsTheQueueButNotTheLentBuffers) {
  tiny::TinyDevice& dev = tiny::Backend().device(0);
  const CameraHandle h = Open(0);
  dev.Push(1, 50);
  CameraFrameHead head{};
  uint8_t* lent = nullptr;
  ASSERT_EQ(CameraGetImageBuffer(h, &head, &lent, 0), CAMERA_STATUS_SUCCESS);
  dev.Push(2);
  dev.Push(3);
  ASSERT_EQ(State(0, "queue_length"), 2);
  const int returned = dev.framesReturned.load();
  const int flushes = dev.flushes.load();
  ASSERT_EQ(CameraClearBuffer(h), CAMERA_STATUS_SUCCESS);
  EXPECT_EQ(State(0, "queue_length"), 0);
  EXPECT_EQ(dev.framesReturned.load(), returned + 2) << "the queued frames went back to the device";
  EXPECT_EQ(dev.flushes.load(), flushes + 1) << "the device dropped what its link holds";
  EXPECT_EQ(FetchId(h), kTimedOut);
  EXPECT_EQ(lent[0], 50) << "the lent buffer is untouched";
  EXPECT_EQ(CameraReleaseImageBuffer(h, lent), CAMERA_STATUS_SUCCESS);
  dev.Push(4);
  EXPECT_EQ(FetchId(h), 4) << "frames after the clear are queued again";
}

// A callback that blocks until the test opens its gate; it records what it saw on entry.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  bool inside = false;
  std::atomic<bool> stopReturned{false};
  bool enteredAfterStop = false;
  std::vector<uint32_t> ids;
};

void GatedCallback(CameraHandle, uint8_t*, CameraFrameHead* head, void* ctx) {
  Gate& g = *static_cast<Gate*>(ctx);
  std::unique_lock<std::mutex> lock(g.mutex);
  if (g.stopReturned.load()) g.enteredAfterStop = true;
  ++g.entered;
  g.inside = true;
  g.ids.push_back(head->uiFrameId);
  g.changed.notify_all();
  g.changed.wait(lock, [&] { return g.open; });
  g.inside = false;
}

template <typename Pred>
bool WaitUntil(Pred pred) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A removal, a pause or a close does not return while a callback runs, and no callback starts
// after it returned: the callback is held inside its gate until the removing thread is seen waiting
// for it. Faults caught: any of the three returning at once (the removal's wait deleted), a frame
// that waited for the callback reaching it after a removal or a pause.
TEST_F(CoreTest, RemovalPauseAndCloseWaitForTheRunningCallback) {
  enum Stop { kRemove, kPause, kClose };
  for (Stop stop : {kRemove, kPause, kClose}) {
    SCOPED_TRACE(stop == kRemove ? "removal" : stop == kPause ? "pause" : "close");
    tiny::TinyDevice& dev = tiny::Backend().device(1);
    const CameraHandle h = Open(1);
    Gate gate;
    ASSERT_EQ(CameraSetCallbackFunction(h, &GatedCallback, &gate, nullptr), CAMERA_STATUS_SUCCESS);
    dev.Push(1);
    {
      std::unique_lock<std::mutex> lock(gate.mutex);
      ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.entered == 1; }));
    }
    dev.Push(2);  // waits for the callback: it is pending when the stop comes
    std::thread stopper([&] {
      if (stop == kRemove) {
        EXPECT_EQ(CameraSetCallbackFunction(h, nullptr, nullptr, nullptr), CAMERA_STATUS_SUCCESS);
      }
      if (stop == kPause) {
        EXPECT_EQ(CameraPause(h), CAMERA_STATUS_SUCCESS);
      }
      if (stop == kClose) {
        EXPECT_EQ(CameraUnInit(h), CAMERA_STATUS_SUCCESS);
      }
      {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_FALSE(gate.inside) << "returned while the callback ran";
      }
      gate.stopReturned.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return gate.stopReturned.load() || State(1, "callback_waits") > 0; }));
    EXPECT_FALSE(gate.stopReturned.load()) << "returned before the callback did";
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      gate.open = true;
      gate.changed.notify_all();
    }
    stopper.join();
    if (stop == kRemove) {
      // Frames now go to the queue; the one that waited for the callback was dropped with it.
      dev.Push(3);
      EXPECT_EQ(FetchId(handles_.back()), 3);
    }
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_FALSE(gate.enteredAfterStop);
    EXPECT_EQ(gate.ids, std::vector<uint32_t>{1});
    if (stop != kClose) {
      EXPECT_EQ(CameraUnInit(h), CAMERA_STATUS_SUCCESS);
    }
    handles_.clear();
  }
}

// Freed aligned blocks of one size are given out again, and only to a request of that size and
// alignment; live blocks are counted, spare ones are not. Faults caught: a spare block handed out
// for a larger request, or at a weaker alignment.
TEST(AlignedBlocks, FreedBlocksAreReusedOnlyForTheSameSizeAndAlignment) {
  camsdk::Sdk& sdk = camsdk::Sdk::Get();
  const int64_t live = sdk.LiveBlocks();
  uint8_t* a = CameraAlignMalloc(1000, 64);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  std::memset(a, 1, 1000);
  EXPECT_EQ(sdk.LiveBlocks(), live + 1);
  CameraAlignFree(a);
  EXPECT_EQ(sdk.LiveBlocks(), live);
  uint8_t* larger = CameraAlignMalloc(1001, 64);
  uint8_t* wider = CameraAlignMalloc(1000, 4096);
  ASSERT_NE(larger, nullptr);
  ASSERT_NE(wider, nullptr);
  EXPECT_NE(larger, a);
  EXPECT_NE(wider, a);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wider) % 4096, 0u);
  std::memset(larger, 2, 1001);
  std::memset(wider, 3, 1000);
  uint8_t* same = CameraAlignMalloc(1000, 64);
  EXPECT_EQ(same, a) << "the spare block of this size comes back";
  EXPECT_EQ(sdk.LiveBlocks(), live + 3);
  for (uint8_t* b : {larger, wider, same}) CameraAlignFree(b);
  EXPECT_EQ(sdk.LiveBlocks(), live);
  const int64_t foreign = sdk.ForeignFrees();
  CameraAlignFree(same);  // already freed: not ours any more
  EXPECT_EQ(sdk.ForeignFrees(), foreign + 1);
}

}  // namespace
