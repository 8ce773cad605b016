// The simulated SDK as a whole: camera list, open handles, call accounting, failure injection, aligned blocks.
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

#include "simcam/sim_camera.h"

namespace qmsim {

class Simulator {
 public:
  // The one simulator of the process (never destroyed, so camera threads never outlive it).
  static Simulator& Get();

  // Configuration: 0, -1 (bad text, reason in error) or -2 (a camera is open).
  int Configure(const std::string& text, std::string* error);
  int Reset();
  int CameraCount();
  std::shared_ptr<Camera> CameraAt(int index);
  std::vector<std::shared_ptr<Camera>> Cameras();

  // Opening and closing by identity record and handle.
  int Open(const CameraDeviceInfo* info, int* handle);
  int Close(int handle);
  std::shared_ptr<Camera> FindOpen(int handle);
  int OpenCount();

  // Every SDK operation reports its call here first: counted, logged, and answered with an injected
  // status when one is due (then the operation does nothing else).
  std::optional<int> Enter(const char* name, const std::string& args);
  void FailCall(const std::string& op, int nth, int status);
  int64_t CallCount(const std::string& op);
  std::string CallLog();
  void ClearCallLog();

  uint8_t* AlignMalloc(int size, int align);
  void AlignFree(uint8_t* block);
  int64_t LiveBlocks();

  void NoteSdkInit(int language);
  bool GetGlobalState(const std::string& key, int64_t* value);
  bool GetGlobalText(const std::string& key, std::string* value);

 private:
  Simulator();
  void LoadDefaultLocked();

  std::mutex mu_;  // cameras_, handles_, nextHandle_, configError_
  std::vector<std::shared_ptr<Camera>> cameras_;
  std::map<int, std::shared_ptr<Camera>> handles_;
  int nextHandle_ = 1;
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

  std::mutex blockMu_;
  std::unordered_set<uint8_t*> blocks_;
  int64_t foreignFrees_ = 0;
};

}  // namespace qmsim
