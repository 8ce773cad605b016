// Frame callbacks: registration rules, the hand-off of the newest frame to grabs, the application's
// routine and its arguments, and frames arriving faster than grabs take them.
#include <atomic>
#include <mutex>

#include "module/acquisition/acquisition.h"
#include "tests/unit/acquisition/grab_fixture.h"

namespace qmtest {
namespace {

using Callbacks = GrabFixture;

// What the application's routine saw, written on the SDK's thread.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<void*> handle{nullptr};
  std::atomic<void*> data{reinterpret_cast<void*>(1)};
  std::atomic<void*> context{nullptr};
};

Herror RecordingRoutine(void* handle, void* data, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  seen->handle = handle;
  seen->data = data;
  seen->context = context;
  seen->calls.fetch_add(1);
  return H_MSG_OK;
}

Herror OtherRoutine(void* handle, void* data, void* context) { return RecordingRoutine(handle, data, context); }

TEST_F(Callbacks, OnlyTransferEndIsAcceptedInAnyCase) {
  HostInstance* inst = OpenCamera("Grey8");
  Seen seen;
  EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, "TRANSFER_END", RecordingRoutine, &seen), H_MSG_OK);
  EXPECT_EQ(Slot(inst)->frameCallbackSet, 1);
  for (const char* type : {"transfer_start", "transfer_end ", "", "end"}) {
    SCOPED_TRACE(type);
    Seen other;
    EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, type, OtherRoutine, &other), H_ERR_FGWPV);
    EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, type, nullptr, nullptr), H_ERR_FGWPV);
    FGCallback fn = nullptr;
    void* ctx = nullptr;
    EXPECT_EQ(FGGetCallback(nullptr, &inst->rec, type, &fn, &ctx), H_ERR_FGWPV);
    EXPECT_EQ(Slot(inst)->frameCallbackSet, 1);
    EXPECT_EQ(Slot(inst)->transferEndCallback.load(), RecordingRoutine);
    EXPECT_EQ(Slot(inst)->transferEndContext.load(), &seen);
  }
  EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, nullptr, OtherRoutine, nullptr), H_ERR_FGWPV);
  EXPECT_EQ(QmSimCallCount("CameraSetCallbackFunction"), 1);
  EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, "Transfer_End", nullptr, nullptr), H_MSG_OK);
}

TEST_F(Callbacks, ReplacementKeepsTheSdkRegistration) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  Seen first, second;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &first), H_MSG_OK);
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", OtherRoutine, &second), H_MSG_OK);
  EXPECT_EQ(LogLines("CameraSetCallbackFunction("),
            (std::vector<std::string>{"CameraSetCallbackFunction(" + std::to_string(Slot(inst)->cameraHandle) +
                                      ", ptr, ptr, null)"}));
  FGCallback fn = nullptr;
  void* ctx = nullptr;
  ASSERT_EQ(FGGetCallback(nullptr, &inst->rec, "transfer_end", &fn, &ctx), H_MSG_OK);
  EXPECT_EQ(fn, OtherRoutine);
  EXPECT_EQ(ctx, &second);
  // The next frame reaches the new routine and context.
  CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
  ASSERT_TRUE(WaitFor([&] { return second.calls.load() == 1; }));
  EXPECT_EQ(first.calls.load(), 0);
}

TEST_F(Callbacks, NothingRegisteredGivesNullsAndRemovalCallsNothing) {
  HostInstance* inst = OpenCamera("Grey8");
  FGCallback fn = RecordingRoutine;
  void* ctx = &fn;
  EXPECT_EQ(FGGetCallback(nullptr, &inst->rec, "transfer_end", &fn, &ctx), H_MSG_OK);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
  EXPECT_EQ(QmSimCallCount("CameraSetCallbackFunction"), 0);
}

