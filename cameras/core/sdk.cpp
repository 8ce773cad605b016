// The SDK's global state shared by every device side: the handle table and the aligned blocks.
#include <cstdlib>
#include <cstring>
#include <vector>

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
    qm::MutexLock lk(mu_);
    h = nextHandle_;
    nextHandle_ = nextHandle_ >= 0x7FFFFFFF ? 1 : nextHandle_ + 1;
  }
  // Connecting may take a while on a real link: without the table's lock.
  const int rc = cam->Open(h);
  qm::MutexLock lk(mu_);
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
  bool none = false;
  {
    qm::MutexLock lk(mu_);
    handles_.erase(handle);
    none = handles_.empty();
  }
  // With no camera open, no frames come: the spare blocks go back to the system.
  if (none) ReleaseSpareBlocks();
  return CAMERA_STATUS_SUCCESS;
}

std::shared_ptr<Camera> Sdk::FindOpen(int handle) {
  qm::MutexLock lk(mu_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

int Sdk::OpenCount() {
  qm::MutexLock lk(mu_);
  return static_cast<int>(handles_.size());
}

uint8_t* Sdk::AlignMalloc(int size, int align) {
  if (size <= 0 || align < 0 || align > (1 << 20) || (align & (align - 1)) != 0) return nullptr;
  const size_t a = static_cast<size_t>(align < 16 ? 16 : align);
  {
    // A block of this size and alignment freed before is given out again: a camera's frames come at
    // one size, and reusing their blocks spares the system a map and an unmap per frame.
    qm::MutexLock lk(blockMu_);
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      if (it->size == size && it->align == a) {
        uint8_t* user = it->block;
        spareBytes_ -= static_cast<int64_t>(size);
        spare_.erase(it);
        blocks_[user] = SpareBlock{user, size, a};
        return user;
      }
    }
  }
  const size_t total = static_cast<size_t>(size) + a + sizeof(BlockHeader);
  void* base = std::malloc(total);
  if (base == nullptr) return nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(base) + sizeof(BlockHeader);
  p = (p + a - 1) & ~(static_cast<uintptr_t>(a) - 1);
  uint8_t* user = reinterpret_cast<uint8_t*>(p);
  BlockHeader h{base, kBlockMagic};
  std::memcpy(user - sizeof h, &h, sizeof h);
  qm::MutexLock lk(blockMu_);
  blocks_[user] = SpareBlock{user, size, a};
  return user;
}

void Sdk::AlignFree(uint8_t* block) {
  if (block == nullptr) return;
  {
    qm::MutexLock lk(blockMu_);
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
      ++foreignFrees_;  // not a live block of ours: never touched
      return;
    }
    const SpareBlock freed = it->second;
    blocks_.erase(it);
    if (spare_.size() < kMaxSpareBlocks && spareBytes_ + freed.size <= kMaxSpareBytes) {
      spare_.push_back(freed);
      spareBytes_ += freed.size;
      return;
    }
  }
  FreeBlock(block);
}

void Sdk::FreeBlock(uint8_t* block) {
  BlockHeader h;
  std::memcpy(&h, block - sizeof h, sizeof h);
  std::free(h.base);
}

void Sdk::ReleaseSpareBlocks() {
  std::vector<SpareBlock> spare;
  {
    qm::MutexLock lk(blockMu_);
    spare.swap(spare_);
    spareBytes_ = 0;
  }
  for (const SpareBlock& b : spare) FreeBlock(b.block);
}

int64_t Sdk::LiveBlocks() {
  qm::MutexLock lk(blockMu_);
  return static_cast<int64_t>(blocks_.size());
}

int64_t Sdk::ForeignFrees() {
  qm::MutexLock lk(blockMu_);
  return foreignFrees_;
}

}  // namespace camsdk
