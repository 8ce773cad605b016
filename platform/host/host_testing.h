// Test interface of the host stand-in: what the host saw the module do, and failures to provoke.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halcon_host.h"

namespace host::testing {

// Resets every counter, record, failure and setting below to its initial state (HTraceMemory false,
// HDoLowError 0, variable 64 = 1, CPU cache figure 32, spy switch off).
void Reset();

// Live allocations made through HXAlloc/HXAllocMemCheck and not yet freed, and live images.
int64_t LiveAllocations();
int64_t LiveImages();
// Number of HXAllocMemCheck / HXAlloc calls so far; the tag passed to the last HXAllocMemCheck.
int64_t CheckedAllocCalls();
int64_t PlainAllocCalls();
int32_t LastAllocTag();

// Makes the Nth call (1-based, counted from now) of a service fail with the given code; 0 disables.
void FailNthAlloc(int64_t n, Herror code = 6001);        // HXAlloc and HXAllocMemCheck
void FailNthFree(int64_t n, Herror code = 5);            // HXFree and HXFreeMemCheck
void FailNthNewImage(int64_t n, Herror code = 6001);
void FailNthGlVar(int64_t n, Herror code = 5);           // HAccessGlVar
void FailNthGetDefaults(int64_t n, Herror code = 5);
// Calls of each service counted so far (to size a failure sweep).
int64_t AllocCalls();
int64_t NewImageCalls();
int64_t GlVarCalls();

// Call tracing and error reports.
void SetSpySwitch(bool on);
struct SpyCall {
  std::string text;
  int32_t line;
  std::string module;
};
std::vector<SpyCall> SpyCalls();
struct ErrorReport {
  std::string text;
  Herror err;
  int32_t line;
  std::string module;
};
std::vector<ErrorReport> ErrorReports();
// The result HProcessErr returns (default: the error it was given).
void SetProcessErrResult(Herror result);  // 0 restores the default
std::vector<std::string> PrintedErrorMessages();  // IOPrintErrorMessage

// Host system variable 64 and what HNewImage saw of it.
void SetGlobalVar64(int32_t value);
int32_t GlobalVar64();
std::vector<int32_t> Var64AtNewImage();

// The level-1 data cache figure HGVGet_CPUCache(1) returns.
void SetCpuCacheKiB(int64_t kib);

}  // namespace host::testing
