// Fault sweeps of opening (each colour space and bit depth, both host allocators) and of closing
// (with and without an untaken frame block).
#include <string>

#include "cameras/simulator/simcam_control.h"
#include "tests/fault/fault_sweep.h"

namespace qmtest {
namespace {

constexpr int kSensorWidth = 64;
constexpr int kSensorHeight = 48;

struct OpenCase {
  const char* label;
  const char* device;
  const char* colorSpace;
  int32_t bits;
  int32_t channels;
};

// Both cameras start every run in continuous mode with nothing set.
void ResetCameras() {
  for (int cam = 0; cam < QmSimCameraCount(); ++cam) QmSimSetState(cam, "trigger_mode", 0);
}

// Sweeps on the two cameras, each run starting from continuous mode, held resources counted from here.
class TwoCameraSweep : public FaultSweep {
 protected:
  void SetUp() override {
    FaultSweep::SetUp();
    if (HasFatalFailure()) return;
    Configure(CameraConfig("mono12_and_usb_colour.conf"));
    resetCameras_ = ResetCameras;
    TakeBaseline();
  }
};

class OpenSweep : public TwoCameraSweep, public ::testing::WithParamInterface<OpenCase> {};

// Each failure an open can meet refuses with its own code and gives back everything: the camera, the
// frame buffer and a board made by the call. A failure whose result the open does not examine may let
// the open succeed, but then with a complete instance.
TEST_P(OpenSweep, EveryFailureRefusesCleanly) {
  const OpenCase& c = GetParam();
  const OpenSetup setup{c.device, c.colorSpace, c.bits};
  int64_t total = 0;
  for (bool traced : {false, true}) {
    HTraceMemory = traced;
    const std::string name = std::string("open ") + c.label + (traced ? " (checked allocator)" : "");
    HostInstance* inst = nullptr;
    SweepOperation op;
    op.prepare = [&] { inst = NewInstance(setup); };
    op.run = [&] { return Open(inst); };
    op.check = [&](Herror result, const Fault* f) {
      if (f == nullptr) {
        EXPECT_EQ(result, H_MSG_OK);
      } else if (IsSdkFault(f, "CameraEnumerateDevice") || IsSdkFault(f, "CameraInit")) {
        EXPECT_EQ(result, H_ERR_FGNV);
      } else if (IsSdkFault(f, "CameraAlignMalloc")) {
        EXPECT_EQ(result, H_ERR_NOMEM);
      } else if (IsHostFault(f, FaultKind::kHostAlloc)) {
        EXPECT_EQ(result, kAllocFailure) << "the board allocation's checked-call result";
      } else {
        // Results the open does not examine: it succeeds, or refuses with one of its own codes.
        EXPECT_TRUE(result == H_MSG_OK || result == H_ERR_FGWPV || result == H_ERR_FGWR || result == H_ERR_NOMEM)
            << "result " << result;
      }
      SlotRecord* slot = Slot(inst);
      if (result == H_MSG_OK) {
        ASSERT_NE(slot->board, nullptr);
        EXPECT_NE(slot->board->frameBuffers[0], nullptr) << "opened without a frame buffer";
        EXPECT_GT(slot->cameraHandle, 0);
        EXPECT_EQ(inst->rec.width_max, kSensorWidth);
        EXPECT_EQ(inst->rec.height_max, kSensorHeight);
        EXPECT_EQ(inst->rec.image_width, kSensorWidth);
        EXPECT_EQ(inst->rec.image_height, kSensorHeight);
        EXPECT_EQ(inst->rec.num_channels, c.channels);
        EXPECT_EQ(slot->latestFrame.load(), nullptr);
      } else {
        EXPECT_EQ(slot->board, nullptr) << "a refused open left the slot with a board";
        EXPECT_EQ(slot->cameraHandle, 0) << "a refused open left a camera handle";
      }
    };
    op.finish = [&](Herror result) {
      if (result == H_MSG_OK) {
        EXPECT_EQ(Close(inst), H_MSG_OK);
      }
    };
    const SweepTally tally = Sweep(name, setup, {FaultKind::kHostAlloc, FaultKind::kHostFree}, op);
    // The board is allocated once: one host fault point in every open.
    EXPECT_EQ(tally.points.at("host allocation"), 1);
    EXPECT_EQ(tally.points.at("CameraAlignMalloc"), 1);
    Report(name, tally);
    total += tally.Total();
    if (HasFatalFailure()) return;
  }
  RecordProperty("fault_points_both_allocators", std::to_string(total));
}

const OpenCase kOpenCases[] = {
    {"Gray8", "default", "Gray", 8, 1},      {"Gray10", "Mono@ETH21", "Gray", 10, 1},
    {"Gray12", "Mono@ETH21", "gray", 12, 1}, {"RAW8", "Mono@ETH21", "RAW", 8, 1},
    {"RAW10", "Mono@ETH21", "raw", 10, 1},   {"RAW12", "Mono@ETH21", "RAW", 12, 1},
    {"BGR24_8", "Colour", "BGR24", 8, 3},
};

INSTANTIATE_TEST_SUITE_P(ColourSpacesAndDepths, OpenSweep, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

// ---- close ------------------------------------------------------------------------------------------

class CloseSweep : public TwoCameraSweep, public ::testing::WithParamInterface<bool> {};

// A board the host does not take back keeps the instance open, with its camera ended and its frame
// memory given back; the next close finishes it. Nothing else a close does can fail.
TEST_P(CloseSweep, FailedReleaseKeepsTheInstanceForTheNextClose) {
  const bool pendingFrame = GetParam();
  const OpenSetup setup{"Colour", "BGR24", 8};
  for (bool traced : {false, true}) {
    HTraceMemory = traced;
    const std::string name =
        std::string("close") + (pendingFrame ? " with an untaken frame" : "") + (traced ? " (checked allocator)" : "");
    HostInstance* inst = nullptr;
    BoardRecord* board = nullptr;
    SweepOperation op;
    op.prepare = [&] {
      inst = OpenOrFail(setup);
      ASSERT_NE(inst, nullptr);
      board = Slot(inst)->board;
      if (pendingFrame) {
        // A frame block the frame callback left and no grab took.
        uint8_t* block = CamSdk(CameraAlignMalloc, 64 + kSensorWidth * kSensorHeight * 3, 16);
        ASSERT_NE(block, nullptr);
        Slot(inst)->latestFrame.store(block);
      }
    };
    op.run = [&] { return Close(inst); };
    op.check = [&](Herror result, const Fault* f) {
      SlotRecord* slot = Slot(inst);
      EXPECT_EQ(slot->cameraHandle, 0) << "the camera is ended first, whatever fails after";
      EXPECT_EQ(slot->latestFrame.load(), nullptr);
      if (f == nullptr) {
        EXPECT_EQ(result, H_MSG_OK);
        EXPECT_EQ(slot->board, nullptr);
      } else if (IsHostFault(f, FaultKind::kHostFree)) {
        EXPECT_EQ(result, kFreeFailure) << "the release's checked-call result";
        EXPECT_EQ(slot->board, board) << "the instance stays open";
        EXPECT_EQ(giOpenCount, 1);
        EXPECT_EQ(QmSimLiveAlignedBlocks(), 0) << "frame memory is given back before the release";
      } else {
        ADD_FAILURE() << "unexpected fault reached: " << Describe(*f);
      }
    };
    op.finish = [&](Herror result) {
      if (result != H_MSG_OK) {
        EXPECT_EQ(Close(inst), H_MSG_OK) << "the second close finishes the instance";
      }
    };
    const SweepTally tally = Sweep(name, setup, {FaultKind::kHostFree, FaultKind::kHostAlloc}, op);
    EXPECT_EQ(tally.points.at("host free"), 1);
    EXPECT_EQ(tally.points.at("host allocation"), 0) << "a close allocates nothing";
    Report(name, tally);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Close, CloseSweep, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "UntakenFrame" : "NoFrame");
});

// ---- a failed capability read in a slot another camera used before ------------------------------

class StaleCapability : public FaultSweep {
 protected:
  void SetUp() override {
    FaultSweep::SetUp();
    if (HasFatalFailure()) return;
    Configure(CameraConfig("big_and_small_sensor.conf"));
    TakeBaseline();
  }
};

// The capability read's result is not examined; when it fails, the open must not go on with the
// figures (and the media-type table pointer) of the camera that used the slot before: it is refused
// as a camera without a fitting media type, and gives everything back.
TEST_F(StaleCapability, FailedReadNeverOpensWithAnotherCamerasFigures) {
  HostInstance* big = OpenOrFail(OpenSetup{"Big@ETH1", "Gray", 8});
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(Close(big), H_MSG_OK);

  HostInstance* small = NewInstance(OpenSetup{"Small@ETH2", "Gray", 8});
  QmSimFailCall("CameraGetCapability", 1, kSdkFailure);
  const Herror err = Open(small);
  QmSimFailCall("CameraGetCapability", 0, 0);
  EXPECT_EQ(err, H_ERR_FGWPV);
  EXPECT_NE(small->rec.width_max, 128) << "opened with the previous camera's sensor size";
  ExpectBaseline("the refused open");
  ExpectSlotReopens(OpenSetup{"Small@ETH2", "Gray", 8}, 0, "the refused open");
}

}  // namespace
}  // namespace qmtest
