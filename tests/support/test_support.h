// Shared test support: registry set-up, temporary folders, environment, message-box capture, paths.
//
// Library target qmtest_support (tests/support/CMakeLists.txt); works on Linux and on Windows/Wine.
//
//   qmtest::TempDir dir;                       // a fresh folder, removed with everything in it
//   dir.path(); dir.File("x.txt");             // its path; a path inside it (native separators)
//
//   qmtest::ScopedEnv env("NAME", "value");    // set (or ScopedEnv("NAME", std::nullopt): unset);
//                                              // the earlier state comes back on destruction
//
//   qmtest::TestRegistry reg;                  // an empty registry for this test:
//                                              //   Linux: a temporary .reg file, QM_REGISTRY_FILE set to it
//                                              //   Windows: the real HKEY_LOCAL_MACHINE; every key the
//                                              //   object wrote under is deleted again on destruction
//   reg.SetCompany();                          // "Software\Duduzoza Rireze" "Company" = "Quelmar"
//   reg.SetSdkPath(qmtest::BinDir());          // "Software\Quelmar\Settings_X64" "SdkPath"
//   reg.SetLoaderLanguage("Chinese");          // "Software\Quelmar\Settings_X64" "Language"
//   reg.SetLanguage("TradChinese");            // "Software\Quelmar\Settings" "Language"
//   reg.SetValue(key, name, bytes);            // any string value under HKLM\key
//   reg.CreateKey(key);                        // an empty key
//   reg.KeyExists(key); reg.Value(key, name);  // read back through the platform's registry calls
//   reg.FileText(); reg.WriteFileText(text);   // Linux only: the registry file's bytes
//
//   qmtest::MessageBoxCapture boxes;           // records the message boxes the process shows, from
//   boxes.Records();                           // the test's side: those shown since (text, title, type)
//   boxes.Clear();                             // forgets those shown so far
//   qmtest::AsShown(bytes, 936);               // a text as the capture reports it (see below)
//
//   qmtest::BinDir();                          // the folder of the test programs, the tool, the host
//                                              // stand-in and the simulated SDK
//   qmtest::ModuleDir();                       // the folder of the interface module, hAcqQuelmar
//   qmtest::PathJoin(dir, name);               // dir + separator + name
//
// Keys are written without the "HKEY_LOCAL_MACHINE\" prefix, with backslashes, as the module names
// them ("Software\Quelmar\Settings"). Values hold the exact bytes given (no code page conversion).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

inline constexpr const char* kCompanyKey = "Software\\Duduzoza Rireze";
inline constexpr const char* kCompany = "Quelmar";

// Folder of the running test program, which is where the build puts every program and library
// but the interface module.
std::string BinDir();

// Folder of the interface module hAcqQuelmar as built (a folder of its own, as installed).
std::string ModuleDir();

// dir joined with name by the platform's separator.
std::string PathJoin(const std::string& dir, const std::string& name);

// A new, empty temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return PathJoin(path_, name); }

 private:
  std::string path_;
};

// Sets or unsets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets or unsets a variable now (no restore).
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// The registry the module reads, set up for one test.
class TestRegistry {
 public:
  TestRegistry();
  ~TestRegistry();
  TestRegistry(const TestRegistry&) = delete;
  TestRegistry& operator=(const TestRegistry&) = delete;

  // A string value under HKEY_LOCAL_MACHINE\key (the key is created when missing).
  void SetValue(const std::string& key, const std::string& name, const std::string& value);
  // A binary value (REG_BINARY).
  void SetBinaryValue(const std::string& key, const std::string& name, const std::string& bytes);
  // A text stored as REG_SZ or REG_EXPAND_SZ (type), as registry exports write such data: on Linux
  // the hex(1)/hex(2) form holding UTF-16LE code units with their terminator (the text is ASCII).
  void SetTypedText(const std::string& key, const std::string& name, const std::string& text, uint32_t type);
  // A number stored as REG_DWORD.
  void SetDwordValue(const std::string& key, const std::string& name, uint32_t value);
  // An empty key.
  void CreateKey(const std::string& key);

  void SetCompany(const std::string& company = kCompany);
  void SetSdkPath(const std::string& folder, const std::string& company = kCompany);
  void SetLoaderLanguage(const std::string& language, const std::string& company = kCompany);
  void SetLanguage(const std::string& language, const std::string& company = kCompany);

  bool KeyExists(const std::string& key) const;
  std::optional<std::string> Value(const std::string& key, const std::string& name) const;

#if !defined(_WIN32)
  const std::string& FilePath() const { return file_; }
  std::string FileText() const;
  void WriteFileText(const std::string& text);
#endif

 private:
  struct Entry {
    std::string key;
    std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>> values;  // name, (form, bytes)
  };
  // form: kQuotedText for a "quoted" string, else the registry type of the value's bytes.
  static constexpr uint32_t kQuotedText = 0xFFFFFFFFu;
  void Store(const std::string& key, const std::string& name, const std::string& bytes, uint32_t form,
             bool hasValue = true);

  std::vector<Entry> entries_;
#if defined(_WIN32)
  std::vector<std::string> roots_;  // top keys under Software written by this object
#else
  TempDir dir_;
  std::string file_;
  ScopedEnv env_;
  void Write();
#endif
};

// One message box as the capture saw it.
struct CapturedMessageBox {
  std::string text;
  std::string title;
  unsigned type = 0;       // Windows: the type passed; Linux: not shown, always 0
  bool owner_null = true;  // Windows: no owner window was passed; Linux: not shown, always true
};

// Records the message boxes the process shows for the object's lifetime, without changing the code
// that shows them:
// - Windows: the process's MessageBoxA (user32) is replaced, once, by a jump to a recorder that
//   keeps the exact bytes, owner and type and returns IDOK. Every caller is captured, a module's
//   import of it and a box shown while the module is being loaded included.
// - Linux: the platform emulation writes each box as one line "[title] text" to standard error,
//   both in UTF-8. Standard error goes to a file while the object lives; Records() reads the boxes
//   back from it, and the destructor passes every other line on to the real standard error.
//   Sanitizer reports keep going to the real standard error at once.
// Objects may nest; only the innermost one sees the boxes on Linux.
class MessageBoxCapture {
 public:
  MessageBoxCapture();
  ~MessageBoxCapture();  // NOLINT(performance-trivially-destructible): trivial on Windows only
  MessageBoxCapture(const MessageBoxCapture&) = delete;
  MessageBoxCapture& operator=(const MessageBoxCapture&) = delete;

  std::vector<CapturedMessageBox> Records() const;
  void Clear();

 private:
#if defined(_WIN32)
  size_t first_ = 0;  // index of this object's first box in the process's record
#else
  std::string ReadAll() const;
  TempDir dir_;
  std::string file_;
  int savedStderr_ = -1;
  bool sendsReports_ = false;  // the outermost capture: sanitizer reports go to the real standard error
  size_t first_ = 0;           // offset of this object's first byte in file_
#endif
};

// A text in the given code page (936 GBK, 950 Big5, 0 none) as MessageBoxCapture reports it: on
// Windows the bytes as passed, on Linux their UTF-8 form as the emulation writes it.
std::string AsShown(const std::string& bytes, unsigned codePage);

}  // namespace qmtest
