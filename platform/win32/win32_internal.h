// Internals shared by the parts of the platform layer (not for the module).
#pragma once

#include <string>

#include "platform/win32/win32.h"

namespace win32::detail {

// The value of an environment variable, or empty when it is unset.
std::string EnvValue(const char* name);

// When QM_MSGBOX_CAPTURE names a file, appends the message box's record to it and returns true.
bool CaptureMessageBox(HWND owner, LPCSTR text, LPCSTR title, UINT type);

// True when QM_WIN32_FAIL_MODULE_FILE_NAME=1 asks GetModuleFileNameA to fail.
bool ModuleFileNameFailureRequested();

// The instance handle of the module (or program) that holds this copy of the platform layer. On
// Linux the handle is also made known to GetModuleFileNameA.
HINSTANCE OwnInstanceHandle();

}  // namespace win32::detail
