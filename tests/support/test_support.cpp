// Shared test support: registry set-up, temporary folders, environment, message-box capture, paths.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "module/win32/win32.h"
#endif

#include <cstdint>
#include <cstring>
#include <mutex>

namespace fs = std::filesystem;

namespace qmtest {
namespace {

// Folds only the ASCII letters, whatever the locale; other bytes must be identical. Only the
// registry file version of Store calls it, hence maybe_unused.
[[maybe_unused]] bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An unset variable gives nullopt and an empty one gives "", a difference ScopedEnv needs to
// restore the earlier state.
std::optional<std::string> GetEnv(const std::string& name) {
#if defined(_WIN32)
  // Without a buffer the call returns the size including the terminator, 4 for "abc"; the second
  // call returns the length without it, 3, and resize drops the spare NUL.
  DWORD n = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::string v(n, '\0');
  DWORD m = GetEnvironmentVariableA(name.c_str(), v.data(), n);
  v.resize(m);
  return v;
#else
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
#endif
}

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

// An empty dir gives the bare name, and a separator already at the end is not doubled: "a/" and
// "b" give "a/b". The '/' is accepted on Windows as well.
std::string PathJoin(const std::string& dir, const std::string& name) {
#if defined(_WIN32)
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  if (dir.empty()) return name;
  if (dir.back() == sep || dir.back() == '/') return dir + name;
  return dir + sep + name;
}

std::string BinDir() {
#if defined(_WIN32)
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::string exe(buf, n);
  size_t cut = exe.find_last_of("\\/");
#else
  // The link names the running executable, so the result does not depend on the current directory.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  size_t cut = exe.rfind('/');
#endif
  // The separator is left out: "/x/bin/prog" gives "/x/bin".
  return cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
}

std::string ModuleDir() {
#if defined(_WIN32)
  std::string out = "Z:";
  for (char c : std::string(QM_TEST_MODULE_DIR)) out += c == '/' ? '\\' : c;
  return out;
#else
  return QM_TEST_MODULE_DIR;
#endif
}

// ---- TempDir ------------------------------------------------------------------------------------

TempDir::TempDir() {
  // Shared by the whole process, so two TempDirs never use the same number, even on different
  // threads; the process id and the random part keep names apart from other processes and leftover
  // folders.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "qmtest-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + "-" +
                       std::to_string(rd() % 1000000u);
    fs::path p = fs::temp_directory_path() / name;
    std::error_code ec;
    // Returns false when the folder already exists. Success therefore means that this object
    // created it, and the destructor may delete it with all its contents.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  // path_ stays empty after this, which tells the destructor that there is nothing to remove.
  ADD_FAILURE() << "cannot create a temporary folder";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Takes the file system errors, which are then ignored: a destructor must not throw over a
  // failed clean-up.
  std::error_code ec;
  // Give back write permission a test may have taken away, so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Runs before the iterator steps into the folder, so a folder the test had closed can be
    // opened for the next step.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator visits only what lies below path_, so the folder itself needs its own call.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// ---- Environment --------------------------------------------------------------------------------

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  // Both the C runtime's copy and the process's environment, which the platform layer reads.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  // A null pointer deletes the variable, whereas an empty string leaves it set but empty.
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
  if (value) {
    // The 1 lets the call overwrite an existing value.
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

// old_ is read through name_, because the parameter has been moved from by then; name_ must
// therefore stay declared before old_. Both are set before the body changes the variable.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(GetEnv(name_)) {
  SetEnv(name_, value);
}

// If the variable was unset before, old_ is nullopt and SetEnv removes it again. Nested scopes
// must end in reverse order to get back to the first value.
ScopedEnv::~ScopedEnv() { SetEnv(name_, old_); }

// ---- TestRegistry -------------------------------------------------------------------------------

#if defined(_WIN32)

namespace {
// The result is ignored, since a key that is not there needs no deleting.
void DeleteTree(const std::string& key) { RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str()); }

const char* const kStandardRoots[] = {"Software\\Duduzoza Rireze", "Software\\Quelmar"};
}  // namespace

// Clears the roots at the start as well, so that values left by a run that never reached the
// destructor do not influence this test.
TestRegistry::TestRegistry() {
  for (const char* root : kStandardRoots) DeleteTree(root);
}

TestRegistry::~TestRegistry() {
  for (const char* root : kStandardRoots) DeleteTree(root);
  // roots_ gets an entry for each Store call and may repeat a root; deleting it again merely fails
  // without effect.
  for (const std::string& root : roots_) DeleteTree(root);
}

void TestRegistry::Store(const std::string& key, const std::string& name, const std::string& bytes, bool binary,
                         bool hasValue) {
  // Remember "Software\X" so that the destructor removes it.
  size_t first = key.find('\\');
  // For "Software\X\Settings" this finds the second backslash and the root becomes "Software\X".
  // With fewer backslashes it is npos, and substr keeps the whole key.
  size_t second = first == std::string::npos ? std::string::npos : key.find('\\', first + 1);
  roots_.push_back(key.substr(0, second));
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot create HKLM\\" << key << ": " << rc;
    return;
  }
  if (hasValue) {
    std::string data = bytes;
    // A string is stored with its terminator, "abc" as 4 bytes; binary data keeps its exact
    // length.
    if (!binary) data.push_back('\0');
    rc = RegSetValueExA(h, name.c_str(), 0, binary ? REG_BINARY : REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
    if (rc != ERROR_SUCCESS) ADD_FAILURE() << "cannot set HKLM\\" << key << " " << name << ": " << rc;
  }
  RegCloseKey(h);
}

#else

// Each member uses the one before it: the folder gives the file path, and the path gives the
// variable's value. Write then creates a file with just the header line, an empty registry.
TestRegistry::TestRegistry() : file_(dir_.File("registry.reg")), env_("QM_REGISTRY_FILE", file_) { Write(); }

TestRegistry::~TestRegistry() = default;

// Updates the entries in memory and rewrites the whole file, so the file is up to date after each
// call. Keys and names match without regard to case, and the spelling stored first is kept.
void TestRegistry::Store(const std::string& key, const std::string& name, const std::string& bytes, bool binary,
                         bool hasValue) {
  Entry* entry = nullptr;
  for (Entry& e : entries_) {
    if (EqualNoCase(e.key, key)) entry = &e;
  }
  if (entry == nullptr) {
    entries_.push_back(Entry{key, {}});
    // Taken after push_back, which may move the elements and leave earlier pointers into them
    // invalid.
    entry = &entries_.back();
  }
  if (hasValue) {
    bool replaced = false;
    for (auto& v : entry->values) {
      if (EqualNoCase(v.first, name)) {
        // Replaces both flag and bytes, so a value can change from string to binary while keeping
        // its place in the file.
        v.second = {binary, bytes};
        replaced = true;
      }
    }
    if (!replaced) entry->values.push_back({name, {binary, bytes}});
  }
  Write();
}

void TestRegistry::Write() {
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (const Entry& e : entries_) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\" + e.key + "]\r\n";
    for (const auto& v : e.values) {
      // An empty name stands for the key's default value, which .reg files write as @ without
      // quotes.
      text += v.first.empty() ? std::string("@=") : "\"" + escape(v.first) + "\"=";
      if (v.second.first) {
        text += "hex:";
        static const char* digits = "0123456789abcdef";
        for (size_t i = 0; i < v.second.second.size(); ++i) {
          // Being unsigned, b gives indexes from 0 to 15 for both digits: 0xAB gives 'a' and 'b'.
          auto b = static_cast<unsigned char>(v.second.second[i]);
          if (i) text += ",";
          text += digits[b >> 4];
          text += digits[b & 15];
        }
      } else {
        text += "\"" + escape(v.second.second) + "\"";
      }
      text += "\r\n";
    }
  }
  WriteFileText(text);
}

