// The SDK's module-wide state: the loaded library, the language index and the loaded flag.
#include "module/sdk/sdk_loader.h"

HMODULE g_hCameraSdk = nullptr;
int32_t giLanguage = 0;
int32_t giSdkLoaded = 0;
