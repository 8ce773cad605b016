// The SDK's global state shared by every device side: the handle table and the aligned blocks.
#include <cstdlib>
#include <cstring>

#include "cameras/core/camsdk.h"

namespace camsdk {
namespace {

struct BlockHeader {
  void* base;
  uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x51534D414C49474EULL;

}  // namespace

Sdk& Sdk::Get() {
  static Sdk* sdk = new Sdk();  // never destroyed: camera threads never outlive it
  return *sdk;
}

int Sdk::Open(const CameraDeviceInfo* info, int* handle) {
  std::shared_ptr<Camera> cam = TheBackend().Find(*info);
  if (!cam) return CAMERA_STATUS_NO_DEVICE_FOUND;
  if (cam->device().Lost()) return CAMERA_STATUS_DEVICE_LOST;
  int h = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    h = nextHandle_;
    nextHandle_ = nextHandle_ >= 0x7FFFFFFF ? 1 : nextHandle_ + 1;
  }
  // Connecting may take a while on a real link: without the table's lock.
  const int rc = cam->Open(h);
  std::lock_guard<std::mutex> lk(mu_);
  if (rc != CAMERA_STATUS_SUCCESS) {
    if (nextHandle_ == (h >= 0x7FFFFFFF ? 1 : h + 1)) nextHandle_ = h;  // the number is not used up
    return rc;
  }
  handles_[h] = cam;
  *handle = h;
  return CAMERA_STATUS_SUCCESS;
}

int Sdk::Close(int handle) {
  std::shared_ptr<Camera> cam = FindOpen(handle);
  if (!cam) return CAMERA_STATUS_PARAMETER_INVALID;
  // Joining the camera's threads happens without the table's lock: its callback may call in.
  const int rc = cam->Close();
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  std::lock_guard<std::mutex> lk(mu_);
  handles_.erase(handle);
  return CAMERA_STATUS_SUCCESS;
}

std::shared_ptr<Camera> Sdk::FindOpen(int handle) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

int Sdk::OpenCount() {
  std::lock_guard<std::mutex> lk(mu_);
  return static_cast<int>(handles_.size());
}

uint8_t* Sdk::AlignMalloc(int size, int align) {
  if (size <= 0 || align < 0 || align > (1 << 20) || (align & (align - 1)) != 0) return nullptr;
  const size_t a = static_cast<size_t>(align < 16 ? 16 : align);
  const size_t total = static_cast<size_t>(size) + a + sizeof(BlockHeader);
  void* base = std::malloc(total);
  if (base == nullptr) return nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader);
  p = (p + a - 1) & ~(static_cast<uintptr_t>(a) - 1);
  uint8_t* user = reinterpret_cast<uint8_t*>(p);
  BlockHeader h{base, kBlockMagic};
  std::memcpy(user - sizeof h, &h, sizeof h);
  std::lock_guard<std::mutex> lk(blockMu_);
  blocks_.insert(user);
  return user;
}

void Sdk::AlignFree(uint8_t* block) {
  if (block == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(blockMu_);
    if (blocks_.erase(block) == 0) {
      ++foreignFrees_;  // not a live block of ours: never touched
      return;
    }
  }
  BlockHeader h;
  std::memcpy(&h, block - sizeof h, sizeof h);
  std::free(h.base);
}

int64_t Sdk::LiveBlocks() {
  std::lock_guard<std::mutex> lk(blockMu_);
  return static_cast<int64_t>(blocks_.size());
}

int64_t Sdk::ForeignFrees() {
  std::lock_guard<std::mutex> lk(blockMu_);
  return foreignFrees_;
}

}  // namespace camsdk
