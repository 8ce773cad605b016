// Dynamic library loading for the host stand-in's interface loader (the one platform-specific part).
#pragma once

#include <string>

namespace host::detail {

void* OpenLibrary(const std::string& path);  // null on failure
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);
std::string LastLibraryError();
std::string ProgramDirectory();          // directory of the running program, without a trailing separator
extern const char* const kModuleSuffix;  // ".so" or ".dll"
extern const char kPathSeparator;        // '/' or '\\'

}  // namespace host::detail
