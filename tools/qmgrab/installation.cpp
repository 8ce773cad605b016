// The installation as the interface finds it: registry values, the camera SDK file they lead to,
// and the hints built from them.
#include "tools/qmgrab/installation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "module/win32/win32.h"
#include "tools/qmgrab/input_file.h"

namespace qmgrab {

namespace {

// Gathers what the tool knows about the installed interface and turns it into hints for a run that
// could not start or found no camera. ReadInstallation fills one Installation record by following
// a chain: the "Company" value names the key that holds "SdkPath", and that folder gives the
// library file. Nothing here throws for a missing value; gaps stay as empty optionals or false
// flags. The other public functions only read that record, so a hint describes the state at the
// time it was filled.
constexpr const char* kCompanyKey = "Software\\Duduzoza Rireze";
constexpr const char* kSdkFileName = "QMCAMSDK_X64.dll";
#if !defined(_WIN32)
constexpr const char* kDefaultRegistryFile = "/etc/quelmar/registry.reg";  // the platform layer's default
#endif

// Null covers a missing key, a missing value and a value of another type alike. A present but
// empty text comes back as an empty string, not as null.
std::optional<std::string> ReadText(const std::string& key, const char* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::string> value;
  if (RegQueryValueExA(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    // The first query only asks for the size. The extra zeroed byte lies beyond the size passed to
    // the second query, so the buffer ends in a terminator even when the stored text has none.
    std::vector<char> buffer(size + 1, '\0');
    DWORD got = size;
    // As the interface reads them: only a value of a text type is a text.
    if (RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &got) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      value = std::string(buffer.data());  // up to the terminator
    }
  }
  // The key is closed on each path that opened it, since failed queries fall through to here
  // instead of returning early.
  RegCloseKey(handle);
  return value;
}

std::string CurrentDirectory() {
  // The error_code form does not throw; if the working directory cannot be determined, "." still
  // gives a usable relative folder.
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  return ec ? std::string(".") : dir.string();
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string RegistryOrigin(const Installation& in) {
  return in.registryFile.empty() ? std::string() : " (read from " + in.registry + ")";
}

}  // namespace

Installation ReadInstallation() {
  Installation in;
#if defined(_WIN32)
  in.registry = "HKEY_LOCAL_MACHINE";
#else
  const char* file = std::getenv("QM_REGISTRY_FILE");
  in.registryFile = file != nullptr && *file != '\0' ? file : kDefaultRegistryFile;
  in.registry = "the registry file " + in.registryFile;
  // Opened without waiting, as the platform layer opens it: a FIFO named here must not hang the tool.
  in.registryFileFault = InputFileFault(in.registryFile);
  in.registryFileReadable = !in.registryFileFault.has_value();
#endif
  in.company = ReadText(kCompanyKey, "Company");
  // Both keys below are built from the company text, so without it neither value can be looked up
  // and both stay null.
  if (in.company) {
    in.sdkPath = ReadText("Software\\" + *in.company + "\\Settings_X64", "SdkPath");
    in.language = ReadText("Software\\" + *in.company + "\\Settings", "Language");
  }
  in.sdkFolder = in.sdkPath ? *in.sdkPath : CurrentDirectory();
  in.sdkFile = in.sdkFolder + "\\" + kSdkFileName;
#if !defined(_WIN32)
  // Backslashes in the folder part change too, not only the one just added: "/opt/sdk" becomes
  // "/opt/sdk\QMCAMSDK_X64.dll" and then "/opt/sdk/QMCAMSDK_X64.dll". sdkFolder keeps its original
  // spelling.
  for (char& c : in.sdkFile) {
    if (c == '\\') c = '/';
  }
#endif
  std::error_code ec;
  in.sdkFileExists = std::filesystem::is_regular_file(in.sdkFile, ec);
  return in;
}

// A missing SdkPath alone does not count, because the current directory then stands in for it and
// may hold the library.
bool InstallationIncomplete(const Installation& in) {
  return !in.registryFileReadable || !in.company || !in.sdkFileExists;
}

// The checks follow the lookup order, so the first broken link is the one reported. The order also
// matters for the code: company is dereferenced only after the test for its absence has returned.
std::string StartFailureHint(const Installation& in) {
  if (!in.registryFileReadable) {
    return in.registry + " cannot be read" + (in.registryFileFault ? ": " + *in.registryFileFault : std::string()) +
           " (QM_REGISTRY_FILE names it; scripts/sim-env writes one for the simulated camera)";
  }
  if (!in.company) {
    return std::string("the registry has no value \"Company\" under HKEY_LOCAL_MACHINE\\") + kCompanyKey +
           RegistryOrigin(in) + ": it names the maker's key (\"Quelmar\")";
  }
  const std::string settingsKey = "HKEY_LOCAL_MACHINE\\Software\\" + *in.company + "\\Settings_X64";
  if (!in.sdkFileExists) {
    if (!in.sdkPath) {
      return "there is no value \"SdkPath\" under " + settingsKey + RegistryOrigin(in) +
             ", so the camera SDK was looked for in the current directory, and " + in.sdkFile + " does not exist";
    }
    return "the camera SDK " + in.sdkFile + " does not exist (\"SdkPath\" is " + Quoted(*in.sdkPath) + " under " +
           settingsKey + RegistryOrigin(in) + ")";
  }
  return "the camera SDK " + in.sdkFile + " exists but did not load or did not start (see any message above)";
}

std::string NoCameraHint(const Installation& in) {
  std::string hint = "the camera SDK " + in.sdkFile + " found no camera (";
  if (in.sdkPath) {
    hint += "\"SdkPath\" " + Quoted(*in.sdkPath);
  } else {
    hint += "no \"SdkPath\": the current directory";
  }
  hint += in.registryFile.empty() ? ", from HKEY_LOCAL_MACHINE)" : ", from " + in.registry + ")";
  if (const char* config = std::getenv("QMCAM_SIM_CONFIG"); config != nullptr && *config != '\0') {
    hint += "; the simulated SDK reads its cameras from QMCAM_SIM_CONFIG=" + std::string(config);
  }
  return hint;
}

}  // namespace qmgrab
