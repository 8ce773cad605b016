// Test fixture that drives the module's open and close routines as the host does (registration,
// open request, instance record with open parameters and generic values), against the simulated SDK,
// with message boxes captured and the host's and the simulator's accounting at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cameras/simulator/simcam_control.h"
#include "host/host_testing.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/sdk/sdk_loader.h"
#include "tests/support/host_driver.h"
#include "tests/support/sim_call_log.h"
#include "tests/support/test_data.h"
#include "tests/support/test_support.h"

namespace qmtest {

class OpenFixture : public ::testing::Test {
 public:
  void SetUp() override {
    const char* why = StartModule(&fgclass_);
    ASSERT_EQ(why, nullptr) << why;
    boxes_.emplace();
    Configure(CameraConfig("four_cameras_selection_rules.conf"));
  }

  void TearDown() override {
    for (auto& inst : instances_) {
      if (inst->open) {
        EXPECT_EQ(Close(inst.get()), H_MSG_OK);
      }
    }
    instances_.clear();
    boxes_.reset();
    QmSimReset();
    giLanguage = 0;
  }

  // Replaces the simulated cameras (nothing may be open).
  void Configure(const std::string& text) {
    char error[256] = {0};
    ASSERT_EQ(QmSimConfigure(text.c_str(), error, sizeof(error)), 0) << error;
  }

  // A new instance with the class record's default open parameters, the given device text and the
  // generic list of the single integer -1 (what the host passes when the application gives none).
  HostInstance* NewInstance(const std::string& device = "default") {
    auto inst = std::make_unique<HostInstance>();
    FillInstance(inst.get(), fgclass_, device);
    instances_.push_back(std::move(inst));
    return instances_.back().get();
  }

  static void SetColorSpace(HostInstance* inst, const char* text) {
    std::snprintf(inst->rec.color_space, sizeof(inst->rec.color_space), "%s", text);
  }
  static void SetGenericInts(HostInstance* inst, const std::vector<int64_t>& values) {
    inst->generic.clear();
    for (int64_t v : values) inst->generic.push_back(Int(v));
    BindGeneric(inst);
  }
  static void BindGeneric(HostInstance* inst) { qmtest::BindGeneric(inst); }

  // The host's open and close.
  Herror Open(HostInstance* inst) { return OpenInstance(inst); }
  Herror Close(HostInstance* inst) { return CloseInstance(inst); }

  static SlotRecord* Slot(HostInstance* inst) { return SlotOf(&inst->rec); }
  static int SlotNumber(HostInstance* inst) { return static_cast<int>(Slot(inst) - g_SlotTable); }
  // Simulated camera behind an open instance, or -1.
  static int CameraOf(HostInstance* inst) { return QmSimCameraOfHandle(Slot(inst)->cameraHandle); }

  std::vector<CapturedMessageBox> Boxes() const { return boxes_->Records(); }
  // Forgets the message boxes shown so far.
  void ClearBoxes() { boxes_->Clear(); }

  // Nothing of a refused or closed open is held anywhere.
  static void ExpectNothingHeld() {
    EXPECT_EQ(QmSimOpenCameras(), 0) << "a camera is still initialised";
    EXPECT_EQ(QmSimLiveAlignedBlocks(), 0) << "an aligned block is still live";
    EXPECT_EQ(host::testing::LiveAllocations(), 0) << "a host allocation is still live";
  }

  FGClass* fgclass_ = nullptr;  // the class record the host registered
  std::vector<std::unique_ptr<HostInstance>> instances_;
  std::optional<MessageBoxCapture> boxes_;  // message boxes of the test, from SetUp to TearDown
};

}  // namespace qmtest
