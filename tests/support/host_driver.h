// The host's side of the module for tests linked with the module's objects and the simulated SDK,
// on the host stand-in's own operators (host/host_app.h) entered in process: start-up and
// registration, instance records filled with open parameters, the host's open and close, and the
// accounting of what can be held. Needs no test framework (the fuzz targets use it too).
//
//   FGClass* cls = nullptr;
//   if (const char* why = qmtest::StartModule(&cls)) ...   // bound to the simulator, started, registered
//   qmtest::HostInstance inst;
//   qmtest::FillInstance(&inst, cls, "Edge", "Gray", 8);  // class defaults, then these open parameters
//   qmtest::OpenInstance(&inst); qmtest::CloseInstance(&inst);
//   qmtest::HeldCounts before = qmtest::HeldCounts::Now();
//   qmtest::Int(5); qmtest::Real(1.5); qmtest::Text("Gray");  // parameter values
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cameras/simulator/simcam_control.h"
#include "host/host_app.h"
#include "host/host_testing.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/sdk/sdk_loader.h"
#include "tests/support/host_values.h"
#include "tests/support/sim_binding.h"

namespace qmtest {

// The interface's name, under which the host registers the linked module.
inline constexpr const char* kInterfaceName = "Quelmar";

// One instance as the host keeps it: the record (owned by the test, opened by the host's operators),
// its generic values and the class element it holds.
struct HostInstance {
  FGInstance rec{};
  std::vector<Hcpar> generic;
  std::vector<std::string> genericTexts;
  FGInstance** element = nullptr;
  bool open = false;
};

// The module as the host has it after loading: the host's records reset, the simulator reset, the
// SDK table bound to the simulator and started up, the module's FGInit registered with the host
// (which runs it and checks the class record) and its class record in *cls. Instances of a previous
// start are forgotten. Returns null, or what went wrong.
inline const char* StartModule(FGClass** cls) {
  *cls = nullptr;
  host::testing::Reset();
  if (QmSimReset() != 0) return "the simulator still has an open camera";
  BindSdkToSimulator();
  giSdkLoaded = 1;
  giLanguage = 0;
  CamSdk(CameraSdkInit, 0);
  if (host::AttachInterface(kInterfaceName, FGInit, cls) != H_MSG_OK) return "registration failed";
  return nullptr;
}

// Points the record at the instance's generic values.
inline void BindGeneric(HostInstance* inst) {
  inst->rec.generic = inst->generic.empty() ? nullptr : inst->generic.data();
  inst->rec.num_generic = static_cast<int32_t>(inst->generic.size());
}

// A text as a record's text field holds it: up to its first NUL, cut to the field.
inline std::string FieldText(const std::string& text) {
  std::string t = text.substr(0, text.find('\0'));
  if (t.size() > FG_TEXT_LEN - 1) t.resize(FG_TEXT_LEN - 1);
  return t;
}

// A fresh record filled by the host with the class record's default open parameters, then the given
// device text, colour space (null: the class's) and bits per channel (negative: the class's), and the
// generic list of the single integer -1 (what the host passes when the application gives none). The
// texts are cut to the record's fields.
inline void FillInstance(HostInstance* inst, FGClass* cls, const std::string& device, const char* colorSpace = nullptr,
                         int32_t bitsPerChannel = -1) {
  const FGClass& c = *cls;
  host::OpenParams p;
  p.name = kInterfaceName;
  p.horizontal_resolution = c.horizontal_resolution;
  p.vertical_resolution = c.vertical_resolution;
  p.image_width = c.image_width;
  p.image_height = c.image_height;
  p.start_row = c.start_row;
  p.start_column = c.start_col;
  p.bits_per_channel = bitsPerChannel < 0 ? -1 : bitsPerChannel;
  p.color_space = colorSpace == nullptr ? "default" : FieldText(colorSpace);
  p.external_trigger = "default";
  p.device = FieldText(device);
  p.port = c.port;
  inst->element = nullptr;
  inst->open = false;
  const Herror err = host::FillOpenRecord(p, &inst->rec, inst->genericTexts, inst->generic);
  if (err != H_MSG_OK || inst->rec.fgclass != cls) {
    std::fprintf(stderr, "the host refused to fill an instance record (%d)\n", static_cast<int>(err));
    std::abort();
  }
}

// The class element the host's open request gave the record, or null.
inline FGInstance** ElementOf(const FGInstance& rec) {
  if (rec.host_index < 0 || rec.host_index >= FG_MAX_INST) return nullptr;
  return &rec.fgclass->instance[rec.host_index];
}

// The host's open: the open request, the class element, then the open; on failure the host clears
// the element and the instance is gone.
inline Herror OpenInstance(HostInstance* inst) {
  const Herror err = host::OpenRecordFramegrabber(&inst->rec);
  inst->element = ElementOf(inst->rec);
  inst->open = err == H_MSG_OK;
  return err;
}

// The host's close: a closed instance gives its class element back; a refused close keeps both.
inline Herror CloseInstance(HostInstance* inst) {
  const Herror err = host::CloseFramegrabber(&inst->rec);
  if (err == H_MSG_OK) inst->open = false;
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
