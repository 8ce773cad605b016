// The checked-call convention of the module's host calls.
//
// HCkCall(call) announces the call's source text and line to the host's call tracing when it is on,
// makes the call and, when its result is above 2, reports it with HProcessErr. Its value is
// HProcessErr's result when that is above 2, else the call's own result. Only the host services
// are used, so this works with any host installation's headers.
#pragma once

#include <cstdint>

#include "Halcon.h"

#ifndef QM_MODULE_NAME
#define QM_MODULE_NAME "hAcqQuelmar"
#endif

template <typename Call>
inline Herror HostCheckedCall(const char* text, int32_t line, const char* module, Call&& call) {
  if (IOGetSpyProcCallSwitch()) IOSpyProcCall(text, line, module);
  Herror r = static_cast<Herror>(call());
  if (r > H_MSG_OK) {
    Herror e = HProcessErr(text, r, line, module);
    return e > H_MSG_OK ? e : r;
  }
  return r;
}

#define HCkCall(call) HostCheckedCall(#call, __LINE__, QM_MODULE_NAME, [&]() { return (call); })
