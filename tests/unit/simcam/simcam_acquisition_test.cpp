// Simulated SDK: play and pause, trigger modes, fetch timeouts, the frame queue, frame callbacks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/unit/simcam/simcam_fixture.h"

namespace qmtest {
namespace {

using Clock = std::chrono::steady_clock;

class AcquisitionTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Configure(qmtest::CameraConfig("fast_two_modes_and_rate.conf"));
  }
  // Waits (bounded) until the camera's state key reaches at least value.
  static bool WaitState(int camera, const char* key, int64_t value) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    int64_t v = 0;
    while (Clock::now() < end) {
      if (QmSimGetState(camera, key, &v) == 0 && v >= value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  static int Fetch(int h, uint32_t waitMs, uint32_t* frameId = nullptr) {
    CameraFrameHead head;
    uint8_t* raw = nullptr;
    const int rc = CameraGetImageBuffer(h, &head, &raw, waitMs);
    if (rc == 0) {
      if (frameId != nullptr) *frameId = head.uiFrameId;
      EXPECT_EQ(CameraReleaseImageBuffer(h, raw), 0);
    }
    return rc;
  }
};

// Fault caught: a software trigger that gives no frame, or more than the trigger count.
TEST_F(AcquisitionTest, SoftwareTriggerGivesTriggerCountFrames) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  EXPECT_EQ(Fetch(h, 50), CAMERA_STATUS_TIME_OUT);
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(CameraSetTriggerCount(h, count), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    uint32_t first = 0, id = 0;
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(Fetch(h, 2000, &id), 0);
      if (i == 0) first = id;
      EXPECT_EQ(id, first + static_cast<uint32_t>(i));
    }
    EXPECT_EQ(Fetch(h, 100), CAMERA_STATUS_TIME_OUT);
  }
}

// Fault caught: frames in hardware-trigger mode without a trigger on the line, or none with one.
TEST_F(AcquisitionTest, HardwareTriggerWaitsForTheLine) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 2), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  EXPECT_EQ(Fetch(h, 100), CAMERA_STATUS_TIME_OUT);
  ASSERT_EQ(CameraSoftTrigger(h), 0);  // not a hardware trigger
  EXPECT_EQ(Fetch(h, 100), CAMERA_STATUS_TIME_OUT);
  ASSERT_EQ(QmSimFireTrigger(0), 0);
  EXPECT_EQ(Fetch(h, 2000), 0);
  EXPECT_EQ(Fetch(h, 50), CAMERA_STATUS_TIME_OUT);
  // A camera in software-trigger mode ignores the line.
  ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
  ASSERT_EQ(QmSimFireTrigger(0), 0);
  EXPECT_EQ(Fetch(h, 100), CAMERA_STATUS_TIME_OUT);
  // A configured trigger rate fires the line by itself.
  const int r = Open(2);
  ASSERT_EQ(CameraSetTriggerMode(r, 2), 0);
  ASSERT_EQ(CameraPlay(r), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(r, 2000), 0);
}

// Fault caught: a continuous camera that does not stream, or keeps streaming when paused.
TEST_F(AcquisitionTest, ContinuousModeStreamsUntilPaused) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
  EXPECT_EQ(Fetch(h, 50), CAMERA_STATUS_TIME_OUT);  // not playing yet
  ASSERT_EQ(CameraPlay(h), 0);
  uint32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(Fetch(h, 2000, &id), 0);
    if (i > 0) {
      EXPECT_GT(id, last);
    }
    last = id;
  }
  ASSERT_EQ(CameraPause(h), 0);
  int64_t playing = 1;
  ASSERT_EQ(QmSimGetState(0, "playing", &playing), 0);
  EXPECT_EQ(playing, 0);
  ASSERT_EQ(CameraClearBuffer(h), 0);
  EXPECT_EQ(Fetch(h, 100), CAMERA_STATUS_TIME_OUT);
  ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
  ASSERT_EQ(CameraSoftTrigger(h), 0);  // a paused camera ignores triggers
  EXPECT_EQ(Fetch(h, 100), CAMERA_STATUS_TIME_OUT);
  ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  EXPECT_EQ(Fetch(h, 2000), 0);
}

