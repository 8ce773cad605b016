// Windows side of the platform layer: the real Win32 calls, with message boxes and the module's own
// file name routed through test hooks.
#include "platform/win32/win32.h"

#include <atomic>
#include <string>

#include "platform/win32/win32_internal.h"

// The real calls, not the wrappers of win32.h.
#undef MessageBoxA
#undef GetModuleFileNameA

namespace win32::detail {

std::string EnvValue(const char* name) {
  char small[512];
  DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) return {};
  if (n < sizeof small) return std::string(small, n);
  std::string big(n, '\0');
  DWORD m = GetEnvironmentVariableA(name, big.data(), n);
  if (m == 0 || m >= n) return {};
  big.resize(m);
  return big;
}

HINSTANCE OwnInstanceHandle() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnInstanceHandle), &module);
  return module;
}

}  // namespace win32::detail

extern "C" int WINAPI QmMessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  if (win32::detail::CaptureMessageBox(hWnd, lpText, lpCaption, uType)) return IDOK;
  return MessageBoxA(hWnd, lpText, lpCaption, uType);
}

extern "C" DWORD WINAPI QmGetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (win32::detail::ModuleFileNameFailureRequested()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  DWORD n = GetModuleFileNameA(hModule, lpFilename, nSize);
  if (n != 0 && n == nSize && lpFilename != nullptr) {
    // Cut to fit: always terminated, as current Windows does (older systems and Wine do not).
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  return n;
}

// Windows shows ANSI texts in the system code page; nothing to convert.
void SetMessageBoxCodePage(UINT /*codePage*/) {}
