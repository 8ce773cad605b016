// Camera SDK location, loading and language, and the module object that runs them.
#pragma once

#include <cstdint>

#include "module/win32/win32.h"

extern HMODULE g_hCameraSdk;  // the loaded SDK library; null until SdkLoader loaded it
extern int32_t giLanguage;    // 0 English, 1 Simplified Chinese, 2 Traditional Chinese
extern int32_t giSdkLoaded;   // 1 once the SDK is bound and initialised

// Loads QMCAMSDK_X64.dll from the registry's SDK folder and binds the entry-point table.
// 0 loaded; -1 the library failed to load (a message box was shown); -5 no company name.
int32_t SdkLoader();
// The module's language index from the registry; every failure gives 0.
int32_t ReadSdkLanguage();
// Releases the SDK library; always 0.
int32_t SdkUnloader();
// The language rule: exactly "Chinese" 1, exactly "TradChinese" 2, anything else 0.
int32_t LanguageFromText(const char* text);

// The module object: start hook InitModule, exit hook ExitModule.
class CBrenlowApp : public CWinApp {
 public:
  CBrenlowApp();
  ~CBrenlowApp() override;
  const AFX_MSGMAP* GetMessageMap() const override;
  BOOL InitInstance() override;
  int ExitInstance() override;

  BOOL InitModule();
  int ExitModule();
};
