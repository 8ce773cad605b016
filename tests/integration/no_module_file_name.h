// Forced into the test-only build of module/sdk/module_app.cpp: there the module's own file name cannot be
// obtained, so its start pins nothing. The shipped module is built without it.
#pragma once

#include "module/win32/win32.h"

extern "C" DWORD WINAPI QmTestNoModuleFileName(HMODULE module, LPSTR name, DWORD size);
#define GetModuleFileNameA QmTestNoModuleFileName
