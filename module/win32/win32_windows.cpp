// Windows side of the platform layer: the real Win32 calls, and what the attach entry needs of them.
#include "module/win32/win32.h"

#include "module/win32/win32_internal.h"

namespace win32::detail {

HINSTANCE OwnInstanceHandle() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnInstanceHandle), &module);
  return module;
}

}  // namespace win32::detail

// Windows shows ANSI texts in the system code page; nothing to convert.
void SetMessageBoxCodePage(UINT /*codePage*/) {}
