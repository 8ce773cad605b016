// Test interface of the host stand-in: what the host saw the module do, and failures to provoke.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halcon_host.h"

namespace host::testing {

// Resets every counter, record, failure and setting below to its initial state (HTraceMemory false,
// HDoLowError 0, variable 64 = 1, CPU cache figure 32, spy switch off). Live allocations and images
// are memory that someone still holds: they stay live and counted.
QM_HOST_API void Reset();

// Live allocations made through HXAlloc/HXAllocMemCheck and not yet freed, and live images.
QM_HOST_API int64_t LiveAllocations();
QM_HOST_API int64_t LiveImages();
// Number of HXAllocMemCheck / HXAlloc calls so far; the tag passed to the last HXAllocMemCheck.
QM_HOST_API int64_t CheckedAllocCalls();
QM_HOST_API int64_t PlainAllocCalls();
QM_HOST_API int32_t LastAllocTag();

// Makes the Nth call (1-based, counted from now) of a service fail with the given code, once, before
// the call looks at its arguments; 0 disables. A failed free keeps its block live.
QM_HOST_API void FailNthAlloc(int64_t n, Herror code = 6001);  // HXAlloc and HXAllocMemCheck
QM_HOST_API void FailNthFree(int64_t n, Herror code = 5);      // HXFree and HXFreeMemCheck
QM_HOST_API void FailNthNewImage(int64_t n, Herror code = 6001);
QM_HOST_API void FailNthGlVar(int64_t n, Herror code = 5);  // HAccessGlVar
QM_HOST_API void FailNthGetDefaults(int64_t n, Herror code = 5);
// Calls of each service counted so far (to size a failure sweep).
QM_HOST_API int64_t AllocCalls();
QM_HOST_API int64_t NewImageCalls();
QM_HOST_API int64_t GlVarCalls();

// Call tracing and error reports.
QM_HOST_API void SetSpySwitch(bool on);
struct SpyCall {
  std::string text;
  int32_t line;
  std::string module;
};
QM_HOST_API std::vector<SpyCall> SpyCalls();
struct ErrorReport {
  std::string text;
  Herror err;
  int32_t line;
  std::string module;
};
QM_HOST_API std::vector<ErrorReport> ErrorReports();
// The result HProcessErr returns (default: the error it was given).
QM_HOST_API void SetProcessErrResult(Herror result);          // 0 restores the default
QM_HOST_API std::vector<std::string> PrintedErrorMessages();  // IOPrintErrorMessage

// Host system variable 64 and what HNewImage saw of it.
QM_HOST_API void SetGlobalVar64(int32_t value);
QM_HOST_API int32_t GlobalVar64();
QM_HOST_API std::vector<int32_t> Var64AtNewImage();

// The level-1 data cache figure HGVGet_CPUCache(1) returns.
QM_HOST_API void SetCpuCacheKiB(int64_t kib);

// ---- Further hooks ----

// The byte a new image plane holds while variable 64 is 0 (its content is then unspecified; the
// marker makes pixels that nobody wrote visible).
constexpr uint8_t kUninitialisedPixel = 0xA5;
// Off: while variable 64 is 0 a new plane is left as the allocator gives it, as a host leaves it, so
// that a benchmark counts no fill that a host does not do (on again after Reset). Variable 64 set
// still gives zeros.
QM_HOST_API void SetMarkNewImages(bool on);

// File text and line passed to the last HXAllocMemCheck.
QM_HOST_API std::string LastAllocFile();
QM_HOST_API int32_t LastAllocLine();
// Calls of HXFree and HXFreeMemCheck so far.
QM_HOST_API int64_t FreeCalls();
// True while the block was handed out by this host and not yet given back.
QM_HOST_API bool IsHostMemory(const void* mem);
// True while the record holds an image created by HNewImage and not yet freed.
QM_HOST_API bool IsLiveImage(const Himage& image);

}  // namespace host::testing
