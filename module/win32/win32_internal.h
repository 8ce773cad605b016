// Internals shared by the parts of the platform layer (not for the module).
#pragma once

#include <string>

#include "module/win32/win32.h"

namespace win32::detail {

// The value of an environment variable, or empty when it is unset (Linux: the registry file's name).
std::string EnvValue(const char* name);

// The instance handle of the module (or program) that holds this copy of the platform layer. On
// Linux the handle is also made known to GetModuleFileNameA.
HINSTANCE OwnInstanceHandle();

}  // namespace win32::detail