// Two frames before a grab: the first is freed when the second arrives, the grab gets the second,
// and a further grab without a new frame returns 5322 at once (no wait, no trigger, no fetch).
TEST_F(Callbacks, GrabTakesTheNewestFrameAndOnlyOnce) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  Slot(inst)->grabTimeout = 60000;
  Seen seen;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seen), H_MSG_OK);
  GrabbedImages out;
  EXPECT_EQ(Grab(inst, out), H_ERR_FGTIMEOUT) << "no frame delivered yet";
  const CameraHandle h = Slot(inst)->cameraHandle;
  CamSdk(CameraSoftTrigger, h);
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() == 1; }));
  CamSdk(CameraSoftTrigger, h);
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() == 2; }));
  EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks() + 1) << "only the newest block waits";
  QmSimClearCallLog();
  ASSERT_EQ(Grab(inst, out), H_MSG_OK);
  EXPECT_EQ(out.Bytes(0), ExpectedImages(kGrey8, 1, CAMERA_MEDIA_TYPE_MONO8)[0]) << "frame 1, the second";
  EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks());
  EXPECT_EQ(Grab(inst, out), H_ERR_FGTIMEOUT);
  EXPECT_TRUE(LogLines("CameraGetImageBuffer(").empty());
  EXPECT_TRUE(LogLines("CameraGetTriggerMode(").empty());
  EXPECT_TRUE(LogLines("CameraSoftTrigger(").empty());
  EXPECT_EQ(TriggerMode(kGrey8), 1);
}

// The routine receives the instance's element of the class record, null and the user context.
TEST_F(Callbacks, RoutineReceivesTheInstanceElementNullAndTheContext) {
  HostInstance* inst = OpenCamera("Grey8");
  Seen seen;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seen), H_MSG_OK);
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() >= 1; }));
  EXPECT_EQ(seen.handle.load(), static_cast<void*>(inst->element));
  EXPECT_EQ(seen.data.load(), nullptr);
  EXPECT_EQ(seen.context.load(), &seen);
}

// With callback delivery on, no grab touches the trigger mode, whatever the mode and grab kind.
TEST_F(Callbacks, GrabsFromTheSlotNeverTouchTheTriggerMode) {
  HostInstance* inst = OpenCamera("Grey8");
  Seen seen;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seen), H_MSG_OK);
  for (int mode : {0, 1, 2}) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (async ? " async" : " sync"));
      SetTriggerMode(kGrey8, mode);
      if (mode == 1) CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
      ASSERT_TRUE(WaitFor([&] { return Slot(inst)->latestFrame.load() != nullptr; }));
      inst->rec.async_grab = async;
      QmSimClearCallLog();
      GrabbedImages out;
      ASSERT_EQ(Grab(inst, out), H_MSG_OK);
      EXPECT_TRUE(LogLines("CameraGetTriggerMode(").empty());
      EXPECT_TRUE(LogLines("CameraSetTriggerMode(").empty());
      EXPECT_TRUE(LogLines("CameraSoftTrigger(").empty());
      EXPECT_TRUE(LogLines("CameraGetImageBuffer(").empty());
      EXPECT_EQ(TriggerMode(kGrey8), mode);
      EXPECT_FALSE(inst->rec.async_grab);
    }
  }
}

TEST_F(Callbacks, RemovalFreesTheWaitingFrameAndGrabsFetchAgain) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  Seen seen;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seen), H_MSG_OK);
  CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() == 1; }));
  ASSERT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks() + 1);
  QmSimClearCallLog();
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
  EXPECT_EQ(LogLines("CameraSetCallbackFunction("),
            (std::vector<std::string>{"CameraSetCallbackFunction(" + std::to_string(Slot(inst)->cameraHandle) +
                                      ", null, null, null)"}));
  EXPECT_EQ(Slot(inst)->frameCallbackSet, 0);
  EXPECT_EQ(Slot(inst)->latestFrame.load(), nullptr);
  EXPECT_EQ(Slot(inst)->transferEndCallback.load(), nullptr);
  EXPECT_EQ(Slot(inst)->transferEndContext.load(), nullptr);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks());
  GrabbedImages out;
  ASSERT_EQ(Grab(inst, out), H_MSG_OK);
  EXPECT_EQ(LogLines("CameraGetImageBuffer(").size(), 1u);
}

