// The module's attach and detach entry: drives the application object's start and exit hooks.
//
// Windows: DllMain. A start hook that returns FALSE makes the entry run the exit hook and refuse the
// load. Linux: a static object of the module's last object file, constructed when the module is
// loaded (after the application object) and destroyed when it is unloaded or the process ends
// (before the application object). A Linux load cannot be refused; the module's own state (its
// loaded flag) tells the host that the start failed.
#include "module/win32/win32.h"
#include "module/win32/win32_internal.h"

namespace {

bool g_attached = false;  // the start hook succeeded and the exit hook has not run yet

bool Attach(HINSTANCE instance) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return true;
  app->m_hInstance = instance;
  if (!app->InitInstance()) {
    app->ExitInstance();
    return false;
  }
  g_attached = true;
  return true;
}

void Detach() {
  if (!g_attached) return;
  g_attached = false;
  if (CWinApp* app = AfxGetApp()) app->ExitInstance();
}

}  // namespace

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
  switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(hinstDLL);
      return Attach(hinstDLL) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      Detach();
      return TRUE;
    default:
      return TRUE;
  }
}

#else

namespace {

struct ModuleAttachment {
  ModuleAttachment() { Attach(win32::detail::OwnInstanceHandle()); }
  ~ModuleAttachment() { Detach(); }
  ModuleAttachment(const ModuleAttachment&) = delete;
  ModuleAttachment& operator=(const ModuleAttachment&) = delete;
};

ModuleAttachment g_attachment;

}  // namespace

#endif
