// Finds the camera SDK through the registry, loads it, binds its entry points by name, and reads
// the module's language choice.
#include "module/sdk/sdk_loader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/sdk/camera_sdk.h"

namespace {

constexpr const char* kCompanyKey = "Software\\Duduzoza Rireze";
constexpr const char* kLibraryFile = "\\QMCAMSDK_X64.dll";
constexpr DWORD kCompanySize = 64;  // terminator included
constexpr DWORD kValueSize = 260;   // Language and SdkPath buffers
constexpr DWORD kKeyNameSize = 260;

// Failure message of the loader: text with the library path and the error number, and its title.
// The Chinese text and title are GBK bytes.
constexpr const char* kLoadFailedEnglish =
    "Failed to load file[%s] ,put the file on the directory or re-install the platform and try again!  Err %d";
constexpr const char* kLoadFailedTitleEnglish = "Error";
constexpr const char* kLoadFailedChinese =
    "\xCE\xC4\xBC\xFE[%s]\xBC\xD3\xD4\xD8\xCA\xA7\xB0\xDC ,\xC7\xEB\xC8\xB7\xC8\xCF\xB8\xC3\xC2\xB7\xBE\xB6"
    "\xB4\xE6\xD4\xDA\xB8\xC3\xCE\xC4\xBC\xFE\xBB\xF2\xD5\xDF\xD6\xD8\xD0\xC2\xBD\xF8\xD0\xD0\xB0\xB2\xD7\xB0"
    "! Err %d";
constexpr const char* kLoadFailedTitleChinese = "\xB4\xED\xCE\xF3";
constexpr UINT kCodePageGbk = 936;

// A value read as a text must be stored as one: the bytes of a number or a binary value are no
// name and no path.
bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Reads the company name that names the settings keys. A value that is missing, longer than the
// buffer, not stored as a text, or fills the whole buffer without a terminator is not available.
bool ReadCompany(char (&company)[kCompanySize]) {
  std::memset(company, 0, sizeof(company));
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanyKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = kCompanySize;
  LONG result = RegQueryValueExA(key, "Company", nullptr, &type, reinterpret_cast<LPBYTE>(company), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || !IsTextType(type)) {
    std::memset(company, 0, sizeof(company));
    return false;
  }
  return std::memchr(company, '\0', sizeof(company)) != nullptr;
}

// Opens the settings key "Software\<company>\<leaf>", creating it when it is missing; null when
// neither is possible.
HKEY OpenSettingsKey(const char* company, const char* leaf) {
  char name[kKeyNameSize];
  int n = std::snprintf(name, sizeof(name), "Software\\%s\\%s", company, leaf);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(name)) return nullptr;
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
  return key;
}

// Reads a text value into a cleared 260-byte buffer; a value of 260 bytes or more is cut at its
// 260th byte. False when the value is missing, does not fit at all, or is not stored as a text (the
// buffer is then cleared again).
bool ReadSettingsText(HKEY key, const char* valueName, char (&buffer)[kValueSize]) {
  std::memset(buffer, 0, sizeof(buffer));
  DWORD type = 0;
  DWORD size = kValueSize;
  if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS) {
    return false;
  }
  if (!IsTextType(type)) {
    std::memset(buffer, 0, sizeof(buffer));
    return false;
  }
  buffer[kValueSize - 1] = '\0';
  return true;
}

// The process's current directory, however long (empty when it cannot be obtained).
std::string CurrentDirectory() {
  char buffer[MAX_PATH] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
  if (n == 0) return std::string();
  if (n < MAX_PATH) return std::string(buffer, n);
  // Too long for the usual buffer: n is the size needed, terminator included. The directory may
  // change between the calls, so a few tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<char> large(static_cast<size_t>(n) + 1, '\0');
    DWORD m = GetCurrentDirectoryA(static_cast<DWORD>(large.size()), large.data());
    if (m == 0) return std::string();
    if (m < large.size()) return std::string(large.data(), m);
    n = m;
  }
  return std::string();
}

// printf-style formatting into a string of whatever length the result needs.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  return std::string(text.data(), static_cast<size_t>(n));
}

void BindEntryPoints(HMODULE library) {
  // Every name is looked up; a name the library lacks leaves its pointer null. Nothing is tested.
#define QM_SDK_BIND_CALLED(ret, name, params) \
  g_Sdk.name = reinterpret_cast<decltype(g_Sdk.name)>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, #name)));
#define QM_SDK_BIND_BOUND(name) \
  g_Sdk.name = reinterpret_cast<decltype(g_Sdk.name)>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, #name)));
  QM_SDK_CALLED(QM_SDK_BIND_CALLED)
  QM_SDK_BOUND(QM_SDK_BIND_BOUND)
#undef QM_SDK_BIND_CALLED
#undef QM_SDK_BIND_BOUND
}

}  // namespace

int32_t LanguageFromText(const char* text) {
  if (text == nullptr) return 0;
  if (std::strcmp(text, "Chinese") == 0) return 1;
  if (std::strcmp(text, "TradChinese") == 0) return 2;
  return 0;
}

int32_t SdkLoader() {
  int32_t loaderLanguage = 0;  // language of this routine's own failure message

  char company[kCompanySize];
  if (!ReadCompany(company)) return -5;

  std::string folder;
  HKEY settings = OpenSettingsKey(company, "Settings_X64");
  if (settings == nullptr) {
    folder = CurrentDirectory();
  } else {
    char value[kValueSize];
    if (ReadSettingsText(settings, "Language", value)) loaderLanguage = LanguageFromText(value);
    if (ReadSettingsText(settings, "SdkPath", value)) {
      folder = value;
    } else {
      folder = CurrentDirectory();
    }
    RegCloseKey(settings);
  }

  // Plain concatenation: a folder ending in a separator gives a doubled one, an empty folder gives
  // the bare file name after a separator.
  std::string path = folder + kLibraryFile;
  g_hCameraSdk = LoadLibraryA(path.c_str());
  if (g_hCameraSdk == nullptr) {
    int error = static_cast<int>(GetLastError());
    bool chinese = loaderLanguage == 1;
    std::string text = Format(chinese ? kLoadFailedChinese : kLoadFailedEnglish, path.c_str(), error);
    SetMessageBoxCodePage(chinese ? kCodePageGbk : 0);
    MessageBoxA(nullptr, text.c_str(), chinese ? kLoadFailedTitleChinese : kLoadFailedTitleEnglish, MB_OK);
    return -1;
  }

  BindEntryPoints(g_hCameraSdk);
  return 0;
}

int32_t ReadSdkLanguage() {
  char company[kCompanySize];
  if (!ReadCompany(company)) return 0;
  HKEY settings = OpenSettingsKey(company, "Settings");
  if (settings == nullptr) return 0;
  char value[kValueSize];
  bool read = ReadSettingsText(settings, "Language", value);
  RegCloseKey(settings);
  return read ? LanguageFromText(value) : 0;
}

int32_t SdkUnloader() {
  // The handle and the table stay as they are: nothing calls the SDK after this.
  if (g_hCameraSdk != nullptr) FreeLibrary(g_hCameraSdk);
  return 0;
}
