// The installation as the interface finds it: the registry values it reads and the camera SDK file
// they lead to, read through the platform's registry calls as the interface reads them. Used for
// hints that name what is really missing, and for the code page of the interface's messages.
#pragma once

#include <optional>
#include <string>

namespace qmgrab {

struct Installation {
  std::string registry;      // "HKEY_LOCAL_MACHINE" or "the registry file PATH"
  std::string registryFile;  // Linux: the file (QM_REGISTRY_FILE, else the default); else empty
  bool registryFileReadable = true;
  std::optional<std::string> registryFileFault;  // why the registry file is not read (Linux)
  std::optional<std::string> company;            // "Software\Duduzoza Rireze" "Company"
  std::optional<std::string> sdkPath;            // "Software\<Company>\Settings_X64" "SdkPath"
  std::optional<std::string> language;           // "Software\<Company>\Settings" "Language"
  std::string sdkFolder;  // the folder the SDK is loaded from (SdkPath, else the current directory)
  std::string sdkFile;    // the library file that folder gives, as the platform opens it
  bool sdkFileExists = false;
};

Installation ReadInstallation();

// Whether the registry or the SDK file the interface needs is missing.
bool InstallationIncomplete(const Installation& installation);

// Why the interface did not start (FGInit answered 5): the first thing missing, named exactly.
std::string StartFailureHint(const Installation& installation);

// Where the camera SDK was looked for, for a run that found no camera.
std::string NoCameraHint(const Installation& installation);

}  // namespace qmgrab
