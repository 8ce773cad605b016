// POSIX emulation of the Windows calls the module makes: registry file, library loading, message boxes.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module/win32/registry_file.h"
#include "module/win32/win32.h"
#include "module/win32/win32_internal.h"

// An open registry key: its full path and the values the file held when it was opened.
struct QmHkey {
  std::string path;
  std::vector<win32::registry::Value> values;
  QmHkey* next = nullptr;  // the list of open keys
};

namespace {

thread_local DWORD t_lastError = 0;
std::atomic<UINT> g_messageBoxCodePage{0};

constexpr const char* kDefaultRegistryFile = "/etc/quelmar/registry.reg";

// ---- Registry ---------------------------------------------------------------------------------------

// The platform layer's state is constant-initialised and needs no destruction: the module's attach
// and detach hooks run before this file's dynamic initialisation and after its static destruction,
// and an unloaded module leaves no allocation behind.
std::mutex g_keysMutex;
QmHkey* g_openKeys = nullptr;  // handles returned and not yet closed
std::mutex g_writeMutex;       // one key creation at a time in this process

bool IsOpenKey(HKEY key) {  // g_keysMutex held
  for (QmHkey* k = g_openKeys; k != nullptr; k = k->next) {
    if (k == key) return true;
  }
  return false;
}

const char* RootName(HKEY key) {
  switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000u:
      return "HKEY_CLASSES_ROOT";
    case 0x80000001u:
      return "HKEY_CURRENT_USER";
    case 0x80000002u:
      return "HKEY_LOCAL_MACHINE";
    case 0x80000003u:
      return "HKEY_USERS";
    case 0x80000005u:
      return "HKEY_CURRENT_CONFIG";
    default:
      return nullptr;
  }
}

std::string RegistryFilePath() {
  std::string path = win32::detail::EnvValue("QM_REGISTRY_FILE");
  return path.empty() ? kDefaultRegistryFile : path;
}

LONG ErrnoToError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EFBIG:
    case EIO:
    case EDQUOT:
      return ERROR_WRITE_FAULT;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// Full key path of parent + sub-key, checked: no leading '\', no empty component, no line breaks.
LONG ResolveKeyPath(HKEY parent, LPCSTR subKey, std::string& full, bool& isRoot) {
  std::string base;
  if (const char* root = RootName(parent)) {
    base = root;
  } else {
    std::lock_guard<std::mutex> lock(g_keysMutex);
    if (parent == nullptr || !IsOpenKey(parent)) return ERROR_INVALID_HANDLE;
    base = parent->path;
  }
  isRoot = RootName(parent) != nullptr;
  if (subKey == nullptr || *subKey == '\0') {
    full = base;
    return ERROR_SUCCESS;
  }
  std::string sub(subKey);
  if (sub.front() == '\\') return ERROR_BAD_PATHNAME;
  // An empty component anywhere, a trailing one included, names no key: its section line would not
  // parse. One trailing separator alone is dropped.
  if (sub.find("\\\\") != std::string::npos || sub.find_first_of("\r\n") != std::string::npos) {
    return ERROR_BAD_PATHNAME;
  }
  if (sub.back() == '\\') sub.pop_back();
  if (sub.empty()) return ERROR_BAD_PATHNAME;
  isRoot = false;
  full = base + "\\" + sub;
  return ERROR_SUCCESS;
}

// Only a regular file up to this size is read as the registry.
constexpr off_t kMaxRegistryFileBytes = off_t{16} << 20;

// One read of the registry file: its bytes and what they hold, and what the file was.
struct RegistryFile {
  bool missing = false;  // no file: reads as empty
  struct stat st {};     // of the file read, when not missing
  std::string bytes;
  win32::registry::ParseResult parsed;
};

std::string FolderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

// Says once on standard error why the registry file is not read (repeated reads of the same file
// during one start-up give one line), so that a user learns more than the module's refusal.
std::mutex g_reportMutex;
char g_lastReport[512];

