// Closing instances: what a close gives back, a failing board release, shared boards, and a close
// of an instance that was never opened.
#include <cstring>
#include <string>

#include "tests/support/open_fixture.h"

namespace qmtest {
namespace {

using CloseInstance = OpenFixture;

Herror DummyTransferEnd(void*, void*, void*) { return H_MSG_OK; }

// A close ends the camera and gives back the board, the frame buffer and an undelivered frame block.
TEST_F(CloseInstance, CloseGivesEverythingBack) {
  HostInstance* inst = NewInstance();
  ASSERT_EQ(Open(inst), H_MSG_OK);
  SlotRecord* slot = Slot(inst);
  slot->grabStarted = true;
  // A frame block the frame callback left and no grab took.
  uint8_t* block = CamSdk(CameraAlignMalloc, 64 + 16, 16);
  ASSERT_NE(block, nullptr);
  slot->latestFrame.store(block);
  ASSERT_EQ(QmSimLiveAlignedBlocks(), 2);

  ASSERT_EQ(Close(inst), H_MSG_OK);
  EXPECT_EQ(slot->board, nullptr);
  EXPECT_EQ(slot->cameraHandle, 0);
  EXPECT_FALSE(slot->grabStarted);
  EXPECT_EQ(slot->latestFrame.load(), nullptr);
  EXPECT_EQ(giOpenCount, 0);
  ExpectNothingHeld();
  EXPECT_EQ(QmSimCallCount("CameraUnInit"), 1);

  // The freed slot is the one the next open request offers.
  FGInstance probe{};
  EXPECT_EQ(FGOpenRequest(nullptr, &probe), &fgclass_->instance[0]);
  EXPECT_EQ(probe.gen_pointer, slot);
}

// The close leaves the application's callback registration alone; the next open of the slot resets
// only the module's own registration flag.
TEST_F(CloseInstance, CallbackRegistrationSurvivesTheClose) {
  HostInstance* inst = NewInstance();
  ASSERT_EQ(Open(inst), H_MSG_OK);
  SlotRecord* slot = Slot(inst);
  int context = 0;
  slot->transferEndCallback.store(&DummyTransferEnd);
  slot->transferEndContext.store(&context);
  slot->frameCallbackSet = 1;
  ASSERT_EQ(Close(inst), H_MSG_OK);
  EXPECT_EQ(slot->transferEndCallback.load(), &DummyTransferEnd);
  EXPECT_EQ(slot->transferEndContext.load(), &context);
  EXPECT_EQ(slot->frameCallbackSet, 1);

  HostInstance* again = NewInstance();
  ASSERT_EQ(Open(again), H_MSG_OK);
  ASSERT_EQ(Slot(again), slot);
  EXPECT_EQ(slot->frameCallbackSet, 0);
  EXPECT_EQ(slot->transferEndCallback.load(), &DummyTransferEnd);
  EXPECT_EQ(slot->transferEndContext.load(), &context);
}

// A board the host refuses to take back keeps the instance open; a second close then finishes it.
TEST_F(CloseInstance, FailedBoardReleaseKeepsTheInstanceOpen) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "checked pair" : "plain pair");
    HTraceMemory = traced;
    host::testing::SetSpySwitch(true);
    HostInstance* inst = NewInstance();
    ASSERT_EQ(Open(inst), H_MSG_OK);
    SlotRecord* slot = Slot(inst);
    BoardRecord* board = slot->board;
    const size_t reportsBefore = host::testing::ErrorReports().size();

    host::testing::FailNthFree(1, 5);
    EXPECT_EQ(Close(inst), H_MSG_FAIL);
    const auto reports = host::testing::ErrorReports();
    ASSERT_EQ(reports.size(), reportsBefore + 1);
    EXPECT_EQ(reports.back().module, "hAcqQuelmar");
    // The release named by the service HTraceMemory chooses (the arguments' spelling is the source's
    // own), traced before it was made.
    const std::string service = traced ? "HXFreeMemCheck(" : "HXFree(";
    EXPECT_EQ(reports.back().text.rfind(service, 0), 0u) << reports.back().text;
    const auto spies = host::testing::SpyCalls();
    ASSERT_FALSE(spies.empty());
    EXPECT_EQ(spies.back().text, reports.back().text);
    EXPECT_EQ(spies.back().line, reports.back().line);
    // The camera is ended and its frame memory gone, but the board and the open count stay.
    EXPECT_EQ(QmSimOpenCameras(), 0);
    EXPECT_EQ(QmSimLiveAlignedBlocks(), 0);
    EXPECT_EQ(slot->cameraHandle, 0);
    EXPECT_EQ(slot->board, board);
    EXPECT_EQ(board->frameBuffers[0], nullptr);
    EXPECT_EQ(giOpenCount, 1);
    EXPECT_EQ(host::testing::LiveAllocations(), 1);

