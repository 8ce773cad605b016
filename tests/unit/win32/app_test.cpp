// The application object and the module entry: start and exit hooks at attach and detach, a refused
// start, and the pin that keeps a module loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "module/win32/win32.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace fs = std::filesystem;

namespace {

// ---- The application object itself ---------------------------------------------------------------

class DerivedApp : public CWinApp {
 public:
  const AFX_MSGMAP* GetMessageMap() const override;
};
QM_EMPTY_MESSAGE_MAP(DerivedApp, CWinApp)

TEST(AppObject, TheFirstObjectIsTheAppUntilItIsDestroyed) {
  ASSERT_EQ(AfxGetApp(), nullptr) << "this program has no global application object";
  {
    CWinApp first("first");
    EXPECT_EQ(AfxGetApp(), &first);
    EXPECT_STREQ(first.m_pszAppName, "first");
    EXPECT_EQ(first.m_hInstance, nullptr);
    {
      DerivedApp second;
      EXPECT_EQ(AfxGetApp(), &first) << "a later object does not replace the first";
      EXPECT_EQ(second.m_pszAppName, nullptr);
    }
    EXPECT_EQ(AfxGetApp(), &first);
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(AppObject, BaseHooksAcceptAndExitWithZeroAndMapsChain) {
  DerivedApp app;
  EXPECT_TRUE(app.CWinApp::InitInstance());
  EXPECT_EQ(app.CWinApp::ExitInstance(), 0);
  const AFX_MSGMAP* map = app.GetMessageMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->pBaseMap, &CWinApp::messageMap);
  EXPECT_EQ(map->lpEntries, nullptr);
  EXPECT_EQ(app.CWinApp::GetMessageMap(), &CWinApp::messageMap);
  EXPECT_EQ(CWinApp::messageMap.pBaseMap, nullptr);
}

// ---- Module entry, through a fixture module -------------------------------------------------------

#if defined(_WIN32)
const std::string kModule = "win32_fixture_module.dll";
#else
const std::string kModule = "win32_fixture_module.so";
#endif

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsLoaded(const std::string& path) {
#if defined(_WIN32)
  return GetModuleHandleA(path.c_str()) != nullptr;
#else
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
#endif
}

using StartedFn = int (*)();

int Started(HMODULE lib) {
  FARPROC p = GetProcAddress(lib, "QmFixtureStarted");
  return p ? reinterpret_cast<StartedFn>(reinterpret_cast<void*>(p))() : -1;
}

// A fresh copy of the fixture module under a new name (a pinned module stays for the process), and
// its hook log.
class ModuleEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    path_ = dir_.File("fixture_module_" + std::to_string(counter++) + kModule.substr(kModule.find('.')));
    fs::copy_file(qmtest::PathJoin(qmtest::BinDir(), kModule), path_);
  }

  bool InitNamesTheModule(const std::string& line) const {
    if (line.rfind("init ", 0) != 0) return false;
    std::error_code ec;
    return fs::equivalent(fs::path(line.substr(5)), fs::path(path_), ec);
  }

  qmtest::TempDir dir_;
  std::string path_;
  std::string log_ = dir_.File("hooks.log");
  qmtest::ScopedEnv logEnv_{"QM_FIXTURE_LOG", log_};
};

TEST_F(ModuleEntry, LoadRunsTheStartHookAndUnloadTheExitHook) {
  qmtest::ScopedEnv start("QM_FIXTURE_START", std::nullopt);
  qmtest::ScopedEnv pin("QM_FIXTURE_PIN", std::nullopt);
  HMODULE lib = LoadLibraryA(path_.c_str());
  ASSERT_NE(lib, nullptr) << GetLastError();
  std::vector<std::string> lines = ReadLines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(InitNamesTheModule(lines[0])) << "the start hook sees its own instance handle: " << lines[0];
  EXPECT_EQ(Started(lib), 1);
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{lines[0], "exit", "destroyed"}))
      << "the exit hook runs before the object is destroyed";
  EXPECT_FALSE(IsLoaded(path_));
}

// A refused start: the exit hook runs once, and the load fails where the loader allows it.
TEST_F(ModuleEntry, ARefusedStartRunsTheExitHookOnce) {
  qmtest::ScopedEnv start("QM_FIXTURE_START", "fail");
  HMODULE lib = LoadLibraryA(path_.c_str());
#if defined(_WIN32)
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  std::vector<std::string> lines = ReadLines(log_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(InitNamesTheModule(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "exit");
  EXPECT_EQ(lines[2], "destroyed");
#else
  // A Linux load cannot be refused: the module stays loaded but not started.
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(Started(lib), 0);
  std::vector<std::string> lines = ReadLines(log_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(InitNamesTheModule(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "exit");
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{lines[0], "exit", "destroyed"})) << "no second exit";
#endif
  EXPECT_FALSE(IsLoaded(path_));
}

// The module's own file name loaded again and never released: the host's release leaves it loaded
// and started, and the exit hook does not run.
TEST_F(ModuleEntry, APinnedModuleOutlivesItsRelease) {
  qmtest::ScopedEnv pin("QM_FIXTURE_PIN", "1");
  HMODULE lib = LoadLibraryA(path_.c_str());
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_TRUE(IsLoaded(path_));
  std::vector<std::string> lines = ReadLines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(InitNamesTheModule(lines[0])) << lines[0];
  // Loading it again finds the same, started module and runs no second start.
  HMODULE again = LoadLibraryA(path_.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Started(again), 1);
  EXPECT_EQ(ReadLines(log_).size(), 1u);
  FreeLibrary(again);
}

// The pinned module's exit hook runs when the process ends. Where the death test runs this test
// again in a new process (Windows), the child finds the parent's folder in the environment.
TEST(ModuleExit, APinnedModuleExitsWithTheProcess) {
  std::optional<qmtest::TempDir> own;
  const char* inherited = std::getenv("QM_TEST_PIN_FOLDER");
  std::string folder = inherited ? std::string(inherited) : own.emplace().path();
  qmtest::ScopedEnv folderEnv("QM_TEST_PIN_FOLDER", folder);
  std::string path = qmtest::PathJoin(folder, "pinned_module" + kModule.substr(kModule.find('.')));
  std::string log = qmtest::PathJoin(folder, "hooks.log");
  if (!fs::exists(path)) fs::copy_file(qmtest::PathJoin(qmtest::BinDir(), kModule), path);
  qmtest::ScopedEnv logEnv("QM_FIXTURE_LOG", log);
  qmtest::ScopedEnv pin("QM_FIXTURE_PIN", "1");
  EXPECT_EXIT(
      {
        HMODULE lib = LoadLibraryA(path.c_str());
        if (lib == nullptr) std::exit(3);
        FreeLibrary(lib);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("init ", 0), 0u) << lines[0];
  EXPECT_TRUE(fs::equivalent(fs::path(lines[0].substr(5)), fs::path(path))) << lines[0];
  EXPECT_EQ(lines[1], "exit");
  EXPECT_EQ(lines[2], "destroyed");
}

// Without its own file name the module cannot pin itself: the release detaches it.
TEST_F(ModuleEntry, WithoutItsFileNameTheModuleIsNotPinned) {
  qmtest::ScopedEnv pin("QM_FIXTURE_PIN", "1");
  qmtest::ScopedEnv noName("QM_FIXTURE_NO_FILE_NAME", "1");
  HMODULE lib = LoadLibraryA(path_.c_str());
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(Started(lib), 1);
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(ReadLines(log_), (std::vector<std::string>{"init ?", "exit", "destroyed"}));
  EXPECT_FALSE(IsLoaded(path_));
}

}  // namespace