void ReportRegistryFault(const std::string& path, const std::string& what) {
  char line[sizeof g_lastReport];
  std::snprintf(line, sizeof line, "registry file %s: %s\n", path.c_str(), what.c_str());
  std::lock_guard<std::mutex> lock(g_reportMutex);
  if (std::strcmp(line, g_lastReport) == 0) return;
  std::snprintf(g_lastReport, sizeof g_lastReport, "%s", line);
  std::fputs(line, stderr);
  std::fflush(stderr);
}

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Reads and parses the registry file. A missing file reads as empty. Opening never blocks (a FIFO
// without a writer, a device): the file is opened without waiting and refused unless it is regular
// and at most kMaxRegistryFileBytes long. A file with a fault reads as empty as well, but its bytes
// are kept so that it is never rewritten.
LONG ReadRegistryFile(const std::string& path, RegistryFile& file) {
  file = RegistryFile{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      file.missing = true;
      file.parsed = win32::registry::Parse(file.bytes);
      return ERROR_SUCCESS;
    }
    ReportRegistryFault(path, std::string("cannot be opened: ") + std::strerror(err));
    return ErrnoToError(err);
  }
  LONG rc = ERROR_SUCCESS;
  if (::fstat(fd, &file.st) != 0) {
    rc = ErrnoToError(errno);
  } else if (!S_ISREG(file.st.st_mode)) {
    ReportRegistryFault(path, std::string(FileKind(file.st.st_mode)) + ", not a regular file; not read");
    rc = ERROR_BADDB;
  } else if (file.st.st_size > kMaxRegistryFileBytes) {
    rc = ERROR_BADDB;
  }
  char chunk[65536];
  while (rc == ERROR_SUCCESS) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = ErrnoToError(errno);
      break;
    }
    if (n == 0) break;
    if (file.bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxRegistryFileBytes)) {
      rc = ERROR_BADDB;  // grew while being read
      break;
    }
    file.bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (rc == ERROR_BADDB && S_ISREG(file.st.st_mode)) {
    ReportRegistryFault(path, "larger than 16 MiB; not read");
  }
  if (rc != ERROR_SUCCESS) {
    file.bytes.clear();
    return rc;
  }
  file.parsed = win32::registry::Parse(file.bytes);
  if (!file.parsed.well_formed && !file.bytes.empty()) {
    ReportRegistryFault(path, "line " + std::to_string(file.parsed.error_line) + ": " + file.parsed.error +
                                  "; the file is read as empty and never written");
  }
  return ERROR_SUCCESS;
}

HKEY NewKeyHandle(std::string path, const win32::registry::ParseResult* parsed) {
  auto* key = new QmHkey{std::move(path), {}};
  if (parsed != nullptr) {
    if (const win32::registry::Key* k = win32::registry::FindKey(*parsed, key->path)) key->values = k->values;
  }
  std::lock_guard<std::mutex> lock(g_keysMutex);
  key->next = g_openKeys;
  g_openKeys = key;
  return key;
}

// The file a key creation rewrites: the registry file itself, or the target of a symbolic link.
// A link that leads nowhere (linkToNothing) reads as a missing file but is never written through:
// the file it would create could be anywhere.
std::string WriteTarget(const std::string& file, bool& linkToNothing) {
  linkToNothing = false;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr) {
    linkToNothing = true;
    return file;
  }
  return resolved;
}

