// Host memory services: the checked and the plain allocation pair, with live-block accounting.
#include <cstdlib>
#include <cstring>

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

// Takes a block and records it; the caller holds the state lock.
void* TakeBlock(HostState& s, size_t size, int32_t tag, bool checked) {
  if (size > kMaxBlock) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  s.allocations.emplace(p, Allocation{size, tag, checked});
  return p;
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
  s.allocations.erase(it);
  std::free(mem);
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
  s.allocations.erase(it);
  std::free(mem);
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
