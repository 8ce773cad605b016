// The simulator's global state: configuration loading, handles, call log and counters, injected failures.
#include "cameras/simulator/simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qmsim {
namespace {

// Beyond this many lines the oldest are dropped from the log text; the call counts do not depend
// on the log and keep counting.
constexpr size_t kMaxLogLines = 50000;

}  // namespace

// The first call builds the simulator and thereby reads the configuration. C++ runs the
// initialiser of a local static once, and other threads arriving meanwhile wait for it.
Simulator& Simulator::Get() {
  static Simulator* sim = new Simulator();
  return *sim;
}

Simulator::Simulator() {
  std::lock_guard<std::mutex> lk(mu_);
  LoadDefaultLocked();
}

// The caller holds mu_. Each sensor is given its position in the list as its index, the number
// IndexOfHandle later returns.
void Simulator::SetCamerasLocked(std::vector<CameraSpec> specs) {
  cameras_.clear();
  for (size_t i = 0; i < specs.size(); ++i) {
    auto sensor = std::make_unique<SimCamera>(static_cast<int>(i), std::move(specs[i]));
    SimEntry e;
    // The raw pointer and the default settings must be taken before the move below, which leaves
    // `sensor` empty.
    e.sensor = sensor.get();
    const camsdk::Settings defaults = sensor->DefaultSettings();
    e.core = std::make_shared<camsdk::Camera>(std::move(sensor));
    e.core->ResetSettings(defaults);
    e.sensor->Attach(e.core.get());
    cameras_.push_back(std::move(e));
  }
}

// The caller holds mu_. An unset or empty variable selects the built-in cameras, but a file that
// cannot be used gives an empty list and an error text, not the built-in ones.
void Simulator::LoadDefaultLocked() {
  configError_.clear();
  std::vector<CameraSpec> specs;
  const char* path = std::getenv("QMCAM_SIM_CONFIG");
  if (path != nullptr && *path != '\0') {
    // A failure that brings no reason is recorded as the path itself, because a non-empty
    // configError_ is what marks the load as failed below.
    if (!ReadConfigFile(path, &specs, &configError_) && configError_.empty()) configError_ = path;
    if (!configError_.empty()) {
      std::fprintf(stderr, "simulated camera SDK: QMCAM_SIM_CONFIG %s; no cameras\n", configError_.c_str());
      specs.clear();
    }
  } else {
    specs = BuiltInCameras();
  }
  SetCamerasLocked(std::move(specs));
}

int Simulator::Configure(const std::string& text, std::string* error) {
  std::vector<CameraSpec> specs;
  // Parsing comes first and fills a local list, so bad text leaves the current cameras as they
  // are.
  if (!ParseConfig(text, &specs, error)) return -1;
  std::lock_guard<std::mutex> lk(mu_);
  if (camsdk::Sdk::Get().OpenCount() != 0) {
    *error = "a camera is open";
    return -2;
  }
  configError_.clear();
  SetCamerasLocked(std::move(specs));
  return 0;
}

// The two mutexes are taken one after the other, not nested. With a camera open the method returns
// before touching the log, the counts or the injections.
int Simulator::Reset() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (camsdk::Sdk::Get().OpenCount() != 0) return -2;
    LoadDefaultLocked();
  }
  std::lock_guard<std::mutex> lk(callMu_);
  log_.clear();
  logBytes_ = 0;
  counts_.clear();
  total_ = 0;
  injections_.clear();
  return 0;
}

int Simulator::CameraCount() {
  std::lock_guard<std::mutex> lk(mu_);
  return static_cast<int>(cameras_.size());
}

// An index out of range gives an entry whose two pointers are null. Otherwise the copy shares
// ownership of the core, so the sensor it owns also survives a later reconfiguration.
SimEntry Simulator::CameraAt(int index) {
  std::lock_guard<std::mutex> lk(mu_);
  if (index < 0 || index >= static_cast<int>(cameras_.size())) return SimEntry{};
  return cameras_[static_cast<size_t>(index)];
}

int Simulator::IndexOfHandle(int handle) {
  std::shared_ptr<camsdk::Camera> cam = camsdk::Sdk::Get().FindOpen(handle);
  if (!cam) return -1;
  std::lock_guard<std::mutex> lk(mu_);
  for (const SimEntry& e : cameras_) {
    if (e.core == cam) return e.sensor->index();
  }
  return -1;
}

std::vector<std::shared_ptr<camsdk::Camera>> Simulator::Enumerate(int capacity) {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::shared_ptr<camsdk::Camera>> found;
  for (const SimEntry& e : cameras_) {
    // A capacity of zero or less gives an empty list. Lost cameras are skipped without using up
    // capacity.
    if (static_cast<int>(found.size()) >= capacity) break;
    if (!e.sensor->Lost()) found.push_back(e.core);
  }
  return found;
}

