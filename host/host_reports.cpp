// Host reporting services: printed error messages, call tracing and error reports, all recorded.
#include "host_state.h"

extern "C" {
QM_HOST_API int32_t HDoLowError = 0;
}

namespace host::detail {

HostState& State() {
  // Never destroyed: services may still be called while other libraries' static objects end.
  static HostState* state = new HostState;
  return *state;
}

std::atomic<bool> g_spySwitch{false};

}  // namespace host::detail

namespace {
std::string TextOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
}  // namespace

extern "C" {

QM_HOST_API void IOPrintErrorMessage(const char* message) {
  host::detail::HostState& s = host::detail::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.printedMessages.push_back(TextOrEmpty(message));
}

QM_HOST_API bool IOGetSpyProcCallSwitch(void) { return host::detail::g_spySwitch.load(); }

QM_HOST_API Herror IOSpyProcCall(const char* text, int32_t line, const char* module) {
  host::detail::HostState& s = host::detail::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.spyCalls.push_back({TextOrEmpty(text), line, TextOrEmpty(module)});
  return H_MSG_OK;
}

QM_HOST_API Herror HProcessErr(const char* text, Herror err, int32_t line, const char* module) {
  host::detail::HostState& s = host::detail::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.errorReports.push_back({TextOrEmpty(text), err, line, TextOrEmpty(module)});
  return s.processErrResult != 0 ? s.processErrResult : err;
}

}  // extern "C"