// True when the caller may replace the file (and create one in its folder). A file or folder whose
// mode grants writing to nobody is left alone even by a caller who could override that.
bool MayReplace(const std::string& target, const RegistryFile& file) {
  const std::string dir = FolderOf(target);
  struct stat dirSt;
  if (::stat(dir.c_str(), &dirSt) != 0 || (dirSt.st_mode & 0222) == 0 ||
      ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  if (file.missing) return true;
  // A second hard link would keep the old file under its other name: such a file is not rewritten.
  if (file.st.st_nlink > 1) return false;
  return (file.st.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// Writes `content` to a new file beside `target` with the owner, group and mode of the file read,
// then renames it over `target`, provided `target` is still the file that was read. Nothing is
// left behind when any step fails, and an owner or group that cannot be kept stops the write.
LONG ReplaceFile(const std::string& target, const std::string& content, const RegistryFile& file) {
  const std::string dir = FolderOf(target);
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp = dir + "/." + base + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL: never an existing file or link
  if (fd < 0) return ErrnoToError(errno);
  LONG result = ERROR_SUCCESS;
  const mode_t mode = file.missing ? 0644 : (file.st.st_mode & 07777);
  struct stat made {};
  if (::fstat(fd, &made) != 0) {
    result = ErrnoToError(errno);
  } else if (!file.missing && (made.st_uid != file.st.st_uid || made.st_gid != file.st.st_gid) &&
             ::fchown(fd, file.st.st_uid, file.st.st_gid) != 0) {
    result = ERROR_ACCESS_DENIED;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (result == ERROR_SUCCESS && ::fchmod(fd, mode) != 0) result = ErrnoToError(errno);
  size_t done = 0;
  while (result == ERROR_SUCCESS && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = ErrnoToError(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result == ERROR_SUCCESS && ::fsync(fd) != 0) result = ErrnoToError(errno);
  if (::close(fd) != 0 && result == ERROR_SUCCESS) result = ErrnoToError(errno);
  if (result == ERROR_SUCCESS) {
    struct stat now;
    const bool present = ::lstat(target.c_str(), &now) == 0;
    const bool same = file.missing ? !present : present && now.st_dev == file.st.st_dev && now.st_ino == file.st.st_ino;
    if (!same) result = ERROR_ACCESS_DENIED;  // replaced or created by someone else meanwhile
  }
  if (result == ERROR_SUCCESS && ::rename(tmp.c_str(), target.c_str()) != 0) result = ErrnoToError(errno);
  if (result != ERROR_SUCCESS) {
    ::unlink(tmp.c_str());
    return result;
  }
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return ERROR_SUCCESS;
}

// Holds an exclusive lock on the folder of the registry file, so that processes creating keys at the
// same time each see the other's key.
class FolderLock {
 public:
  explicit FolderLock(const std::string& file) {
    fd_ = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// ---- Libraries --------------------------------------------------------------------------------------

// A handle from LoadLibraryA and its open references.
struct LoadedLibrary {
  void* handle;
  long refs;
  LoadedLibrary* next;
};

std::mutex g_libMutex;
LoadedLibrary* g_loaded = nullptr;
constexpr int kMaxInstances = 16;
void* g_instances[kMaxInstances] = {};  // instance handles given to application objects

LoadedLibrary* FindLoaded(void* handle) {  // g_libMutex held
  for (LoadedLibrary* l = g_loaded; l != nullptr; l = l->next) {
    if (l->handle == handle) return l;
  }
  return nullptr;
}

bool IsInstance(void* handle) {  // g_libMutex held
  for (void* h : g_instances) {
    if (h != nullptr && h == handle) return true;
  }
  return false;
}

void* MainProgramHandle() {
  static void* handle = ::dlopen(nullptr, RTLD_NOW);
  return handle;
}

std::string ProgramPath() {
  std::vector<char> buf(PATH_MAX + 1);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b;
  return !path.empty() && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Path of the file holding this copy of the platform layer (a module, or the program itself).
std::string OwnFilePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFilePath), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

bool IsKnownModule(void* handle) {
  if (handle == MainProgramHandle()) return true;
  std::lock_guard<std::mutex> lock(g_libMutex);
  return FindLoaded(handle) != nullptr || IsInstance(handle);
}

std::string ModulePath(void* handle) {
  if (handle == nullptr || handle == MainProgramHandle()) return ProgramPath();
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == '\0') {
    return ProgramPath();
  }
  char resolved[PATH_MAX];
  if (::realpath(map->l_name, resolved) != nullptr) return resolved;
  return map->l_name;
}

void AppendUtf8Replacement(std::string& out) { out.append("\xEF\xBF\xBD"); }

// The UTF-8 form of a message box text in the given code page (936 GBK, 950 Big5, anything else:
// the bytes as they are). A byte sequence that is not valid in the code page becomes U+FFFD.
std::string MessageBoxTextToUtf8(const std::string& text, unsigned codePage) {
  const char* from = codePage == 936 ? "GBK" : codePage == 950 ? "BIG5" : nullptr;
  if (from == nullptr) return text;
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  std::vector<char> in(text.begin(), text.end());
  char* inPtr = in.data();
  size_t inLeft = in.size();
  std::vector<char> buf(4 * in.size() + 16);
  while (inLeft > 0) {
    char* outPtr = buf.data();
    size_t outLeft = buf.size();
    size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buf.data(), buf.size() - outLeft);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: one byte that does not start a valid character.
      AppendUtf8Replacement(out);
      ++inPtr;
      --inLeft;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

namespace win32::detail {

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

HINSTANCE OwnInstanceHandle() {
  std::string own = OwnFilePath();
  struct stat st;
  void* handle = nullptr;
  if (!own.empty() && ::stat(own.c_str(), &st) == 0 && !SameFile(st, ProgramPath())) {
    // The module is being loaded or is loaded: this takes no lasting reference.
    handle = ::dlopen(own.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
  }
  if (handle == nullptr) handle = MainProgramHandle();
  std::lock_guard<std::mutex> lock(g_libMutex);
  if (!IsInstance(handle)) {
    for (void*& slot : g_instances) {
      if (slot == nullptr) {
        slot = handle;
        break;
      }
    }
  }
  return reinterpret_cast<HINSTANCE>(handle);
}

}  // namespace win32::detail

extern "C" {

// ---- Registry ---------------------------------------------------------------------------------------

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::string full;
  bool isRoot = false;
  LONG rc = ResolveKeyPath(hKey, lpSubKey, full, isRoot);
  if (rc != ERROR_SUCCESS) return rc;
  RegistryFile file;
  rc = ReadRegistryFile(RegistryFilePath(), file);
  if (rc != ERROR_SUCCESS) return rc;
  if (!isRoot && !win32::registry::KeyExists(file.parsed, full)) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewKeyHandle(std::move(full), &file.parsed);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/, DWORD /*dwOptions*/,
                     REGSAM /*samDesired*/, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::string full;
  bool isRoot = false;
  LONG rc = ResolveKeyPath(hKey, lpSubKey, full, isRoot);
  if (rc != ERROR_SUCCESS) return rc;

  std::lock_guard<std::mutex> processLock(g_writeMutex);
  bool linkToNothing = false;
  const std::string target = WriteTarget(RegistryFilePath(), linkToNothing);
  FolderLock folderLock(target);
  RegistryFile file;
  rc = ReadRegistryFile(target, file);
  if (rc != ERROR_SUCCESS) return rc;
  if (isRoot || win32::registry::KeyExists(file.parsed, full)) {
    *phkResult = NewKeyHandle(std::move(full), &file.parsed);
    if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // An empty or missing file holds nothing to lose; any other file must be understood throughout.
  if (!file.bytes.empty() && !file.parsed.well_formed) return ERROR_BADDB;
  if (linkToNothing || !MayReplace(target, file)) return ERROR_ACCESS_DENIED;
  std::string content;
  if (!win32::registry::AppendKeyToFile(file.bytes, file.parsed, full, &content)) return ERROR_BAD_PATHNAME;
  // A file the new key would take past the size limit could no longer be read.
  if (content.size() > static_cast<size_t>(kMaxRegistryFileBytes)) return ERROR_BADDB;
  rc = ReplaceFile(target, content, file);
  if (rc != ERROR_SUCCESS) return rc;
  *phkResult = NewKeyHandle(std::move(full), nullptr);
  if (lpdwDisposition) *lpdwDisposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  HKEY key = hKey;
  bool temporary = false;
  if (RootName(hKey) != nullptr) {
    LONG rc = RegOpenKeyExA(hKey, nullptr, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    temporary = true;
  }
  std::string name = lpValueName ? lpValueName : "";
  LONG rc = ERROR_FILE_NOT_FOUND;
  {
    std::lock_guard<std::mutex> lock(g_keysMutex);
    if (key == nullptr || !IsOpenKey(key)) {
      rc = ERROR_INVALID_HANDLE;
    } else {
      for (const win32::registry::Value& v : key->values) {
        if (!win32::registry::EqualNoCase(v.name, name)) continue;
        if (v.data.size() > 0xFFFFFFFFu) {
          rc = ERROR_INVALID_DATA;
          break;
        }
        DWORD size = static_cast<DWORD>(v.data.size());
        if (lpType) *lpType = v.type;
        rc = ERROR_SUCCESS;
        if (lpcbData != nullptr) {
          if (lpData != nullptr && *lpcbData < size) {
            rc = ERROR_MORE_DATA;
          } else if (lpData != nullptr) {
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the value's bytes as stored, as on Windows
            std::memcpy(lpData, v.data.data(), size);
          }
          *lpcbData = size;
        }
        break;
      }
    }
  }
  if (temporary) RegCloseKey(key);
  return rc;
}

LONG RegCloseKey(HKEY hKey) {
  if (RootName(hKey) != nullptr) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_keysMutex);
  for (QmHkey** link = &g_openKeys; *link != nullptr; link = &(*link)->next) {
    if (*link == hKey) {
      *link = hKey->next;
      delete hKey;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

// ---- Process and libraries --------------------------------------------------------------------------

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::vector<char> buf(PATH_MAX + 1);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      t_lastError = static_cast<DWORD>(ErrnoToError(errno));
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
  size_t len = std::strlen(buf.data());
  if (lpBuffer == nullptr || nBufferLength <= len) return static_cast<DWORD>(len + 1);
  std::memcpy(lpBuffer, buf.data(), len + 1);
  return static_cast<DWORD>(len);
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
    t_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::string path(lpLibFileName);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // A name without a folder still means that exact file, not a search of the library path.
  if (path.find('/') == std::string::npos) path = "./" + path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    t_lastError = (errno == EACCES) ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    t_lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  void* handle = nullptr;
  if (SameFile(st, ProgramPath())) {
    handle = ::dlopen(nullptr, RTLD_NOW);
  } else {
    int flags = RTLD_NOW | RTLD_LOCAL;
    if (SameFile(st, OwnFilePath())) flags |= RTLD_NODELETE;  // the module pins itself
    handle = ::dlopen(path.c_str(), flags);
  }
  if (handle == nullptr) {
    const char* why = ::dlerror();
    if (::access(path.c_str(), R_OK) != 0) {
      t_lastError = ERROR_ACCESS_DENIED;
    } else if (why != nullptr && std::strstr(why, "No such file") != nullptr) {
      t_lastError = ERROR_MOD_NOT_FOUND;  // a library it needs is missing
    } else {
      t_lastError = ERROR_BAD_EXE_FORMAT;
    }
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_libMutex);
  if (LoadedLibrary* l = FindLoaded(handle)) {
    ++l->refs;
  } else {
    g_loaded = new LoadedLibrary{handle, 1, g_loaded};
  }
  return reinterpret_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* handle = hModule ? reinterpret_cast<void*>(hModule) : MainProgramHandle();
  if (!IsKnownModule(handle)) {
    t_lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000u) {  // null or an ordinal: not supported
    t_lastError = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  ::dlerror();
  void* sym = ::dlsym(handle, lpProcName);
  if (sym == nullptr) {
    t_lastError = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  void* handle = reinterpret_cast<void*>(hLibModule);
  {
    std::lock_guard<std::mutex> lock(g_libMutex);
    LoadedLibrary** link = &g_loaded;
    while (*link != nullptr && (*link)->handle != handle) link = &(*link)->next;
    if (handle == nullptr || *link == nullptr) {
      t_lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    if (--(*link)->refs == 0) {
      LoadedLibrary* gone = *link;
      *link = gone->next;
      delete gone;
    }
  }
  ::dlclose(handle);
  return TRUE;
}

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  void* handle = reinterpret_cast<void*>(hModule);
  if (handle != nullptr && !IsKnownModule(handle)) {
    t_lastError = ERROR_MOD_NOT_FOUND;
    return 0;
  }
  std::string path = ModulePath(handle);
  if (path.empty()) {
    t_lastError = ERROR_MOD_NOT_FOUND;
    return 0;
  }
  if (lpFilename == nullptr || nSize == 0) {
    t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  if (path.size() < nSize) {
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  // As on Windows: the name cut to fit, terminated, the buffer's size returned.
  std::memcpy(lpFilename, path.data(), nSize - 1);
  lpFilename[nSize - 1] = '\0';
  t_lastError = ERROR_INSUFFICIENT_BUFFER;
  return nSize;
}

int MessageBoxA(HWND /*hWnd*/, LPCSTR lpText, LPCSTR lpCaption, UINT /*uType*/) {
  UINT codePage = g_messageBoxCodePage.load();
  std::string line = "[" + MessageBoxTextToUtf8(lpCaption ? lpCaption : "", codePage) + "] " +
                     MessageBoxTextToUtf8(lpText ? lpText : "", codePage) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return IDOK;
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

HWND GetActiveWindow(void) { return nullptr; }

}  // extern "C"

void SetMessageBoxCodePage(UINT codePage) { g_messageBoxCodePage.store(codePage); }