std::shared_ptr<camsdk::Camera> Simulator::Find(const CameraDeviceInfo& info) {
  std::lock_guard<std::mutex> lk(mu_);
  // The enumerated record names its camera by instance number; a record edited or copied from
  // elsewhere is matched by its identity texts, then by serial number.
  CameraDeviceInfo mine;
  if (info.uInstance < cameras_.size()) {
    cameras_[info.uInstance].sensor->FillDeviceInfo(&mine);
    if (std::memcmp(&mine, &info, sizeof mine) == 0) return cameras_[info.uInstance].core;
  }
  for (const SimEntry& e : cameras_) {
    e.sensor->FillDeviceInfo(&mine);
    // Compares just the bytes ahead of uInstance, so a record with a changed instance number still
    // finds its camera; the first match in list order wins.
    if (std::memcmp(&mine, &info, offsetof(CameraDeviceInfo, uInstance)) == 0) return e.core;
  }
  for (const SimEntry& e : cameras_) {
    e.sensor->FillDeviceInfo(&mine);
    if (std::memcmp(mine.acSn, info.acSn, sizeof mine.acSn) == 0) return e.core;
  }
  return nullptr;
}

std::optional<int> Simulator::Enter(const char* name, const std::string& args) {
  std::lock_guard<std::mutex> lk(callMu_);
  ++total_;
  ++counts_[name];
  std::string line = std::string(name) + "(" + args + ")";
  // The extra 1 is the newline CallLog adds to each line, which makes its reserve exact.
  logBytes_ += line.size() + 1;
  log_.push_back(std::move(line));
  while (log_.size() > kMaxLogLines) {
    logBytes_ -= log_.front().size() + 1;
    log_.pop_front();
  }
  std::optional<int> result;
  // A call counts down both the injection for its own name and the one for "*". If both fall due
  // together, the named status is returned and both are removed.
  for (const char* key : {name, "*"}) {
    auto it = injections_.find(key);
    if (it == injections_.end()) continue;
    if (--it->second.remaining == 0) {
      if (!result) result = it->second.status;
      injections_.erase(it);
    }
  }
  return result;
}

// Counts from now and fires once: with nth 2, the next matching call lowers remaining to 1 and the
// one after reaches 0 and gets the status. A new request for the same op replaces the old one; nth
// of 0 or less cancels it.
void Simulator::FailCall(const std::string& op, int nth, int status) {
  std::lock_guard<std::mutex> lk(callMu_);
  if (nth <= 0) {
    injections_.erase(op);
  } else {
    injections_[op] = Injection{nth, status};
  }
}

int64_t Simulator::CallCount(const std::string& op) {
  std::lock_guard<std::mutex> lk(callMu_);
  if (op == "*") return total_;
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

std::string Simulator::CallLog() {
  std::lock_guard<std::mutex> lk(callMu_);
  std::string all;
  all.reserve(logBytes_);
  for (const std::string& l : log_) {
    all += l;
    all += '\n';
  }
  return all;
}

// Clears the text only; counts and pending injections stay, unlike in Reset.
void Simulator::ClearCallLog() {
  std::lock_guard<std::mutex> lk(callMu_);
  log_.clear();
  logBytes_ = 0;
}

void Simulator::SdkInit(int language) {
  std::lock_guard<std::mutex> lk(mu_);
  ++sdkInits_;
  language_ = language;
}

bool Simulator::GetGlobalState(const std::string& key, int64_t* value) {
  // The first three keys are answered by the SDK core and need no lock here; the rest read members
  // guarded by mu_. An unknown key returns false and leaves *value alone.
  if (key == "live_blocks") {
    *value = camsdk::Sdk::Get().LiveBlocks();
    return true;
  }
  if (key == "foreign_frees") {
    *value = camsdk::Sdk::Get().ForeignFrees();
    return true;
  }
  if (key == "open_cameras") {
    *value = camsdk::Sdk::Get().OpenCount();
    return true;
  }
  std::lock_guard<std::mutex> lk(mu_);
  if (key == "sdk_init_count") {
    *value = sdkInits_;
  } else if (key == "language") {
    *value = language_;
  } else if (key == "camera_count") {
    *value = static_cast<int64_t>(cameras_.size());
  } else {
    return false;
  }
  return true;
}

bool Simulator::GetGlobalText(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lk(mu_);
  if (key == "config_error") {
    *value = configError_;
    return true;
  }
  return false;
}

}  // namespace qmsim

namespace camsdk {
Backend& TheBackend() { return qmsim::Simulator::Get(); }
}  // namespace camsdk
