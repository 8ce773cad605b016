// Test fixture that drives the module's open and close routines as the host does (registration,
// open request, instance record with open parameters and generic values), against the simulated SDK,
// with message boxes captured and the host's and the simulator's accounting at hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interface/hAcqQuelmar.h"
#include "interface/messages.h"
#include "platform/host/host_testing.h"
#include "platform/win32/win32_testing.h"
#include "sdk/sdk_loader.h"
#include "simcam/simcam_control.h"
#include "tests/support/sim_binding.h"

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace qmtest {

inline void SetEnvVar(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// One instance as the host keeps it: the record, its generic values and the class element it holds.
struct HostInstance {
  FGInstance rec{};
  std::vector<Hcpar> generic;
  std::vector<std::string> genericTexts;
  FGInstance** element = nullptr;
  bool open = false;
};

// Four cameras that tell the selection rules apart, all 1280 x 1024.
//   0 "Line3"  port "PORT@A12"  12-bit grey       1 "Desk5" port "USB3.0"  colour, model with "UB"
//   2 "Edge"   port "NET@"      8-bit grey, two trigger modes      3 "Mono16" 16-bit grey media type
inline const char* kFourCameras = R"(
[camera]
name = Line3
model = QM-GE130M
port = PORT@A12
sensor = 1280x1024
mono = 1
bits = 12
media = 0x1080001, 0x10C0005

[camera]
name = Desk5
model = QM-UB500C
port = USB3.0
sensor = 1280x1024
mono = 0
bits = 8

[camera]
name = Edge
model = QM-GE100M
port = NET@
sensor = 1280x1024
mono = 1
bits = 8
trigger_modes = 2

[camera]
name = Mono16
model = QM-GE160M
port = NET@X7
sensor = 1280x1024
mono = 1
bits = 12
media = 0x1080001, 0x1100007
)";

class OpenFixture : public ::testing::Test {
 public:
  void SetUp() override {
    host::testing::Reset();
    ASSERT_EQ(QmSimReset(), 0);
    BindSdkToSimulator();
    giSdkLoaded = 1;
    giLanguage = 0;
    CamSdk(CameraSdkInit, 0);
    fgclass_ = std::make_unique<FGClass>();
    ASSERT_EQ(FGInit(nullptr, fgclass_.get()), H_MSG_OK);

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string("qm_open_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(ProcessId()) + ".box";
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    capturePath_ = (std::filesystem::temp_directory_path() / leaf).string();
    std::remove(capturePath_.c_str());
    SetEnvVar("QM_MSGBOX_CAPTURE", capturePath_.c_str());
    Configure(kFourCameras);
  }

  void TearDown() override {
    for (auto& inst : instances_) {
      if (inst->open) {
        EXPECT_EQ(Close(inst.get()), H_MSG_OK);
      }
    }
    instances_.clear();
    std::remove(capturePath_.c_str());
    SetEnvVar("QM_MSGBOX_CAPTURE", nullptr);
    QmSimReset();
    giLanguage = 0;
  }

  static int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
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
    FGInstance& r = inst->rec;
    const FGClass& c = *fgclass_;
    r.fgclass = fgclass_.get();
    r.horizontal_resolution = c.horizontal_resolution;
    r.vertical_resolution = c.vertical_resolution;
    r.image_width = c.image_width;
    r.image_height = c.image_height;
    r.start_row = c.start_row;
    r.start_col = c.start_col;
    r.field = c.field;
    r.bits_per_channel = c.bits_per_channel;
    std::memcpy(r.color_space, c.color_space, sizeof(r.color_space));
    r.gain = c.gain;
    r.external_trigger = c.external_trigger;
    std::memcpy(r.camera_type, c.camera_type, sizeof(r.camera_type));
    std::snprintf(r.device, sizeof(r.device), "%s", device.c_str());
    r.port = c.port;
    r.line_in = c.line_in;
    SetGenericInts(inst.get(), {-1});
    instances_.push_back(std::move(inst));
    return instances_.back().get();
  }

  static void SetColorSpace(HostInstance* inst, const char* text) {
    std::snprintf(inst->rec.color_space, sizeof(inst->rec.color_space), "%s", text);
  }
  static void SetGenericInts(HostInstance* inst, const std::vector<int64_t>& values) {
    inst->generic.clear();
    for (int64_t v : values) {
      Hcpar p{};
      p.par.l = v;
      p.type = LONG_PAR;
      inst->generic.push_back(p);
    }
    BindGeneric(inst);
  }
  static void BindGeneric(HostInstance* inst) {
    inst->rec.generic = inst->generic.empty() ? nullptr : inst->generic.data();
    inst->rec.num_generic = static_cast<int32_t>(inst->generic.size());
  }

  // The host's open: the open request, the class element, then the open; on failure the host clears
  // the element and the instance is gone.
  Herror Open(HostInstance* inst) {
    inst->rec.gen_pointer = nullptr;
    inst->element = FGOpenRequest(nullptr, &inst->rec);
    if (inst->element == nullptr) return H_MSG_FAIL;
    *inst->element = &inst->rec;
    const Herror err = FGOpen(nullptr, &inst->rec);
    if (err == H_MSG_OK) {
      inst->open = true;
    } else {
      *inst->element = nullptr;
    }
    return err;
  }

  Herror Close(HostInstance* inst) {
    const Herror err = FGClose(nullptr, &inst->rec);
    if (err == H_MSG_OK) {
      inst->open = false;
      if (inst->element != nullptr) *inst->element = nullptr;
    }
    return err;
  }

  static SlotRecord* Slot(HostInstance* inst) { return SlotOf(&inst->rec); }
  static int SlotNumber(HostInstance* inst) { return static_cast<int>(Slot(inst) - g_SlotTable); }
  // Simulated camera behind an open instance, or -1.
  static int CameraOf(HostInstance* inst) { return QmSimCameraOfHandle(Slot(inst)->cameraHandle); }

  std::vector<win32::testing::CapturedMessageBox> Boxes() const {
    return win32::testing::ReadCapturedMessageBoxes(capturePath_);
  }

  // Nothing of a refused or closed open is held anywhere.
  static void ExpectNothingHeld() {
    EXPECT_EQ(QmSimOpenCameras(), 0) << "a camera is still initialised";
    EXPECT_EQ(QmSimLiveAlignedBlocks(), 0) << "an aligned block is still live";
    EXPECT_EQ(host::testing::LiveAllocations(), 0) << "a host allocation is still live";
  }

  std::unique_ptr<FGClass> fgclass_;
  std::vector<std::unique_ptr<HostInstance>> instances_;
  std::string capturePath_;
};

}  // namespace qmtest