// Fault caught: a frame taken before a clear and a trigger being delivered after them (a stale frame
// for a grab that switches a streaming camera to software trigger).
TEST_F(AcquisitionTest, ClearThenTriggerDeliversAFreshFrame) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(WaitState(0, "queue_length", 3));
    int64_t before = 0;
    QmSimGetState(0, "frames_captured", &before);
    ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
    ASSERT_EQ(CameraClearBuffer(h), 0);
    ASSERT_EQ(CameraSoftTrigger(h), 0);
    uint32_t id = 0;
    ASSERT_EQ(Fetch(h, 2000, &id), 0);
    EXPECT_GE(static_cast<int64_t>(id), before);
    EXPECT_EQ(Fetch(h, 30), CAMERA_STATUS_TIME_OUT);
    ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
  }
}

// Fault caught: a fetch that returns before its wait or hangs far beyond it.
TEST_F(AcquisitionTest, FetchWaitsItsTimeout) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  for (uint32_t wait : {0u, 30u, 150u}) {
    SCOPED_TRACE(wait);
    const auto t0 = Clock::now();
    EXPECT_EQ(Fetch(h, wait), CAMERA_STATUS_TIME_OUT);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, static_cast<long long>(wait) - 1);
    EXPECT_LT(ms, static_cast<long long>(wait) + 1000);
  }
}

// Fault caught: an unbounded queue, dropping the newest frames, or a clear that keeps frames.
TEST_F(AcquisitionTest, QueueKeepsTheNewestFrames) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
  ASSERT_EQ(CameraSetTriggerCount(h, 5), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_EQ(CameraSoftTrigger(h), 0);
  ASSERT_TRUE(WaitState(0, "frames_captured", 5));
  int64_t queued = 0, dropped = 0;
  QmSimGetState(0, "queue_length", &queued);
  QmSimGetState(0, "frames_dropped", &dropped);
  EXPECT_EQ(queued, 3);
  EXPECT_EQ(dropped, 2);
  uint32_t id = 0;
  ASSERT_EQ(Fetch(h, 100, &id), 0);
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(CameraClearBuffer(h), 0);
  QmSimGetState(0, "queue_length", &queued);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(Fetch(h, 50), CAMERA_STATUS_TIME_OUT);
}

// Fault caught: raw buffers that leak, or a release that accepts any pointer.
TEST_F(AcquisitionTest, RawBuffersAreLentAndReturned) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  std::vector<uint8_t*> held;
  CameraFrameHead head;
  for (int i = 0; i < 16; ++i) {
    uint8_t* raw = nullptr;
    ASSERT_EQ(CameraGetImageBuffer(h, &head, &raw, 2000), 0);
    held.push_back(raw);
  }
  uint8_t* extra = nullptr;
  ASSERT_TRUE(WaitState(0, "queue_length", 1));
  EXPECT_EQ(CameraGetImageBuffer(h, &head, &extra, 100), CAMERA_STATUS_FAILED);
  uint8_t local[16];
  EXPECT_EQ(CameraReleaseImageBuffer(h, local), CAMERA_STATUS_PARAMETER_INVALID);
  for (uint8_t* p : held) EXPECT_EQ(CameraReleaseImageBuffer(h, p), 0);
  EXPECT_EQ(CameraReleaseImageBuffer(h, held[0]), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(Fetch(h, 2000), 0);
}