std::string TestRegistry::FileText() const {
  std::ifstream in(file_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file but not entries_, so text written directly here lasts only until the next
// Store writes the entries over it.
void TestRegistry::WriteFileText(const std::string& text) {
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) ADD_FAILURE() << "cannot write " << file_;
}

#endif

void TestRegistry::SetValue(const std::string& key, const std::string& name, const std::string& value) {
  Store(key, name, value, false);
}

void TestRegistry::SetBinaryValue(const std::string& key, const std::string& name, const std::string& bytes) {
  Store(key, name, bytes, true);
}

// With hasValue false, Store ignores the empty name and bytes and makes just the key.
void TestRegistry::CreateKey(const std::string& key) { Store(key, "", "", false, false); }

void TestRegistry::SetCompany(const std::string& company) { SetValue(kCompanyKey, "Company", company); }

void TestRegistry::SetSdkPath(const std::string& folder, const std::string& company) {
  SetValue("Software\\" + company + "\\Settings_X64", "SdkPath", folder);
}

void TestRegistry::SetLoaderLanguage(const std::string& language, const std::string& company) {
  SetValue("Software\\" + company + "\\Settings_X64", "Language", language);
}

// Goes to Settings, while SetLoaderLanguage writes to Settings_X64, so a test can give the two
// different languages.
void TestRegistry::SetLanguage(const std::string& language, const std::string& company) {
  SetValue("Software\\" + company + "\\Settings", "Language", language);
}

// Asks through the registry functions, on Linux those of module/win32/win32.h, and not through
// entries_.
bool TestRegistry::KeyExists(const std::string& key) const {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

std::optional<std::string> TestRegistry::Value(const std::string& key, const std::string& name) const {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::string> result;
  // The first query only fetches the size for the buffer; the second fetches the data. A value
  // that exists but is empty gives "", a missing one nullopt.
  if (RegQueryValueExA(h, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS) {
      data.resize(size);
      // Drops one terminator at most, and only from text, so binary data keeps its trailing zero
      // bytes.
      if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty() && data.back() == '\0') data.pop_back();
      result = data;
    }
  }
  RegCloseKey(h);
  return result;
}

// ---- MessageBoxCapture --------------------------------------------------------------------------

#if defined(_WIN32)

namespace {

// Held around each use of Boxes(), since message boxes may come from other threads than the one
// reading the records.
std::mutex g_boxMutex;
std::vector<CapturedMessageBox>& Boxes() {
  static std::vector<CapturedMessageBox>* boxes = new std::vector<CapturedMessageBox>;  // lives to the end
  return *boxes;
}

// Returns at once with IDOK, so the calling code goes on as if the user had pressed OK and no test
// waits for a click. Null text or title is recorded as empty.
int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR title, UINT type) {
  std::lock_guard<std::mutex> lock(g_boxMutex);
  Boxes().push_back({text ? text : "", title ? title : "", type, owner == nullptr});
  return IDOK;
}

// Writes "mov rax, RecordMessageBox; jmp rax" over the start of user32's MessageBoxA.
void ReplaceMessageBoxOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE user32 = LoadLibraryA("user32.dll");
    auto* target = user32 ? reinterpret_cast<unsigned char*>(GetProcAddress(user32, "MessageBoxA")) : nullptr;
    if (target == nullptr) {
      ADD_FAILURE() << "user32.dll's MessageBoxA not found";
      return;
    }
    // The eight zeros from index 2 on are the place for the 64-bit address, which the memcpy below
    // fills in: 2 + 8 + 2 bytes make 12.
    unsigned char jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    const uint64_t to = reinterpret_cast<uint64_t>(&RecordMessageBox);
    std::memcpy(jump + 2, &to, sizeof to);
    DWORD old = 0;
    // Code pages are normally not writable, so the protection must be lifted before the copy and
    // put back after it.
    if (!VirtualProtect(target, sizeof jump, PAGE_EXECUTE_READWRITE, &old)) {
      ADD_FAILURE() << "MessageBoxA cannot be replaced: error " << GetLastError();
      return;
    }
    std::memcpy(target, jump, sizeof jump);
    VirtualProtect(target, sizeof jump, old, &old);
    // Makes sure the processor does not run stale instructions from before the copy.
    FlushInstructionCache(GetCurrentProcess(), target, sizeof jump);
  });
}

}  // namespace

