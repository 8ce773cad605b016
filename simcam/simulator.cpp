// The simulator's global state: configuration loading, handles, call log and counters, injected failures.
#include "simcam/simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qmsim {
namespace {

// When the log is full the oldest lines are dropped; the call counters are not affected.
constexpr size_t kMaxLogLines = 50000;

// Stored directly in front of each aligned block, because free needs the pointer that malloc
// returned, not the aligned one.
struct BlockHeader {
  void* base;
  uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x51534D414C49474EULL;

}  // namespace

// Built on first use, which the language makes thread-safe, and never deleted, so calls made late
// in process exit still find a live object.
Simulator& Simulator::Get() {
  static Simulator* sim = new Simulator();
  return *sim;
}

Simulator::Simulator() {
  std::lock_guard<std::mutex> lk(mu_);
  LoadDefaultLocked();
}

// The caller holds mu_. A configuration that fails to load leaves no cameras at all; the built-in
// ones appear only when the variable is unset or empty.
void Simulator::LoadDefaultLocked() {
  configError_.clear();
  std::vector<CameraSpec> specs;
  const char* path = std::getenv("QMCAM_SIM_CONFIG");
  if (path != nullptr && *path != '\0') {
    // The next test looks only at the error text, so a failure without a text must still set one.
    if (!ReadConfigFile(path, &specs, &configError_) && configError_.empty()) configError_ = path;
    if (!configError_.empty()) {
      std::fprintf(stderr, "simulated camera SDK: QMCAM_SIM_CONFIG %s; no cameras\n", configError_.c_str());
      specs.clear();
    }
  } else {
    specs = BuiltInCameras();
  }
  cameras_.clear();
  for (size_t i = 0; i < specs.size(); ++i) cameras_.push_back(std::make_shared<Camera>(static_cast<int>(i), std::move(specs[i])));
}

// The text is parsed before the lock is taken and before anything is replaced, so a bad
// configuration (-1) or an open camera (-2) leaves the current cameras as they were.
int Simulator::Configure(const std::string& text, std::string* error) {
  std::vector<CameraSpec> specs;
  if (!ParseConfig(text, &specs, error)) return -1;
  std::lock_guard<std::mutex> lk(mu_);
  if (!handles_.empty()) {
    *error = "a camera is open";
    return -2;
  }
  cameras_.clear();
  configError_.clear();
  for (size_t i = 0; i < specs.size(); ++i) cameras_.push_back(std::make_shared<Camera>(static_cast<int>(i), std::move(specs[i])));
  return 0;
}

// Reads the environment variable again. With a camera open it returns -2 and also keeps the log,
// counters and injections. The two locks are taken one after the other, never nested.
int Simulator::Reset() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!handles_.empty()) return -2;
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

// The shared pointer keeps the camera alive for the caller even if Configure or Reset replaces the
// list meanwhile.
std::shared_ptr<Camera> Simulator::CameraAt(int index) {
  std::lock_guard<std::mutex> lk(mu_);
  if (index < 0 || index >= static_cast<int>(cameras_.size())) return nullptr;
  return cameras_[static_cast<size_t>(index)];
}

std::vector<std::shared_ptr<Camera>> Simulator::Cameras() {
  std::lock_guard<std::mutex> lk(mu_);
  return cameras_;
}

int Simulator::Open(const CameraDeviceInfo* info, int* handle) {
  std::lock_guard<std::mutex> lk(mu_);
  // The enumerated record names its camera by instance number; a record edited or copied from
  // elsewhere is matched by its identity texts, then by serial number.
  std::shared_ptr<Camera> found;
  CameraDeviceInfo mine;
  if (info->uInstance < cameras_.size()) {
    cameras_[info->uInstance]->FillDeviceInfo(&mine);
    if (std::memcmp(&mine, info, sizeof mine) == 0) found = cameras_[info->uInstance];
  }
  for (size_t i = 0; !found && i < cameras_.size(); ++i) {
    cameras_[i]->FillDeviceInfo(&mine);
    // Compares only the bytes in front of uInstance, so a record whose instance number alone was
    // changed still matches here.
    if (std::memcmp(&mine, info, offsetof(CameraDeviceInfo, uInstance)) == 0) found = cameras_[i];
  }
  for (size_t i = 0; !found && i < cameras_.size(); ++i) {
    cameras_[i]->FillDeviceInfo(&mine);
    if (std::memcmp(mine.acSn, info->acSn, sizeof mine.acSn) == 0) found = cameras_[i];
  }
  if (!found) return CAMERA_STATUS_NO_DEVICE_FOUND;
  if (found->Disconnected()) return CAMERA_STATUS_DEVICE_LOST;
  const int h = nextHandle_;
  const int rc = found->Open(h);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  // Advances only after a successful open, so a failed one uses up no handle. Going back to 1
  // avoids signed overflow and keeps handles positive.
  nextHandle_ = nextHandle_ >= 0x7FFFFFFF ? 1 : nextHandle_ + 1;
  handles_[h] = found;
  *handle = h;
  return CAMERA_STATUS_SUCCESS;
}

