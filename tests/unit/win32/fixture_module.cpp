// A module with an application object and the platform's attach/detach entry, for the hook tests.
//
// Its behaviour comes from the environment at load time:
//   QM_FIXTURE_LOG    file to which each hook appends one line ("init <own file name>", "exit", "destroyed")
//   QM_FIXTURE_START  "fail": the start hook refuses
//   QM_FIXTURE_PIN    "1": the start hook pins the module as the camera module does (own file name,
//                     then a load of that file whose handle is never released)
//   QM_FIXTURE_NO_FILE_NAME  "1": the start hook finds no file name of its own, as when the call fails
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module/win32/win32.h"

#if defined(_WIN32)
#define QM_FIXTURE_EXPORT __declspec(dllexport)
#else
#define QM_FIXTURE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

int g_started = 0;
char g_logPath[4096];  // read once at load: a pinned copy keeps logging to its own test's file

void Log(const std::string& line) {
  if (g_logPath[0] == '\0') return;
  if (std::FILE* f = std::fopen(g_logPath, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

class FixtureApp : public CWinApp {
 public:
  FixtureApp() : CWinApp(nullptr) {
    const char* path = std::getenv("QM_FIXTURE_LOG");
    std::snprintf(g_logPath, sizeof g_logPath, "%s", path ? path : "");
  }
  ~FixtureApp() override { Log("destroyed"); }
  const AFX_MSGMAP* GetMessageMap() const override;

  BOOL InitInstance() override {
    char name[MAX_PATH + 12] = {};
    DWORD len = EnvIs("QM_FIXTURE_NO_FILE_NAME", "1") ? 0 : GetModuleFileNameA(m_hInstance, name, MAX_PATH);
    Log(std::string("init ") + (len != 0 ? name : "?"));
    if (EnvIs("QM_FIXTURE_START", "fail")) return FALSE;
    g_started = 1;
    if (EnvIs("QM_FIXTURE_PIN", "1") && len != 0) LoadLibraryA(name);
    return CWinApp::InitInstance();
  }

  int ExitInstance() override {
    Log("exit");
    g_started = 0;
    return CWinApp::ExitInstance();
  }
};

QM_EMPTY_MESSAGE_MAP(FixtureApp, CWinApp)

FixtureApp theApp;

}  // namespace

extern "C" QM_FIXTURE_EXPORT int QmFixtureStarted() { return g_started; }