MessageBoxCapture::MessageBoxCapture() {
  ReplaceMessageBoxOnce();
  Clear();
}

MessageBoxCapture::~MessageBoxCapture() = default;

std::vector<CapturedMessageBox> MessageBoxCapture::Records() const {
  std::lock_guard<std::mutex> lock(g_boxMutex);
  const std::vector<CapturedMessageBox>& all = Boxes();
  // The min keeps the start inside the vector. The records are copied while the lock is held, so
  // the caller can read them without it.
  return std::vector<CapturedMessageBox>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first_, all.size())),
                                         all.end());
}

void MessageBoxCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_boxMutex);
  // Moves only this object's starting point and deletes nothing, so another capture alive at the
  // same time keeps its records.
  first_ = Boxes().size();
}

std::string AsShown(const std::string& bytes, unsigned /*codePage*/) { return bytes; }

#else

// Present in the sanitizer runtimes: where their reports go.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

// True while one capture has the sanitizer reports redirected; a capture nested inside it then
// neither redirects them again nor ends the redirection.
bool g_reportsRedirected = false;

void SendSanitizerReportsTo(int fd) {
  // A weak function that no linked library defines has a null address, so it must be tested before
  // the call.
  if (__sanitizer_set_report_fd != nullptr)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

}  // namespace

