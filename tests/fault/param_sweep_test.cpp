// Fault sweeps of every parameter set on an open colour camera, one case per parameter family: the
// SDK refusing any call a set makes changes neither the set's result nor what the instance holds.
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "cameras/simulator/simcam_control.h"
#include "module/parameters/parameters.h"
#include "tests/fault/fault_sweep.h"

namespace qmtest {
namespace {

using qmtest::Int;
using qmtest::Real;
using qmtest::Text;

// A value each set accepts on the 64 x 48 camera: the catalogue's published default or first listed
// value, except where that does not fit this sensor or no row exists.
Hcpar AcceptedValue(const ParamEntry& e) {
  static const std::map<std::string, Hcpar> kChosen = {
      {"width", Int(32)},
      {"height", Int(24)},
      {"offsetX", Int(16)},
      {"offsetY", Int(12)},
      {"start_column", Int(0)},
      {"start_row", Int(0)},
      {"image_width", Int(64)},
      {"image_height", Int(48)},
      {"trigger_count", Int(1)},
      {"PWMOut0Cycle", Int(1000)},
      {"PWMOut1Cycle", Int(1000)},
      {"GPO0", Int(1)},
      {"GPO1", Int(0)},
      {"GPO2", Int(1)},
      {"GPO3", Int(0)},
      {"bits_per_channel", Int(8)},
      {"resolution", Int(1)},
      {"grab_timeout", Int(500)},
  };
  auto chosen = kChosen.find(e.name);
  if (chosen != kChosen.end()) return chosen->second;
  if (e.kind == kValueAction) return Int(1);
  if (e.kind == kValueText) {
    if (e.values.count != 0) return Text(e.values.texts[0]);
  } else if (e.range.type != 0) {
    return e.range.type == DOUBLE_PAR ? Real(e.range.real[3]) : Int(e.range.integer[3]);
  }
  ADD_FAILURE() << "no accepted value known for " << e.name;
  return Int(0);
}

class ParamSweep : public FaultSweep, public ::testing::WithParamInterface<ParamGroup> {
 protected:
  void SetUp() override {
    FaultSweep::SetUp();
    if (HasFatalFailure()) return;
    Configure(CameraConfig("colour_and_mono12_with_window.conf"));
    resetCameras_ = [] {
      for (int cam = 0; cam < QmSimCameraCount(); ++cam) QmSimSetState(cam, "trigger_mode", 0);
    };
    TakeBaseline();
  }
};

// Each set of the family, with every SDK call it makes failing in turn, and with each operation it
// calls missing from the library: the set still returns 2 (SDK results are not examined), keeps the
// camera and the board, allocates nothing, and the instance closes and its slot opens again. On both
// cameras: colour sets reach the SDK only on the colour one, grey output formats only on the
// monochrome one.
TEST_P(ParamSweep, SdkRefusalsChangeNoResult) {
  const ParamGroup group = GetParam();
  int64_t total = 0;
  int sets = 0;
  const OpenSetup setups[] = {{"Colour@ETH5", "BGR24", 8}, {"Mono@ETH7", "Gray", 12}};
  for (const OpenSetup& setup : setups) {
    for (const ParamEntry& e : g_ParamCatalogue) {
      if (e.group != group || e.set == nullptr) continue;
      ++sets;
      const std::string name = std::string("set ") + e.name + " (" + setup.colorSpace + " camera)";
      Hcpar value = AcceptedValue(e);
      HostInstance* inst = nullptr;
      SlotRecord* slot = nullptr;
      BoardRecord* board = nullptr;
      CameraHandle handle = 0;
      SweepOperation op;
      op.prepare = [&] {
        inst = OpenOrFail(setup);
        ASSERT_NE(inst, nullptr);
        slot = Slot(inst);
        board = slot->board;
        handle = slot->cameraHandle;
      };
      op.run = [&] { return FGSetParam(nullptr, &inst->rec, e.name, &value); };
      op.check = [&](Herror result, const Fault* f) {
        if (f != nullptr && f->kind != FaultKind::kSdkCall && f->kind != FaultKind::kSdkMissing) {
          ADD_FAILURE() << "unexpected fault reached: " << Describe(*f);
        }
        EXPECT_EQ(result, H_MSG_OK);
        EXPECT_EQ(slot->board, board);
        EXPECT_EQ(slot->cameraHandle, handle);
        EXPECT_GE(QmSimCameraOfHandle(handle), 0) << "the camera stays open";
      };
      op.finish = [&](Herror) { EXPECT_EQ(Close(inst), H_MSG_OK); };
      const SweepTally tally = Sweep(name, setup, {FaultKind::kHostAlloc}, op);
      EXPECT_EQ(tally.points.at("host allocation"), 0) << name << " allocates nothing";
      Report(name, tally);
      total += tally.Total();
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(sets, 0);
  RecordProperty("fault_points_family", std::to_string(total));
  std::printf("[fault-sweep] %s family: %d sets on each of %d cameras, %lld fault points\n", g_ParamGroupTitles[group],
              sets / static_cast<int>(std::size(setups)), static_cast<int>(std::size(setups)),
              static_cast<long long>(total));
}

std::string FamilyName(const ::testing::TestParamInfo<ParamGroup>& info) {
  static const char* const kNames[kGroupCount] = {"Acquisition", "Exposure", "Region", "Trigger", "Colour", "Io"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Families, ParamSweep,
                         ::testing::Values(kGroupAcquisition, kGroupExposure, kGroupRegion, kGroupTrigger, kGroupColour,
                                           kGroupIo),
                         FamilyName);

}  // namespace
}  // namespace qmtest
