// A simulated camera's claim across programs: flock on a file of the runtime folder, or a named
// mutex on Windows.
#include "cameras/simulator/sim_lock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qmsim {
namespace {

// FNV-1a, 64 bits: a short, fixed-length name for any key.
std::string HashText(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string Env(const char* name) {
#if defined(_WIN32)
  char buffer[4096];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only, never set by the SDK
  return v != nullptr ? std::string(v) : std::string();
#endif
}

#if !defined(_WIN32)
// The folder exists (created when missing, its parent must exist), is a folder (not a link to one),
// belongs to this user and is closed to others.
bool UsableFolder(const std::string& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create the runtime folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    *error = "cannot examine the runtime folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "the runtime folder " + dir + " is not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = "the runtime folder " + dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    *error = "the runtime folder " + dir + " is open to other users (it needs mode 0700)";
    return false;
  }
  return true;
}
#endif

}  // namespace

std::string CameraClaim::RuntimeFolder() {
  std::string dir = Env("QM_SIM_RUNTIME_DIR");
  if (!dir.empty()) return dir;
#if defined(_WIN32)
  return "default";  // the named objects of the session
#else
  const std::string xdg = Env("XDG_RUNTIME_DIR");
  if (!xdg.empty()) return xdg + "/qmsim";
  return "/tmp/qmsim-" + std::to_string(::geteuid());
#endif
}

#if defined(_WIN32)

std::unique_ptr<CameraClaim> CameraClaim::Take(const std::string& key, Result* result, std::string* error) {
  // One name per folder and camera; the mutex lives while a handle is open, so the process that
  // created it holds the camera until it closes the handle or ends.
  const std::string name = "Local\\hAcqQuelmar-simcam-" + HashText(RuntimeFolder()) + "-" + HashText(key);
  HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
  if (h == nullptr) {
    *result = Result::kFailed;
    *error = "cannot create the mutex " + name + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    *result = Result::kBusy;
    return nullptr;
  }
  std::unique_ptr<CameraClaim> claim(new CameraClaim());
  claim->mutex_ = h;
  *result = Result::kClaimed;
  return claim;
}

CameraClaim::~CameraClaim() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

#else

std::unique_ptr<CameraClaim> CameraClaim::Take(const std::string& key, Result* result, std::string* error) {
  const std::string dir = RuntimeFolder();
  if (!UsableFolder(dir, error)) {
    *result = Result::kFailed;
    return nullptr;
  }
  const std::string path = dir + "/camera-" + HashText(key) + ".lock";
  // The file stays: removing it could let a second program lock a new file of the same name.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *result = Result::kFailed;
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) {
      *result = Result::kBusy;
    } else {
      *result = Result::kFailed;
      *error = "cannot lock " + path + ": " + std::strerror(e);
    }
    return nullptr;
  }
  std::unique_ptr<CameraClaim> claim(new CameraClaim());
  claim->fd_ = fd;
  *result = Result::kClaimed;
  return claim;
}

CameraClaim::~CameraClaim() {
  if (fd_ >= 0) ::close(fd_);
}

#endif

}  // namespace qmsim