// Fault caught: a trigger mode the camera does not have being accepted.
TEST_F(AcquisitionTest, TriggerModeOutsideTheCameraIsRefused) {
  const int h = Open(1);
  int mode = -1;
  EXPECT_EQ(CameraSetTriggerMode(h, 2), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetTriggerMode(h, -1), CAMERA_STATUS_PARAMETER_INVALID);
  ASSERT_EQ(CameraGetTriggerMode(h, &mode), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(CameraSetTriggerMode(h, 1), 0);
}

struct CallbackProbe {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<int> badHandle{0};
  std::atomic<int> processed{0};
  std::atomic<bool> otherThread{true};
  std::thread::id testThread;
  int handle = 0;
};

// Removes the callback of a camera when a test leaves its scope, also through a failed assertion, so
// no callback runs on with a context that is gone. Declare it after the context.
struct CallbackRemoval {
  int handle;
  ~CallbackRemoval() { CameraSetCallbackFunction(handle, nullptr, nullptr, nullptr); }
};

void Callback(CameraHandle h, uint8_t* raw, CameraFrameHead* head, void* ctx) {
  auto* p = static_cast<CallbackProbe*>(ctx);
  p->inside.fetch_add(1);
  if (std::this_thread::get_id() == p->testThread) p->otherThread = false;
  if (h != p->handle || raw == nullptr || head == nullptr) p->badHandle.fetch_add(1);
  if (raw != nullptr && head != nullptr) {
    std::vector<uint8_t> out(static_cast<size_t>(head->iWidth) * head->iHeight * 3);
    CameraFrameHead copy = *head;
    if (CameraImageProcess(h, raw, out.data(), &copy) == 0) p->processed.fetch_add(1);
  }
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  p->calls.fetch_add(1);
  p->inside.fetch_sub(1);
}

// Fault caught: callbacks on the caller's thread, with wrong arguments, or frames also queued.
TEST_F(AcquisitionTest, CallbackRunsOnTheCamerasThread) {
  const int h = Open(0);
  CallbackProbe probe;
  probe.testThread = std::this_thread::get_id();
  probe.handle = h;
  const CallbackRemoval removal{h};
  CAMERA_SNAP_PROC old = &Callback;
  ASSERT_EQ(CameraSetCallbackFunction(h, &Callback, &probe, &old), 0);
  EXPECT_EQ(old, nullptr);
  ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_TRUE(WaitState(0, "frames_delivered", 5));
  EXPECT_EQ(Fetch(h, 50), CAMERA_STATUS_TIME_OUT);  // frames go to the callback
  ASSERT_EQ(CameraSetCallbackFunction(h, nullptr, nullptr, &old), 0);
  EXPECT_EQ(old, &Callback);
  EXPECT_GE(probe.calls.load(), 5);
  EXPECT_EQ(probe.processed.load(), probe.calls.load());
  EXPECT_EQ(probe.badHandle.load(), 0);
  EXPECT_TRUE(probe.otherThread.load());
  EXPECT_EQ(Fetch(h, 2000), 0);  // back to the queue
}

// Holds the callback on its first frame until released; records the frame numbers it is given.
struct GatedCallback {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<uint32_t> ids;
};

void Gated(CameraHandle, uint8_t*, CameraFrameHead* head, void* ctx) {
  auto* g = static_cast<GatedCallback*>(ctx);
  std::unique_lock<std::mutex> lock(g->mutex);
  g->ids.push_back(head->uiFrameId);
  g->changed.notify_all();
  g->changed.wait(lock, [g] { return g->open; });
}

// Fault caught: clearing the buffer (as before every software trigger) dropping the frame that waits
// for a busy callback, so a frame the camera delivered never reaches the callback.
TEST_F(AcquisitionTest, ClearingTheBufferLeavesTheCallbacksFrames) {
  const int h = Open(0);
  GatedCallback gate;
  const CallbackRemoval removal{h};
  ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
  ASSERT_EQ(CameraSetTriggerCount(h, 3), 0);
  ASSERT_EQ(CameraSetCallbackFunction(h, &Gated, &gate, nullptr), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_EQ(CameraSoftTrigger(h), 0);
  // The first frame is in the callback, the second waits for it.
  ASSERT_TRUE(WaitState(0, "frames_captured", 2));
  ASSERT_EQ(CameraClearBuffer(h), 0);
  ASSERT_EQ(CameraSoftTrigger(h), 0);
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.ids.size() >= 6; }))
      << gate.ids.size() << " frames reached the callback";
  for (size_t i = 1; i < gate.ids.size(); ++i) EXPECT_EQ(gate.ids[i], gate.ids[0] + static_cast<uint32_t>(i)) << i;
}

// A callback held inside until the test opens its gate, which records whether it ran, or started,
// after the stop under test had returned.
struct StopGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  bool inside = false;
  bool stopReturned = false;
  bool enteredAfterStop = false;
};

void HeldCallback(CameraHandle, uint8_t*, CameraFrameHead*, void* ctx) {
  auto* g = static_cast<StopGate*>(ctx);
  std::unique_lock<std::mutex> lock(g->mutex);
  if (g->stopReturned) g->enteredAfterStop = true;
  ++g->entered;
  g->inside = true;
  g->changed.notify_all();
  g->changed.wait(lock, [g] { return g->open; });
  g->inside = false;
}

