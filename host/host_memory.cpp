// Host memory services: the checked and the plain allocation pair, with live-block accounting. As a
// host's memory manager does, freed large blocks are kept and given out again for a request of the
// same size, so that a run grabbing image after image does not map and unmap (and fault in) the
// same pages for every image; what is allocated and freed is recorded exactly as before.
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QM_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_HOST_ASAN 1
#endif
#endif
#if defined(QM_HOST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "host_errors.h"
#include "host_state.h"

extern "C" {
QM_HOST_API bool HTraceMemory = false;
}

namespace host::detail {

namespace {

// Requests beyond this are refused as out of memory without asking the system (a size computed from
// bad geometry must not reach the system allocator).
constexpr size_t kMaxBlock = size_t{1} << 31;  // 2 GiB

// Freed blocks kept for reuse: only sizes the system allocator maps by themselves, a few per size and
// a bounded total. Guarded by the state lock. While kept, a block is poisoned for AddressSanitizer, so
// a use after its free is still reported.
constexpr size_t kReuseFrom = size_t{64} << 10;  // 64 KiB
constexpr size_t kKeptPerSize = 4;
constexpr size_t kKeptTotal = size_t{256} << 20;  // 256 MiB
struct Kept {
  std::map<size_t, std::vector<void*>> bySize;
  size_t bytes = 0;
};
Kept& KeptBlocks() {
  static Kept* kept = new Kept();  // never destroyed: blocks may be freed during exit
  return *kept;
}

void* ReuseBlock(size_t size) {
  if (size < kReuseFrom) return nullptr;
  Kept& k = KeptBlocks();
  auto it = k.bySize.find(size);
  if (it == k.bySize.end() || it->second.empty()) return nullptr;
  void* p = it->second.back();
  it->second.pop_back();
  k.bytes -= size;
#if defined(QM_HOST_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#endif
  return p;
}

void GiveBlock(void* p, size_t size) {
  Kept& k = KeptBlocks();
  std::vector<void*>* list = nullptr;
  if (size >= kReuseFrom && k.bytes + size <= kKeptTotal) {
    list = &k.bySize[size];
    if (list->size() >= kKeptPerSize) list = nullptr;
  }
  if (list == nullptr) {
    std::free(p);
    return;
  }
#if defined(QM_HOST_ASAN)
  ASAN_POISON_MEMORY_REGION(p, size);
#endif
  list->push_back(p);
  k.bytes += size;
}

// Takes a block and records it; the caller holds the state lock.
void* TakeBlock(HostState& s, size_t size, int32_t tag, bool checked) {
  if (size > kMaxBlock) return nullptr;
  void* p = ReuseBlock(size);
  if (p == nullptr) p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  s.allocations.emplace(p, Allocation{size, tag, checked});
  return p;
}

// Forgets a recorded block and gives it back; the caller holds the state lock.
void DropBlock(HostState& s, std::unordered_map<void*, Allocation>::iterator it) {
  void* p = it->first;
  const size_t size = it->second.size;
  s.allocations.erase(it);
  GiveBlock(p, size);
}

Herror Allocate(size_t size, const char* file, int32_t line, int32_t tag, bool checked, void** pointer) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (checked) {
    ++s.checkedAllocCalls;
    s.lastAllocTag = tag;
    s.lastAllocFile = file != nullptr ? file : "";
    s.lastAllocLine = line;
  } else {
    ++s.plainAllocCalls;
  }
  if (pointer != nullptr) *pointer = nullptr;
  if (s.failAlloc.Strike()) return s.failAlloc.code;
  if (pointer == nullptr) return host::kErrBadArgument;
  void* p = TakeBlock(s, size, checked ? tag : 0, checked);
  if (p == nullptr) return H_ERR_NOMEM;
  *pointer = p;
  return H_MSG_OK;
}

Herror Release(void* mem) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.freeCalls;
  if (s.failFree.Strike()) return s.failFree.code;  // the block stays live: nothing is lost
  auto it = s.allocations.find(mem);
  if (mem == nullptr || it == s.allocations.end()) return host::kErrUnknownMemory;
  DropBlock(s, it);
  return H_MSG_OK;
}

}  // namespace

void* AllocHostMemory(size_t size) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return TakeBlock(s, size, 0, false);
}

bool FreeHostMemory(void* mem) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.allocations.find(mem);
  if (mem == nullptr || it == s.allocations.end()) return false;
  DropBlock(s, it);
  return true;
}

bool IsHostMemory(const void* mem) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.allocations.count(const_cast<void*>(mem)) != 0;
}

bool HostBlockSize(const void* mem, size_t* size) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.allocations.find(const_cast<void*>(mem));
  if (it == s.allocations.end()) return false;
  *size = it->second.size;
  return true;
}

}  // namespace host::detail

extern "C" {

QM_HOST_API Herror HXAllocMemCheck(Hproc_handle /*proc_id*/, size_t size, const char* file, int32_t line, int32_t tag,
                                   void** pointer) {
  return host::detail::Allocate(size, file, line, tag, true, pointer);
}

QM_HOST_API Herror HXFreeMemCheck(Hproc_handle /*proc_id*/, void* mem, const char* /*file*/, int32_t /*line*/) {
  return host::detail::Release(mem);
}

QM_HOST_API Herror HXAlloc(Hproc_handle /*proc_id*/, size_t size, void** pointer) {
  return host::detail::Allocate(size, nullptr, 0, 0, false, pointer);
}

QM_HOST_API Herror HXFree(Hproc_handle /*proc_id*/, void* mem) { return host::detail::Release(mem); }

}  // extern "C"
