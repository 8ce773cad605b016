// The simulated SDK as a whole: the device side of the shared core's backend (camera list), call
// accounting and failure injection.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cameras/core/camsdk.h"
#include "cameras/simulator/sim_camera.h"

namespace qmsim {

// A simulated camera: the core's camera and its sensor.
struct SimEntry {
  std::shared_ptr<camsdk::Camera> core;
  SimCamera* sensor = nullptr;  // owned by core
};

class Simulator : public camsdk::Backend {
 public:
  // The one simulator of the process (never destroyed, so camera threads never outlive it).
  static Simulator& Get();

  // Configuration: 0, -1 (bad text, reason in error) or -2 (a camera is open).
  int Configure(const std::string& text, std::string* error);
  int Reset();
  int CameraCount();
  SimEntry CameraAt(int index);
  // The camera index of an open handle, or -1.
  int IndexOfHandle(int handle);

  // camsdk::Backend
  std::vector<std::shared_ptr<camsdk::Camera>> Enumerate(int capacity) override;
  std::shared_ptr<camsdk::Camera> Find(const CameraDeviceInfo& info) override;
  void SdkInit(int language) override;
  bool LogsCalls() const override { return true; }
  // Every SDK operation reports its call here first: counted, logged, and answered with an injected
  // status when one is due (then the operation does nothing else).
  std::optional<int> Enter(const char* name, const std::string& args) override;

  void FailCall(const std::string& op, int nth, int status);
  int64_t CallCount(const std::string& op);
  std::string CallLog();
  void ClearCallLog();

  bool GetGlobalState(const std::string& key, int64_t* value);
  bool GetGlobalText(const std::string& key, std::string* value);

 private:
  Simulator();
  void LoadDefaultLocked();
  void SetCamerasLocked(std::vector<CameraSpec> specs);

  std::mutex mu_;  // cameras_, configError_
  std::vector<SimEntry> cameras_;
  std::string configError_;
  int64_t sdkInits_ = 0;
  int64_t language_ = -1;

  std::mutex callMu_;  // call accounting
  std::deque<std::string> log_;
  size_t logBytes_ = 0;
  std::map<std::string, int64_t> counts_;
  int64_t total_ = 0;
  struct Injection {
    int64_t remaining;
    int status;
  };
  std::map<std::string, Injection> injections_;
};

}  // namespace qmsim