// Fault caught: a removal, a pause or a close that returns while a callback runs (its wait for the
// callback deleted), or a callback that starts after it returned. The callback is held inside its
// gate until the stopping thread is seen waiting for it (state key callback_waits) or has returned,
// so the order is exact, not a matter of timing.
TEST_F(AcquisitionTest, NoCallbackAfterRemovalPauseOrClose) {
  enum Stop { kRemove, kPause, kClose };
  for (Stop stop : {kRemove, kPause, kClose}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "stop " << stop << " round " << round);
      const int h = Open(0);
      StopGate gate;
      const CallbackRemoval removal{h};
      ASSERT_EQ(CameraSetCallbackFunction(h, &HeldCallback, &gate, nullptr), 0);
      ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
      ASSERT_EQ(CameraPlay(h), 0);
      {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered == 1; }));
      }
      // A second frame waits for the held callback.
      ASSERT_TRUE(WaitState(0, "frames_captured", 2));
      std::atomic<bool> returned{false};
      std::thread stopper([&] {
        int rc = 0;
        if (stop == kRemove) rc = CameraSetCallbackFunction(h, nullptr, nullptr, nullptr);
        if (stop == kPause) rc = CameraPause(h);
        if (stop == kClose) rc = CameraUnInit(h);
        EXPECT_EQ(rc, 0);
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_FALSE(gate.inside) << "returned while the callback ran";
        gate.stopReturned = true;
        returned = true;
      });
      const auto end = Clock::now() + std::chrono::seconds(10);
      int64_t waits = 0;
      while (!returned.load() && Clock::now() < end &&
             (QmSimGetState(0, "callback_waits", &waits) != 0 || waits == 0)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      EXPECT_FALSE(returned.load()) << "returned before the callback did";
      EXPECT_EQ(waits, 1);
      {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
      }
      stopper.join();
      if (stop == kRemove) {
        // Frames go on, to the queue now: had one reached the callback, it would have by the time
        // two more were captured.
        int64_t captured = 0;
        ASSERT_EQ(QmSimGetState(0, "frames_captured", &captured), 0);
        ASSERT_TRUE(WaitState(0, "frames_captured", captured + 2));
      }
      {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_FALSE(gate.enteredAfterStop);
        EXPECT_EQ(gate.entered, 1);
      }
      if (stop != kClose) Close(h);
    }
  }
}

void CloseFromCallback(CameraHandle h, uint8_t*, CameraFrameHead*, void* ctx) {
  auto* result = static_cast<std::atomic<int>*>(ctx);
  int expected = 1;
  result->compare_exchange_strong(expected, CameraUnInit(h));
}

// Fault caught: a close from the camera's own thread deadlocking on its join.
TEST_F(AcquisitionTest, CloseFromTheCallbackIsRefused) {
  const int h = Open(0);
  std::atomic<int> result{1};
  const CallbackRemoval removal{h};  // callbacks would otherwise go on until the close after the test
  ASSERT_EQ(CameraSetCallbackFunction(h, &CloseFromCallback, &result, nullptr), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (result.load() == 1 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(result.load(), CAMERA_STATUS_FAILED);
  int64_t open = 0;
  QmSimGetState(0, "open", &open);
  EXPECT_EQ(open, 1);
}

// Fault caught: a lost camera that keeps answering, delivering, or being enumerated.
TEST_F(AcquisitionTest, DisconnectedCameraFailsAndStops) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 0), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  ASSERT_EQ(Fetch(h, 2000), 0);
  ASSERT_EQ(QmSimSetDisconnected(0, 1), 0);
  ASSERT_EQ(CameraClearBuffer(h), CAMERA_STATUS_DEVICE_LOST);
  EXPECT_EQ(Fetch(h, 100), CAMERA_STATUS_DEVICE_LOST);
  int v = 0;
  EXPECT_EQ(CameraGetGamma(h, &v), CAMERA_STATUS_DEVICE_LOST);
  EXPECT_EQ(CameraSetGamma(h, 50), CAMERA_STATUS_DEVICE_LOST);
  EXPECT_EQ(Enumerate().size(), 2u);
  int64_t before = 0, after = 0;
  QmSimGetState(0, "frames_captured", &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  QmSimGetState(0, "frames_captured", &after);
  EXPECT_EQ(after, before);
  ASSERT_EQ(QmSimSetDisconnected(0, 0), 0);
  EXPECT_EQ(Enumerate().size(), 3u);
  EXPECT_EQ(Fetch(h, 2000), 0);
  ASSERT_EQ(QmSimSetDisconnected(0, 1), 0);
  Close(h);  // closing a lost camera works
  std::vector<CameraDeviceInfo> list(4);
  int n = 4;
  ASSERT_EQ(CameraEnumerateDevice(list.data(), &n), 0);
  ASSERT_EQ(QmSimSetDisconnected(0, 0), 0);
}

}  // namespace
}  // namespace qmtest