    ASSERT_EQ(Close(inst), H_MSG_OK);
    EXPECT_EQ(slot->board, nullptr);
    EXPECT_EQ(giOpenCount, 0);
    ExpectNothingHeld();
  }
  HTraceMemory = false;
}

// A board shared by several slots stays until its last user closes; when one user remains, that
// user's instance is asked to re-apply its parameters.
TEST_F(CloseInstance, SharedBoardIsKeptForItsOtherUsers) {
  HostInstance* owner = NewInstance();
  ASSERT_EQ(Open(owner), H_MSG_OK);
  BoardRecord* board = Slot(owner)->board;

  // Slots 3 and 5 use the same board, as a build that shares boards would arrange.
  FGInstance sharers[2]{};
  const int sharerSlots[2] = {5, 3};
  for (int k = 0; k < 2; ++k) {
    sharers[k].fgclass = fgclass_;
    sharers[k].gen_pointer = &g_SlotTable[sharerSlots[k]];
    fgclass_->instance[sharerSlots[k]] = &sharers[k];
    g_SlotTable[sharerSlots[k]].board = board;
  }
  board->openCount = 3;
  giOpenCount = 3;
  host::testing::SetSpySwitch(true);

  // Three users: the close only lowers the count.
  ASSERT_EQ(Close(owner), H_MSG_OK);
  EXPECT_EQ(board->openCount, 2);
  EXPECT_EQ(giOpenCount, 2);
  EXPECT_EQ(Slot(owner)->board, nullptr);
  EXPECT_EQ(QmSimOpenCameras(), 0);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 0);
  EXPECT_EQ(host::testing::LiveAllocations(), 1);
  for (const auto& spy : host::testing::SpyCalls()) EXPECT_NE(spy.text.rfind("SetInstParam", 0), 0u);

  // Two users: closing slot 5 leaves slot 3, whose instance re-applies its parameters.
  EXPECT_EQ(FGClose(nullptr, &sharers[0]), H_MSG_OK);
  EXPECT_EQ(board->openCount, 1);
  EXPECT_EQ(giOpenCount, 1);
  EXPECT_EQ(g_SlotTable[5].board, nullptr);
  EXPECT_EQ(g_SlotTable[3].board, board);
  int setInstParamCalls = 0;
  for (const auto& spy : host::testing::SpyCalls()) {
    if (spy.text == "SetInstParam(fginst->fgclass->instance[i])") {
      ++setInstParamCalls;
      EXPECT_EQ(spy.module, "hAcqQuelmar");
    }
  }
  EXPECT_EQ(setInstParamCalls, 1);

  // The last user gives the board back.
  EXPECT_EQ(FGClose(nullptr, &sharers[1]), H_MSG_OK);
  EXPECT_EQ(g_SlotTable[3].board, nullptr);
  EXPECT_EQ(giOpenCount, 0);
  fgclass_->instance[3] = fgclass_->instance[5] = nullptr;
  ExpectNothingHeld();
}

// An instance whose slot has no board (never opened, or its open was refused) closes with success
// and changes nothing: no SDK call, no host call, no count or slot field touched.
TEST_F(CloseInstance, CloseWithoutBoardChangesNothing) {
  HostInstance* holder = NewInstance();
  ASSERT_EQ(Open(holder), H_MSG_OK);  // slot 0 open, so the others are offered slot 1

  HostInstance* requested = NewInstance();
  requested->element = FGOpenRequest(nullptr, &requested->rec);
  ASSERT_NE(requested->element, nullptr);
  HostInstance* refused = NewInstance("Nobody");
  ASSERT_EQ(Open(refused), H_ERR_FGNV);
  SlotRecord* slot = Slot(requested);
  ASSERT_EQ(slot, Slot(refused));
  slot->grabStarted = true;
  slot->cameraHandle = 0;
  int context = 0;
  slot->transferEndContext.store(&context);

  unsigned char before[sizeof(SlotRecord)];
  std::memcpy(before, static_cast<const void*>(slot), sizeof(SlotRecord));
  const int64_t sdkCalls = QmSimCallCount("*");
  const int64_t frees = host::testing::FreeCalls();

  FGInstance unbound{};  // no slot at all
  for (FGInstance* fginst : {&requested->rec, &refused->rec, &unbound}) {
    EXPECT_EQ(FGClose(nullptr, fginst), H_MSG_OK);
  }
  EXPECT_EQ(FGClose(nullptr, nullptr), H_MSG_OK);

  EXPECT_EQ(std::memcmp(before, static_cast<const void*>(slot), sizeof(SlotRecord)), 0);
  EXPECT_EQ(QmSimCallCount("*"), sdkCalls);
  EXPECT_EQ(host::testing::FreeCalls(), frees);
  EXPECT_EQ(giOpenCount, 1);
  EXPECT_EQ(QmSimOpenCameras(), 1);
  EXPECT_NE(Slot(holder)->board, nullptr);
}

}  // namespace
}  // namespace qmtest