MessageBoxCapture::MessageBoxCapture() : file_(dir_.File("stderr.txt")) {
  // Sends output still buffered to the old standard error before descriptor 2 changes.
  std::fflush(stderr);
  // O_APPEND puts each write at the end of the file, whichever process makes it. O_CLOEXEC applies
  // to this descriptor only: the copy dup2 makes on 2 lacks the flag, so programs the test starts
  // write to the file too.
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << file_ << ": " << std::strerror(errno);
    return;
  }
  // Asks for a number from 3 up, so that the copy never takes the place of a standard descriptor.
  savedStderr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (savedStderr_ < 0 || ::dup2(fd, 2) < 0) ADD_FAILURE() << "cannot redirect standard error";
  ::close(fd);
  if (savedStderr_ >= 0 && !g_reportsRedirected) {
    // A report usually ends the process before the destructor could pass it on.
    g_reportsRedirected = sendsReports_ = true;
    SendSanitizerReportsTo(savedStderr_);
  }
}

MessageBoxCapture::~MessageBoxCapture() {
  // Standard error was never redirected, so there is nothing to restore.
  if (savedStderr_ < 0) return;
  // Must come before descriptor 2 is restored, because ReadAll flushes stderr and that output
  // still belongs in the file.
  std::string all = ReadAll();
  ::dup2(savedStderr_, 2);
  if (sendsReports_) {
    // Done before the saved descriptor is closed, as reports would otherwise go to a closed one.
    SendSanitizerReportsTo(2);
    g_reportsRedirected = false;
  }
  ::close(savedStderr_);
  // Whatever else the test wrote to standard error still reaches it.
  std::string rest;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    end = end == std::string::npos ? all.size() : end + 1;
    // Lines that begin with '[' count as message boxes and are dropped; the others are passed on
    // with their line breaks, including a last line without one.
    if (all[pos] != '[') rest.append(all, pos, end - pos);
    pos = end;
  }
  if (!rest.empty() && ::write(2, rest.data(), rest.size()) < 0) {
    // Nothing more can be done with standard error gone.
  }
}

std::string MessageBoxCapture::ReadAll() const {
  std::fflush(stderr);
  std::ifstream in(file_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Takes each complete line of the form "[title] text" after the mark as one box; other lines are
// skipped. Only title and text are filled in from the line.
std::vector<CapturedMessageBox> MessageBoxCapture::Records() const {
  std::string all = ReadAll();
  std::vector<CapturedMessageBox> boxes;
  size_t pos = std::min(first_, all.size());
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    // The first "] " ends the title. In "[Error] Failed" it is at 6, so the title is the 5
    // characters from 1 and the text starts at 8.
    size_t close = line.find("] ");
    if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
    CapturedMessageBox box;
    box.title = line.substr(1, close - 1);
    box.text = line.substr(close + 2);
    boxes.push_back(std::move(box));
  }
  return boxes;
}

// Only remembers the current length as a byte offset. The file is not cut, so the destructor can
// still pass on what was written earlier.
void MessageBoxCapture::Clear() { first_ = ReadAll().size(); }

// Converts text in code page 936 or 950 to UTF-8; for other pages the bytes come back unchanged.
std::string AsShown(const std::string& bytes, unsigned codePage) {
  const char* from = codePage == 936 ? "GBK" : codePage == 950 ? "BIG5" : nullptr;
  if (from == nullptr) return bytes;
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no converter from " << from;
    return bytes;
  }
  std::string in = bytes;
  // Four bytes of room for each input byte is more than UTF-8 needs for these encodings, and the
  // extra 16 keep the buffer from being empty.
  std::string out(4 * in.size() + 16, '\0');
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  // Invalid input fails the test, but the part converted up to that point is still returned.
  if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    ADD_FAILURE() << "not a valid " << from << " text";
  }
  ::iconv_close(cd);
  // outLeft counts the unused bytes: 2 bytes of input give a buffer of 24, and if 3 are written,
  // 21 are left and the size becomes 3.
  out.resize(out.size() - outLeft);
  return out;
}

#endif

}  // namespace qmtest