// The local shared pointer keeps the camera alive during the join. A refused close, such as one
// made on the camera's own thread, leaves the handle registered and usable.
int Simulator::Close(int handle) {
  std::shared_ptr<Camera> cam = FindOpen(handle);
  if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
  // Joining the camera's thread happens without the simulator's lock: its callback may call in.
  const int rc = cam->Close();
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  std::lock_guard<std::mutex> lk(mu_);
  handles_.erase(handle);
  return CAMERA_STATUS_SUCCESS;
}

std::shared_ptr<Camera> Simulator::FindOpen(int handle) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

int Simulator::OpenCount() {
  std::lock_guard<std::mutex> lk(mu_);
  return static_cast<int>(handles_.size());
}

// Records the call, then returns the status to fail it with, or an empty optional when no
// injection is due.
std::optional<int> Simulator::Enter(const char* name, const std::string& args) {
  std::lock_guard<std::mutex> lk(callMu_);
  ++total_;
  ++counts_[name];
  std::string line = std::string(name) + "(" + args + ")";
  // The extra byte is the newline CallLog adds, so logBytes_ is the exact length of the joined
  // text.
  logBytes_ += line.size() + 1;
  log_.push_back(std::move(line));
  while (log_.size() > kMaxLogLines) {
    logBytes_ -= log_.front().size() + 1;
    log_.pop_front();
  }
  std::optional<int> result;
  // An injection for this name and one for "*" both count down on the same call. If both reach
  // zero together, the status of the named one wins and both are removed.
  for (const char* key : {name, "*"}) {
    auto it = injections_.find(key);
    if (it == injections_.end()) continue;
    // With nth = 3 the count goes 2, 1, 0, so the third matching call fails; the entry is then
    // erased and later calls pass.
    if (--it->second.remaining == 0) {
      if (!result) result = it->second.status;
      injections_.erase(it);
    }
  }
  return result;
}

// Counting starts from this call, and a new injection replaces a pending one for the same op. Zero
// or a negative nth cancels it.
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

// Call counts and pending injections stay; Reset clears those as well.
void Simulator::ClearCallLog() {
  std::lock_guard<std::mutex> lk(callMu_);
  log_.clear();
  logBytes_ = 0;
}

uint8_t* Simulator::AlignMalloc(int size, int align) {
  // An align of 0 passes the power-of-two test and is raised to 16 below, like any smaller
  // alignment.
  if (size <= 0 || align < 0 || align > (1 << 20) || (align & (align - 1)) != 0) return nullptr;
  const size_t a = static_cast<size_t>(align < 16 ? 16 : align);
  const size_t total = static_cast<size_t>(size) + a + sizeof(BlockHeader);
  void* base = std::malloc(total);
  if (base == nullptr) return nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader);
  // Rounding up starts behind room for the header, so the header always fits between base and the
  // block. With a 16-byte header, align 64 and base 0x1010, p goes from 0x1020 to 0x1040 and the
  // header sits at 0x1030.
  p = (p + a - 1) & ~(static_cast<uintptr_t>(a) - 1);
  uint8_t* user = reinterpret_cast<uint8_t*>(p);
  BlockHeader h{base, kBlockMagic};
  std::memcpy(user - sizeof h, &h, sizeof h);
  std::lock_guard<std::mutex> lk(blockMu_);
  blocks_.insert(user);
  return user;
}

void Simulator::AlignFree(uint8_t* block) {
  if (block == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(blockMu_);
    // Membership is checked before the header is read, since the bytes in front of an unknown
    // pointer may not be readable. Erasing under the lock also lets only one of two concurrent
    // frees of a block go on.
    if (blocks_.erase(block) == 0) {
      ++foreignFrees_;  // not a live block of ours: never touched
      return;
    }
  }
  BlockHeader h;
  std::memcpy(&h, block - sizeof h, sizeof h);
  std::free(h.base);
}

int64_t Simulator::LiveBlocks() {
  std::lock_guard<std::mutex> lk(blockMu_);
  return static_cast<int64_t>(blocks_.size());
}

void Simulator::NoteSdkInit(int language) {
  std::lock_guard<std::mutex> lk(mu_);
  ++sdkInits_;
  language_ = language;
}

// The block counters are answered before mu_ is taken, so blockMu_ is never locked inside it. An
// unknown key returns false and leaves value untouched.
bool Simulator::GetGlobalState(const std::string& key, int64_t* value) {
  if (key == "live_blocks") {
    *value = LiveBlocks();
    return true;
  }
  if (key == "foreign_frees") {
    std::lock_guard<std::mutex> lk(blockMu_);
    *value = foreignFrees_;
    return true;
  }
  std::lock_guard<std::mutex> lk(mu_);
  if (key == "sdk_init_count") {
    *value = sdkInits_;
  } else if (key == "language") {
    *value = language_;
  } else if (key == "open_cameras") {
    *value = static_cast<int64_t>(handles_.size());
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
