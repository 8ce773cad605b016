// The GenICam SDK's backend: discovery of the cameras Aravis reaches (GigE Vision, USB3 Vision) and
// the identity records that name them.
#include <arv.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameras/core/camsdk.h"
#include "cameras/genicam/genicam_camera.h"
#include "cameras/genicam/genicam_state.h"

namespace qmgenicam {
namespace {

std::string Text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

class GenicamSdk : public camsdk::Backend {
 public:
  std::vector<std::shared_ptr<camsdk::Camera>> Enumerate(int capacity) override {
    std::lock_guard<std::mutex> lk(mu_);
    arv_update_device_list();
    std::vector<std::shared_ptr<camsdk::Camera>> found;
    const unsigned n = arv_get_n_devices();
    for (unsigned i = 0; i < n && static_cast<int>(found.size()) < capacity; ++i) {
      Discovered d;
      d.id = Text(arv_get_device_id(i));
      if (d.id.empty()) continue;
      d.model = Text(arv_get_device_model(i));
      d.serial = Text(arv_get_device_serial_nbr(i));
      d.vendor = Text(arv_get_device_vendor(i));
      d.address = Text(arv_get_device_address(i));
      d.protocol = Text(arv_get_device_protocol(i));
      d.physical = Text(arv_get_device_physical_id(i));
      Entry& e = known_[d.id];
      if (!e.core || (!e.core->IsOpen() && !Same(e.device->discovered(), d))) {
        // A camera seen for the first time, or found again elsewhere: a new record (an open camera
        // keeps the one it was opened with).
        auto device = std::make_unique<GenicamCamera>(d);
        e.device = device.get();
        e.core = std::make_shared<camsdk::Camera>(std::move(device));
        e.core->ResetSettings(Defaults());
      }
      e.device->SetInstance(static_cast<uint32_t>(found.size()));
      found.push_back(e.core);
    }
    return found;
  }

  // The open camera of that name, or null.
  std::shared_ptr<camsdk::Camera> OpenNamed(const std::string& name) {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [id, e] : known_) {
      if (e.core->IsOpen() && e.device->Name() == name) return e.core;
    }
    return nullptr;
  }

  std::shared_ptr<camsdk::Camera> Find(const CameraDeviceInfo& info) override {
    std::lock_guard<std::mutex> lk(mu_);
    CameraDeviceInfo mine;
    Entry* found = nullptr;
    for (auto& [id, e] : known_) {
      e.device->FillDeviceInfo(&mine);
      if (std::memcmp(&mine, &info, offsetof(CameraDeviceInfo, uInstance)) == 0) found = &e;
    }
    for (auto it = known_.begin(); found == nullptr && it != known_.end(); ++it) {
      it->second.device->FillDeviceInfo(&mine);
      if (std::memcmp(mine.acSn, info.acSn, sizeof mine.acSn) == 0) found = &it->second;
    }
    if (found == nullptr) return nullptr;
    if (!found->core->IsOpen()) return found->core;
    // Open already: a second handle that only reports what the first one read.
    found->device->FillDeviceInfo(&mine);
    auto device = std::make_unique<GenicamCamera>(found->device->discovered(), found->core, found->device);
    device->SetInstance(mine.uInstance);
    auto monitor = std::make_shared<camsdk::Camera>(std::move(device));
    monitor->ResetSettings(Defaults());
    return monitor;
  }

 private:
  struct Entry {
    std::shared_ptr<camsdk::Camera> core;
    GenicamCamera* device = nullptr;  // owned by core
  };

  static bool Same(const Discovered& a, const Discovered& b) {
    return a.model == b.model && a.serial == b.serial && a.address == b.address && a.protocol == b.protocol;
  }

  // Processing settings of a camera before anyone changed them.
  static camsdk::Settings Defaults() {
    camsdk::Settings s;
    s.gainR = s.gainG = s.gainB = 100;
    s.gamma = 100;
    s.contrast = 100;
    s.saturation = 100;
    return s;
  }

  std::mutex mu_;  // Aravis's device list and known_
  std::map<std::string, Entry> known_;
};

}  // namespace
}  // namespace qmgenicam

namespace camsdk {
Backend& TheBackend() {
  static qmgenicam::GenicamSdk* sdk = new qmgenicam::GenicamSdk();  // never destroyed, like the cameras' threads
  return *sdk;
}
}  // namespace camsdk

extern "C" int QmGenicamGetState(const char* camera, const char* key, int64_t* value) {
  if (camera == nullptr || key == nullptr || value == nullptr) return -1;
  try {
    auto& sdk = static_cast<qmgenicam::GenicamSdk&>(camsdk::TheBackend());
    const std::shared_ptr<camsdk::Camera> cam = sdk.OpenNamed(camera);
    return cam && cam->GetState(key, value) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

extern "C" int64_t QmGenicamGetStateText(const char* camera, const char* key, char* out, int64_t size) {
  if (camera == nullptr || key == nullptr) return -1;
  try {
    auto& sdk = static_cast<qmgenicam::GenicamSdk&>(camsdk::TheBackend());
    const std::shared_ptr<camsdk::Camera> cam = sdk.OpenNamed(camera);
    std::string text;
    if (!cam || !cam->GetStateText(key, &text)) return -1;
    if (out != nullptr && size > 0) {
      const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
      std::memcpy(out, text.data(), n);
      out[n] = '\0';
    }
    return static_cast<int64_t>(text.size());
  } catch (...) {
    return -1;
  }
}
