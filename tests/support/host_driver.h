// The host's side of the module for tests linked with the module's objects and the simulated SDK:
// start-up and registration, instance records filled with open parameters, the host's open and close,
// and the accounting of what can be held. Needs no test framework (the fuzz targets use it too).
//
//   FGClass cls{};
//   if (const char* why = qmtest::StartModule(&cls)) ...   // bound to the simulator, started, registered
//   qmtest::HostInstance inst;
//   qmtest::FillInstance(&inst, &cls, "Edge", "Gray", 8);  // class defaults, then these open parameters
//   qmtest::OpenInstance(&inst); qmtest::CloseInstance(&inst);
//   qmtest::HeldCounts before = qmtest::HeldCounts::Now();
//   qmtest::Int(5); qmtest::Real(1.5); qmtest::Text("Gray");  // parameter values
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interface/hAcqQuelmar.h"
#include "platform/host/host_testing.h"
#include "sdk/sdk_loader.h"
#include "simcam/simcam_control.h"
#include "tests/support/host_values.h"
#include "tests/support/sim_binding.h"

namespace qmtest {

// One instance as the host keeps it: the record, its generic values and the class element it holds.
struct HostInstance {
  FGInstance rec{};
  std::vector<Hcpar> generic;
  std::vector<std::string> genericTexts;
  FGInstance** element = nullptr;
  bool open = false;
};

// The module as the host has it after loading: the host's records reset, the simulator reset, the
// SDK table bound to the simulator and started up, the class record registered into cls.
// Returns null, or what went wrong.
inline const char* StartModule(FGClass* cls) {
  host::testing::Reset();
  if (QmSimReset() != 0) return "the simulator still has an open camera";
  BindSdkToSimulator();
  giSdkLoaded = 1;
  giLanguage = 0;
  CamSdk(CameraSdkInit, 0);
  std::memset(cls, 0, sizeof(*cls));
  if (FGInit(nullptr, cls) != H_MSG_OK) return "registration failed";
  return nullptr;
}

// Points the record at the instance's generic values.
inline void BindGeneric(HostInstance* inst) {
  inst->rec.generic = inst->generic.empty() ? nullptr : inst->generic.data();
  inst->rec.num_generic = static_cast<int32_t>(inst->generic.size());
}

// A fresh record with the class record's default open parameters, then the given device text, colour
// space (null: the class's) and bits per channel (negative: the class's), and the generic list of the
// single integer -1 (what the host passes when the application gives none). The device text is cut
// to the record's field.
inline void FillInstance(HostInstance* inst, FGClass* cls, const std::string& device,
                         const char* colorSpace = nullptr, int32_t bitsPerChannel = -1) {
  FGInstance& r = inst->rec;
  const FGClass& c = *cls;
  r = FGInstance{};
  r.fgclass = cls;
  r.horizontal_resolution = c.horizontal_resolution;
  r.vertical_resolution = c.vertical_resolution;
  r.image_width = c.image_width;
  r.image_height = c.image_height;
  r.start_row = c.start_row;
  r.start_col = c.start_col;
  r.field = c.field;
  r.bits_per_channel = bitsPerChannel < 0 ? c.bits_per_channel : bitsPerChannel;
  if (colorSpace == nullptr) {
    std::memcpy(r.color_space, c.color_space, sizeof(r.color_space));
  } else {
    std::snprintf(r.color_space, sizeof(r.color_space), "%s", colorSpace);
  }
  r.gain = c.gain;
  r.external_trigger = c.external_trigger;
  std::memcpy(r.camera_type, c.camera_type, sizeof(r.camera_type));
  const size_t n = device.size() < sizeof(r.device) - 1 ? device.size() : sizeof(r.device) - 1;
  std::memcpy(r.device, device.data(), n);
  r.device[n] = '\0';
  r.port = c.port;
  r.line_in = c.line_in;
  inst->generic.assign(1, Int(-1));
  inst->genericTexts.clear();
  BindGeneric(inst);
  inst->element = nullptr;
  inst->open = false;
}

// The host's open request: a class element for the record, which the host points at it; false when
// no element is free.
inline bool RequestSlot(HostInstance* inst) {
  inst->rec.gen_pointer = nullptr;
  inst->element = FGOpenRequest(nullptr, &inst->rec);
  if (inst->element == nullptr) return false;
  *inst->element = &inst->rec;
  return true;
}

// The host's open: the open request, the class element, then the open; on failure the host clears
// the element and the instance is gone.
inline Herror OpenInstance(HostInstance* inst) {
  if (!RequestSlot(inst)) return H_MSG_FAIL;
  const Herror err = FGOpen(nullptr, &inst->rec);
  if (err == H_MSG_OK) {
    inst->open = true;
  } else {
    *inst->element = nullptr;
  }
  return err;
}

// The host's close: a closed instance gives its class element back; a refused close keeps both.
inline Herror CloseInstance(HostInstance* inst) {
  const Herror err = FGClose(nullptr, &inst->rec);
  if (err == H_MSG_OK) {
    inst->open = false;
    if (inst->element != nullptr) *inst->element = nullptr;
  }
  return err;
}

// Everything a run can leave held: host memory and images, aligned blocks, initialised cameras, and
// the module's count of open instances.
struct HeldCounts {
  int64_t allocations = 0;
  int64_t images = 0;
  int64_t alignedBlocks = 0;
  int cameras = 0;
  int32_t openCount = 0;

  static HeldCounts Now() {
    HeldCounts h;
    h.allocations = host::testing::LiveAllocations();
    h.images = host::testing::LiveImages();
    h.alignedBlocks = QmSimLiveAlignedBlocks();
    h.cameras = QmSimOpenCameras();
    h.openCount = giOpenCount;
    return h;
  }
};

}  // namespace qmtest
