// Test environment of the SDK binding tests: the machine's registry as a test sets it up, the
// environment, temporary folders and the test SDK libraries' locations, on Linux and Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qmtest {

// The maker's key name these tests register (kCompanyKey "Company"), apart from the real one.
constexpr const char* kSdkTestCompany = "QmTestCo";
constexpr const char* kSettingsX64Key = "Software\\QmTestCo\\Settings_X64";
constexpr const char* kSettingsKey = "Software\\QmTestCo\\Settings";

// One registry value under HKEY_LOCAL_MACHINE. An empty name with binary false makes just the key.
struct RegValue {
  std::string key;
  std::string name;
  std::string data;
  bool binary = false;  // stored as raw bytes without a terminator
  // Another registry type: 1 (REG_SZ) or 2 (REG_EXPAND_SZ) store the text (ASCII) as registry
  // exports write such data, on Linux hex(1)/hex(2) with UTF-16LE code units and their terminator;
  // 4 (REG_DWORD) stores data's 4 bytes. 0: a quoted string, or raw bytes with binary.
  uint32_t type = 0;
};

// The registry as the tests see it. Linux: a registry file in a folder of the test, named by
// QM_REGISTRY_FILE. Windows: the test keys under HKEY_LOCAL_MACHINE, removed before every Write.
class Registry {
 public:
  explicit Registry(const std::string& folder);
  // Replaces the test keys with these values. rawTail (Linux only) is appended to the file as is.
  void Write(const std::vector<RegValue>& values, const std::string& rawTail = std::string());
  bool KeyExists(const std::string& key) const;
  const std::string& FilePath() const { return file_; }  // Linux only

 private:
  std::string file_;
};

inline void UnsetEnv(const std::string& name) { qmtest::SetEnv(name, std::nullopt); }

// A new empty folder (platform form of its path).
std::string MakeTempDir();
// A build path (POSIX form) in the form the module's platform uses: unchanged on Linux, the Wine
// drive form "Z:\..." on Windows.
std::string NativePath(const std::string& posixPath);
inline std::string JoinPath(const std::string& folder, const std::string& name) {
  return qmtest::PathJoin(folder, name);
}
std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
bool FileExists(const std::string& path);
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);

// A test's own folder with the registry in it, and the message boxes shown while it lives; with
// sdkLog, the test SDK logs its calls to "sdk.log" there (named through the environment).
struct TestFolder {
  explicit TestFolder(bool sdkLog);
  std::string dir;
  Registry registry;
  std::string log;  // empty without sdkLog
  qmtest::MessageBoxCapture boxes;
};

// Folders that hold the test SDK library QMCAMSDK_X64.dll: every name, or all but the omitted ones.
std::string FullSdkFolder();
std::string PartialSdkFolder();

// The message the loader shows when the library does not load, as the exact bytes expected.
std::string EnglishLoadFailure(const std::string& path, int error);
std::string ChineseLoadFailure(const std::string& path, int error);  // GBK bytes
constexpr const char* kEnglishTitle = "Error";
constexpr const char* kChineseTitle = "\xB4\xED\xCE\xF3";  // GBK
constexpr int kModuleNotFound = 126;

}  // namespace qmtest
