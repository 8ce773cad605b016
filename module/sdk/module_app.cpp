// The module object: its start hook loads and initialises the camera SDK and pins the module in the
// process; its exit hook releases the SDK.
#include <string>
#include <vector>

#include "module/sdk/camera_sdk.h"
#include "module/sdk/sdk_loader.h"

namespace {

// Adds a reference to the module's own file that is never released, so that a release by the host
// leaves the module and the SDK it loaded in the process until the process ends. Nothing is pinned
// when the file name cannot be obtained in full.
void PinModule(HMODULE self) {
  std::vector<char> name(MAX_PATH + 12, '\0');
  DWORD size = MAX_PATH;
  for (;;) {
    DWORD n = GetModuleFileNameA(self, name.data(), size);
    if (n == 0) return;
    if (n < size) break;
    // The name filled the buffer and may be cut: never load a cut name.
    if (size >= 32768) return;
    size *= 2;
    name.assign(static_cast<size_t>(size) + 12, '\0');
  }
  LoadLibraryA(name.data());
}

}  // namespace

CBrenlowApp theApp;

CBrenlowApp::CBrenlowApp() : CWinApp(nullptr) { giSdkLoaded = 0; }

CBrenlowApp::~CBrenlowApp() = default;

QM_EMPTY_MESSAGE_MAP(CBrenlowApp, CWinApp)

BOOL CBrenlowApp::InitInstance() {
  try {
    return InitModule();
  } catch (...) {
    // Out of memory while building a path or message: the module cannot start.
    return FALSE;
  }
}

int CBrenlowApp::ExitInstance() { return ExitModule(); }

BOOL CBrenlowApp::InitModule() {
  if (giSdkLoaded == 0) {
    if (SdkLoader() != 0) return FALSE;
    giLanguage = ReadSdkLanguage();
    CamSdk(CameraSdkInit, giLanguage);
    giSdkLoaded = 1;
    PinModule(m_hInstance);
  }
  return CWinApp::InitInstance();
}

int CBrenlowApp::ExitModule() {
  if (giSdkLoaded != 0) {
    giSdkLoaded = 0;
    SdkUnloader();
  }
  return CWinApp::ExitInstance();
}
