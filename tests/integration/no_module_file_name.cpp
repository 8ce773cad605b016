// The module file name call of the test-only unpinned module: it fails as the system call does when
// the name cannot be obtained.
#include "tests/integration/no_module_file_name.h"

extern "C" DWORD WINAPI QmTestNoModuleFileName(HMODULE /*module*/, LPSTR /*name*/, DWORD /*size*/) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}
