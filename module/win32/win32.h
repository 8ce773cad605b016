// The Windows calls the module makes: the real Win32 API on Windows, a POSIX emulation elsewhere.
//
// Linux emulation: the registry is a text file in the registry export format (QM_REGISTRY_FILE,
// default /etc/quelmar/registry.reg); LoadLibraryA turns '\' into '/' and opens exactly that path;
// MessageBoxA writes title and text to standard error in UTF-8.
#pragma once

// Marks the one routine the module exports (FGInit); everything else in it is hidden.
#if defined(_WIN32)
#define QM_MODULE_EXPORT __declspec(dllexport)
#else
#define QM_MODULE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else  // POSIX emulation

#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef DWORD REGSAM;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef struct QmHkey* HKEY;
typedef HKEY* PHKEY;
typedef struct QmHinstance* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct QmHwnd* HWND;
typedef void (*FARPROC)(void);
typedef struct QmSecurityAttributes* LPSECURITY_ATTRIBUTES;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_WRITE_FAULT 29L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_MORE_DATA 234L
#define ERROR_BADDB 1009L
#define MB_OK 0x0u
#define MB_ICONERROR 0x10u
#define IDOK 1

extern "C" {
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegCloseKey(HKEY hKey);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
void Sleep(DWORD dwMilliseconds);
HWND GetActiveWindow(void);
}

#endif

// Linux emulation, in more detail:
// - Registry: keys are compared without regard to ASCII case. A key exists when the file has its
//   section or a section below it. An opened key holds the values the file had when it was opened.
//   Only a regular file of at most 16 MiB is read (opened without waiting); anything else fails every
//   call with ERROR_BADDB. A file with any malformed line reads as a missing one. The reason a file is
//   not read goes to standard error once. RegCreateKeyExA of a missing key appends its section to the
//   file, written to a temporary file in the same folder with the file's owner, group and mode and
//   renamed over the original (a symbolic link's target), so every byte of the old file is kept. The
//   path is resolved once: the file's folder is opened (not following a link in its last component)
//   and locked, and the file is read again, checked, written and renamed only through that folder's
//   descriptor. A malformed file (ERROR_BADDB); a folder that cannot be opened or locked; a folder or
//   file that belongs to someone other than the caller or root, that others may write, whose mode
//   grants writing to nobody or that the caller may not write; a file with several hard links, one
//   whose owner cannot be kept, a name that became a link and a link to nothing (ERROR_ACCESS_DENIED)
//   leave the key not created and the file untouched, with the reason on standard error; no
//   temporary file outlives a failure. RegQueryValueExA reports the value's type and answers
//   as on Windows (REG_SZ and REG_EXPAND_SZ data stored as UTF-16LE hex(1)/hex(2) as 8-bit text, UTF-8
//   here): the size of a string includes its terminator, a too small buffer gives
//   ERROR_MORE_DATA and the needed size.
// - LoadLibraryA of the file that holds the calling module (its own path, from GetModuleFileNameA)
//   adds a reference that is never released (RTLD_NODELETE), which pins the module in the process
//   as the never-freed reference does on Windows. LoadLibraryA of the program's own file gives the
//   program's handle. GetLastError: ERROR_MOD_NOT_FOUND when the file is missing, ERROR_ACCESS_DENIED
//   when it cannot be read, ERROR_BAD_EXE_FORMAT when it is not a loadable library.
// - MessageBoxA writes one line "[title] text" to standard error, both converted to UTF-8 from the
//   code page set with SetMessageBoxCodePage, and returns IDOK.

// Code page of the ANSI texts given to MessageBoxA (936 GBK, 950 Big5, 0 ASCII/UTF-8). Windows shows
// ANSI bytes in the system code page and ignores this; the Linux emulation converts from it to UTF-8
// for standard error.
void SetMessageBoxCodePage(UINT codePage);

// ---- Application object ---------------------------------------------------------------------------
// Minimal stand-in for the class library's application class: one global object per module whose
// start hook runs when the process attaches the module and whose exit hook runs when it detaches it
// (DllMain on Windows; load-time constructor and unload destructor on Linux).

struct AFX_MSGMAP {
  const AFX_MSGMAP* pBaseMap;
  const void* lpEntries;
};

class CWinApp {
 public:
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual const AFX_MSGMAP* GetMessageMap() const;
  // Start hook: TRUE accepts the attachment, FALSE refuses it (base: TRUE).
  virtual BOOL InitInstance();
  // Exit hook: the module's exit code (base: 0).
  virtual int ExitInstance();

  LPCSTR m_pszAppName;
  HINSTANCE m_hInstance;  // the module's own instance handle, set at attachment

  static const AFX_MSGMAP messageMap;
};

// The module's application object, or null before it is constructed / after it is destroyed.
CWinApp* AfxGetApp();

// Defines the message map of a class derived from CWinApp as an empty map chained to its base's.
#define QM_EMPTY_MESSAGE_MAP(theClass, baseClass)                    \
  const AFX_MSGMAP* theClass::GetMessageMap() const {                \
    static const AFX_MSGMAP map = {&baseClass::messageMap, nullptr}; \
    return &map;                                                     \
  }
