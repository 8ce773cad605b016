// Internal state of the host stand-in shared by its service, operator and test-hook sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "halcon_host.h"
#include "host_testing.h"

namespace host::detail {

// One live block of host memory.
struct Allocation {
  size_t size;
  int32_t tag;   // tag of a checked allocation, 0 otherwise
  bool checked;  // taken with the checked allocation call
};

// One live host image: the pixel plane behind an Himage's pixel pointer.
struct ImageRecord {
  void* pixels;
  size_t bytes;
};

// A one-shot failure armed by a FailNth... hook: the call that brings `countdown` to 0 fails.
struct Failure {
  int64_t countdown = 0;
  Herror code = 0;
  // Counts one call; true when this call is the one to fail.
  bool Strike() {
    if (countdown <= 0) return false;
    return --countdown == 0;
  }
};

// Everything the services record. Guarded by `mutex`: the services may be called from any thread
// (an application's frame callback runs on the camera SDK's thread).
struct HostState {
  std::mutex mutex;

  std::unordered_map<void*, Allocation> allocations;
  int64_t checkedAllocCalls = 0;
  int64_t plainAllocCalls = 0;
  int32_t lastAllocTag = 0;
  std::string lastAllocFile;
  int32_t lastAllocLine = 0;
  Failure failAlloc, failFree, failNewImage, failGlVar, failGetDefaults;
  int64_t freeCalls = 0;

  std::unordered_map<void*, ImageRecord> images;  // key: the image record's host_data
  int64_t newImageCalls = 0;

  int32_t var64 = 1;
  bool markNewImages = true;  // new planes hold the marker while variable 64 is clear
  int64_t glVarCalls = 0;
  std::vector<int32_t> var64AtNewImage;

  std::vector<host::testing::SpyCall> spyCalls;
  std::vector<host::testing::ErrorReport> errorReports;
  Herror processErrResult = 0;
  std::vector<std::string> printedMessages;
  int64_t cpuCacheKiB = 32;
};

HostState& State();
extern std::atomic<bool> g_spySwitch;

// Host-internal memory: tracked like HXAlloc memory (the host frees it with HXFree or FreeHostMemory),
// but neither counted as a call of the service nor subject to failure injection.
void* AllocHostMemory(size_t size);
// Frees memory handed out by this host, by any of its allocation routes. False: not ours.
bool FreeHostMemory(void* mem);
bool IsHostMemory(const void* mem);
// Size of a live block of this host; false when the block is not ours.
bool HostBlockSize(const void* mem, size_t* size);

// Frees a live image and clears its record. False when the record holds no image of this host.
bool ReleaseImage(Himage& image);
bool IsLiveImage(const Himage& image);

}  // namespace host::detail