// A frame whose block cannot be allocated is dropped: the waiting frame stays, the routine is not
// called for it.
TEST_F(Callbacks, FrameWithoutMemoryIsDropped) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  Seen seen;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seen), H_MSG_OK);
  const CameraHandle h = Slot(inst)->cameraHandle;
  CamSdk(CameraSoftTrigger, h);  // frame 0, waits in the slot
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() == 1; }));
  QmSimFailCall("CameraAlignMalloc", 1, 0);
  CamSdk(CameraSoftTrigger, h);  // frame 1, dropped
  ASSERT_TRUE(WaitFor([&] { return QmSimLastFrameId(kGrey8) == 1; }));
  CamSdk(CameraSoftTrigger, h);  // frame 2, delivered
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() == 2; }));
  EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks() + 1);
  GrabbedImages out;
  ASSERT_EQ(Grab(inst, out), H_MSG_OK);
  EXPECT_EQ(out.Bytes(0), ExpectedImages(kGrey8, 2, CAMERA_MEDIA_TYPE_MONO8)[0]);
}

// Colour frames travel through the frame block too (three bytes per pixel).
TEST_F(Callbacks, ColourFrameFromTheSlot) {
  HostInstance* inst = OpenCamera("Colour", "BGR24", 8);
  SetTriggerMode(kColour, 1);
  Seen seen;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seen), H_MSG_OK);
  CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() == 1; }));
  GrabbedImages out;
  ASSERT_EQ(Grab(inst, out), H_MSG_OK);
  ASSERT_EQ(out.count, 3);
  const auto expected = ExpectedImages(kColour, 0, CAMERA_MEDIA_TYPE_BGR8);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out.Bytes(k), expected[k]) << "plane " << k;
}

// Frames far faster than grabs, for two seconds, while the application replaces its routine: each
// grab gets a frame newer than the one before, blocks never leak or get freed twice, and the
// two threads share no unsynchronised state.
TEST_F(Callbacks, FramesFasterThanGrabs) {
  HostInstance* inst = OpenCamera("Fast");
  Seen seenA, seenB;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seenA), H_MSG_OK);
  int64_t lastId = -1;
  int grabs = 0, empty = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    GrabbedImages out;
    const Herror err = Grab(inst, out);
    if (err == H_ERR_FGTIMEOUT) {
      ++empty;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_EQ(err, H_MSG_OK);
    const int64_t newest = QmSimLastFrameId(kFast);
    // The grabbed frame is one delivered after the previously grabbed one.
    const std::vector<uint8_t> got = out.Bytes(0);
    int64_t found = -1;
    for (int64_t id = newest; id > lastId && found < 0; --id) {
      if (ExpectedImages(kFast, static_cast<uint32_t>(id), CAMERA_MEDIA_TYPE_MONO8)[0] == got) found = id;
    }
    ASSERT_GT(found, lastId) << "grab " << grabs << " got an old or unknown frame";
    lastId = found;
    ++grabs;
    if (grabs % 25 == 0) {
      const bool useB = (grabs / 25) % 2 == 1;
      ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", useB ? OtherRoutine : RecordingRoutine,
                              useB ? &seenB : &seenA),
                H_MSG_OK);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(grabs, 20);
  EXPECT_GT(seenA.calls.load() + seenB.calls.load(), grabs) << "frames arrived faster than grabs";
  EXPECT_GT(seenB.calls.load(), 0);
  EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
  EXPECT_EQ(Close(inst), H_MSG_OK);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 0) << "every frame block was freed";
  (void)empty;
}

// Closing with a frame still waiting frees it.
TEST_F(Callbacks, CloseFreesAWaitingFrame) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  Seen seen;
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", RecordingRoutine, &seen), H_MSG_OK);
  CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
  ASSERT_TRUE(WaitFor([&] { return seen.calls.load() == 1; }));
  EXPECT_EQ(Close(inst), H_MSG_OK);
  ExpectNothingHeld();
}

}  // namespace
}  // namespace qmtest
