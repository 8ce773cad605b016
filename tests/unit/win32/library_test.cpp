// Library loading and process calls: LoadLibraryA paths, GetProcAddress, FreeLibrary,
// GetModuleFileNameA, GetCurrentDirectoryA, GetLastError, Sleep, GetActiveWindow.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "module/win32/win32.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const std::string kFixture = "win32_fixture_library.dll";
#else
const std::string kFixture = "win32_fixture_library.so";
#endif

using AnswerFn = int (*)();

// The fixture library copied into a fresh folder (so that each test loads its own file).
struct FixtureCopy {
  qmtest::TempDir dir;
  std::string path;
  explicit FixtureCopy(const std::string& name = kFixture) : path(dir.File(name)) {
    fs::copy_file(qmtest::PathJoin(qmtest::BinDir(), kFixture), path);
  }
};

std::string WithBackslashes(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

int CallAnswer(HMODULE lib) {
  FARPROC p = GetProcAddress(lib, "QmFixtureAnswer");
  if (p == nullptr) return -1;
  return reinterpret_cast<AnswerFn>(reinterpret_cast<void*>(p))();
}

// The module forms folder + "\QMCAMSDK_X64.dll" from the registry: separators of either kind, and
// doubled ones, must reach the same file.
TEST(Library, LoadsByFullPathWithEitherSeparatorAndDoubledSeparators) {
  FixtureCopy copy;
  const std::string folder = copy.dir.path();
  const std::vector<std::string> paths = {
      copy.path,
      WithBackslashes(folder) + "\\" + kFixture,
      WithBackslashes(folder) + "\\\\" + kFixture,  // a folder that ended in a backslash
      folder + "/\\" + kFixture,
  };
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    HMODULE lib = LoadLibraryA(p.c_str());
    ASSERT_NE(lib, nullptr) << GetLastError();
    EXPECT_EQ(CallAnswer(lib), 42);
    EXPECT_TRUE(FreeLibrary(lib));
  }
}

struct FailCase {
  const char* what;
  std::string path;
  DWORD error;
};

TEST(Library, LoadFailuresGiveNullAndAReason) {
  qmtest::TempDir dir;
  std::string text = dir.File("not_a_library.dll");
  std::ofstream(text, std::ios::binary) << "this is text, not a library\n";
  const std::vector<FailCase> cases = {
      {"missing file", dir.File("QMCAMSDK_X64.dll"), ERROR_MOD_NOT_FOUND},
      {"missing folder", dir.File("none") + "\\QMCAMSDK_X64.dll", ERROR_MOD_NOT_FOUND},
      {"not a library", text, ERROR_BAD_EXE_FORMAT},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Library, GetProcAddressFindsExportsAndReportsMissingOnes) {
  FixtureCopy copy;
  HMODULE lib = LoadLibraryA(copy.path.c_str());
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(GetProcAddress(lib, "QmFixtureAnswer"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(lib, "CameraSdkInit"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(lib, "qmfixtureanswer"), nullptr) << "export names are case-sensitive";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(lib));
}

TEST(Library, ModuleFileNameNamesTheProgramAndLoadedLibraries) {
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(buf).size(), n);
  EXPECT_EQ(fs::path(buf).parent_path(), fs::path(qmtest::BinDir()));

  FixtureCopy copy;
  HMODULE lib = LoadLibraryA(WithBackslashes(copy.path).c_str());
  ASSERT_NE(lib, nullptr);
  n = GetModuleFileNameA(lib, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_TRUE(fs::equivalent(fs::path(buf), fs::path(copy.path))) << buf;
  FreeLibrary(lib);
}

// Too small a buffer: the name cut to fit, the buffer's size returned. The emulation terminates it,
// as current Windows does (Wine and older systems do not).
TEST(Library, ModuleFileNameInTooSmallABufferIsCut) {
  char full[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, full, sizeof full);
  ASSERT_GT(n, 4u);
  char small[5] = {'#', '#', '#', '#', '#'};
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
#if defined(_WIN32)
  EXPECT_EQ(std::string(small, 4), std::string(full, 4));
#else
  EXPECT_EQ(std::string(small, 3), std::string(full, 3));
  EXPECT_EQ(small[3], '\0');
#endif
  EXPECT_EQ(small[4], '#');
}

TEST(Library, CurrentDirectoryAnswersAsWindows) {
  char buf[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(buf).size(), n);
  EXPECT_TRUE(fs::equivalent(fs::path(buf), fs::current_path()));
  // Too small: nothing written, the size needed with its terminator returned.
  char small[3] = {'#', '#', '#'};
  EXPECT_EQ(GetCurrentDirectoryA(2, small), n + 1);
  EXPECT_EQ(small[2], '#');
}

TEST(Library, TheLastErrorBelongsToEachThread) {
  SetLastError(0);
  DWORD inThread = 0;
  std::thread([&] {
    LoadLibraryA("no such folder\\QMCAMSDK_X64.dll");
    inThread = GetLastError();
  }).join();
  EXPECT_EQ(inThread, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(Library, SleepWaitsAtLeastItsTimeAndThereIsNoActiveWindow) {
  auto start = std::chrono::steady_clock::now();
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  Sleep(0);
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

#if !defined(_WIN32)

// The Linux emulation opens exactly the path named: a bare file name is looked for in the current
// folder only, never in the system's library path.
TEST(Library, ABareNameMeansTheFileInTheCurrentFolder) {
  FixtureCopy copy;
  fs::path before = fs::current_path();
  qmtest::TempDir empty;
  fs::current_path(empty.path());
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(kFixture.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA("libc.so.6"), nullptr) << "no search of the system's libraries";
  fs::current_path(copy.dir.path());
  HMODULE lib = LoadLibraryA(kFixture.c_str());
  fs::current_path(before);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(CallAnswer(lib), 42);
  FreeLibrary(lib);
}

TEST(Library, LinuxFailuresOfFoldersAndHandles) {
  qmtest::TempDir dir;
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(dir.path().c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "a folder";
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1234));
  EXPECT_FALSE(FreeLibrary(bogus));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetProcAddress(bogus, "QmFixtureAnswer"), nullptr);
  char buf[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(bogus, buf, MAX_PATH), 0u);
  // A library freed as often as it was loaded is no longer a valid handle.
  FixtureCopy copy;
  HMODULE lib = LoadLibraryA(copy.path.c_str());
  ASSERT_NE(lib, nullptr);
  HMODULE again = LoadLibraryA(copy.path.c_str());
  EXPECT_EQ(again, lib);
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(CallAnswer(lib), 42) << "one reference is left";
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_FALSE(FreeLibrary(lib));
}

// Loading the program's own file gives the program, as on Windows.
TEST(Library, LoadingTheProgramsOwnFileGivesTheProgram) {
  char self[MAX_PATH * 4];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  HMODULE prog = LoadLibraryA(self);
  ASSERT_NE(prog, nullptr);
  char again[MAX_PATH * 4];
  ASSERT_GT(GetModuleFileNameA(prog, again, sizeof again), 0u);
  EXPECT_STREQ(again, self);
  EXPECT_TRUE(FreeLibrary(prog));
}

#endif

}  // namespace
