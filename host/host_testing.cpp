// Test hooks of the host stand-in: what the services recorded, and failures to provoke.
#include "host_testing.h"

#include "host_state.h"

namespace host::testing {

using detail::HostState;
using detail::State;

namespace {
template <typename F>
auto Locked(F&& f) {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return f(s);
}
void Arm(detail::Failure HostState::*which, int64_t n, Herror code) {
  Locked([&](HostState& s) {
    (s.*which).countdown = n > 0 ? n : 0;
    (s.*which).code = code;
    return 0;
  });
}
}  // namespace

void Reset() {
  Locked([](HostState& s) {
    s.checkedAllocCalls = s.plainAllocCalls = s.freeCalls = 0;
    s.lastAllocTag = 0;
    s.lastAllocFile.clear();
    s.lastAllocLine = 0;
    s.failAlloc = s.failFree = s.failNewImage = s.failGlVar = s.failGetDefaults = detail::Failure{};
    s.newImageCalls = 0;
    s.var64 = 1;
    s.markNewImages = true;
    s.glVarCalls = 0;
    s.var64AtNewImage.clear();
    s.spyCalls.clear();
    s.errorReports.clear();
    s.processErrResult = 0;
    s.printedMessages.clear();
    s.cpuCacheKiB = 32;
    return 0;
  });
  detail::g_spySwitch.store(false);
  HTraceMemory = false;
  HDoLowError = 0;
}

int64_t LiveAllocations() {
  return Locked([](HostState& s) { return static_cast<int64_t>(s.allocations.size()); });
}
int64_t LiveImages() {
  return Locked([](HostState& s) { return static_cast<int64_t>(s.images.size()); });
}
int64_t CheckedAllocCalls() {
  return Locked([](HostState& s) { return s.checkedAllocCalls; });
}
int64_t PlainAllocCalls() {
  return Locked([](HostState& s) { return s.plainAllocCalls; });
}
int32_t LastAllocTag() {
  return Locked([](HostState& s) { return s.lastAllocTag; });
}
std::string LastAllocFile() {
  return Locked([](HostState& s) { return s.lastAllocFile; });
}
int32_t LastAllocLine() {
  return Locked([](HostState& s) { return s.lastAllocLine; });
}

void FailNthAlloc(int64_t n, Herror code) { Arm(&HostState::failAlloc, n, code); }
void FailNthFree(int64_t n, Herror code) { Arm(&HostState::failFree, n, code); }
void FailNthNewImage(int64_t n, Herror code) { Arm(&HostState::failNewImage, n, code); }
void FailNthGlVar(int64_t n, Herror code) { Arm(&HostState::failGlVar, n, code); }
void FailNthGetDefaults(int64_t n, Herror code) { Arm(&HostState::failGetDefaults, n, code); }

int64_t AllocCalls() {
  return Locked([](HostState& s) { return s.checkedAllocCalls + s.plainAllocCalls; });
}
int64_t FreeCalls() {
  return Locked([](HostState& s) { return s.freeCalls; });
}
int64_t NewImageCalls() {
  return Locked([](HostState& s) { return s.newImageCalls; });
}
int64_t GlVarCalls() {
  return Locked([](HostState& s) { return s.glVarCalls; });
}

void SetSpySwitch(bool on) { detail::g_spySwitch.store(on); }
std::vector<SpyCall> SpyCalls() {
  return Locked([](HostState& s) { return s.spyCalls; });
}
std::vector<ErrorReport> ErrorReports() {
  return Locked([](HostState& s) { return s.errorReports; });
}
void SetProcessErrResult(Herror result) {
  Locked([&](HostState& s) { return s.processErrResult = result; });
}
std::vector<std::string> PrintedErrorMessages() {
  return Locked([](HostState& s) { return s.printedMessages; });
}

void SetGlobalVar64(int32_t value) {
  Locked([&](HostState& s) { return s.var64 = value; });
}
int32_t GlobalVar64() {
  return Locked([](HostState& s) { return s.var64; });
}
std::vector<int32_t> Var64AtNewImage() {
  return Locked([](HostState& s) { return s.var64AtNewImage; });
}
void SetMarkNewImages(bool on) {
  Locked([&](HostState& s) { return s.markNewImages = on; });
}

void SetCpuCacheKiB(int64_t kib) {
  Locked([&](HostState& s) { return s.cpuCacheKiB = kib; });
}

bool IsHostMemory(const void* mem) { return detail::IsHostMemory(mem); }
bool IsLiveImage(const Himage& image) { return detail::IsLiveImage(image); }

}  // namespace host::testing
