// Dynamic library loading for the host stand-in: dlopen on POSIX systems, LoadLibrary on Windows.
#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <vector>

namespace host::detail {

#if defined(_WIN32)

const char* const kModuleSuffix = ".dll";
const char kPathSeparator = '\\';

void* OpenLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string LastLibraryError() { return "Windows error " + std::to_string(GetLastError()); }

std::string ProgramDirectory() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    if (n < buf.size()) {
      std::string path(buf.data(), n);
      size_t cut = path.find_last_of("\\/");
      return cut == std::string::npos ? "." : path.substr(0, cut);
    }
    buf.resize(buf.size() * 2);
  }
}

#else

const char* const kModuleSuffix = ".so";
const char kPathSeparator = '/';

void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::string LastLibraryError() {
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

std::string ProgramDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return ".";
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      size_t cut = path.find_last_of('/');
      return cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
    }
    buf.resize(buf.size() * 2);
  }
}

#endif

}  // namespace host::detail
