// The Linux registry file behind the registry calls: key creation keeps every byte, refuses files it
// does not understand, and leaves the file as it was when writing fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/registry_file.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

namespace {

const std::string kHead = "Windows Registry Editor Version 5.00\r\n";
const std::string kSettings = "Software\\Quelmar\\Settings";

LONG Create(const std::string& key, HKEY* out = nullptr, DWORD* disposition = nullptr) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h, disposition);
  if (out) {
    *out = h;
  } else if (h) {
    RegCloseKey(h);
  }
  return rc;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

struct PreserveCase {
  const char* what;
  std::string original;
  std::string appended;
};

// Creation appends the new section in the file's own line ending; the old bytes stay as they were.
TEST(RegistryFile, CreatingAKeyKeepsEveryByteOfTheFile) {
  const std::string section = "[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings]";
  const std::vector<PreserveCase> cases = {
      {"regedit export with comments and values",
       kHead + "\r\n; exported\r\n[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\r\n\"Company\"=\"Quelmar\"\r\n"
               "\"Blob\"=hex:01,02,\\\r\n  03\r\n\"N\"=dword:00000001\r\n",
       "\r\n" + section + "\r\n"},
      {"LF file without a final line end",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\n"
       "\"Company\"=\"Quelmar\"",
       "\n\n" + section + "\n"},
      {"byte order mark and odd spacing",
       "\xEF\xBB\xBF" + kHead + "  [HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]  \r\n\t\"Company\" = \"Quelmar\"\r\n",
       "\r\n" + section + "\r\n"},
      {"removal lines kept as written",
       kHead + "[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\r\n\"Company\"=\"Quelmar\"\r\n\"Old\"=-\r\n"
               "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n",
       "\r\n" + section + "\r\n"},
  };
  for (const PreserveCase& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::TestRegistry reg;
    reg.WriteFileText(c.original);
    DWORD disposition = 0;
    ASSERT_EQ(Create(kSettings, nullptr, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(reg.FileText(), c.original + c.appended);
    EXPECT_EQ(reg.Value(qmtest::kCompanyKey, "Company"), std::string("Quelmar"));
    EXPECT_TRUE(reg.KeyExists(kSettings));
    // A second creation finds the key and writes nothing.
    ASSERT_EQ(Create(kSettings, nullptr, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(reg.FileText(), c.original + c.appended);
  }
}

// A file with a fault is read up to the fault, and never rewritten: what lies after the fault would be lost
// to a reader, and the file may hold more than the parser understood.
TEST(RegistryFile, AMalformedFileIsReadUpToTheFaultAndNeverRewritten) {
  qmtest::TestRegistry reg;
  const std::string text = kHead + "[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\r\n\"Company\"=\"Quelmar\"\r\n"
                                   "\"Broken\"=\"no end\r\n[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings_X64]\r\n";
  reg.WriteFileText(text);
  EXPECT_EQ(reg.Value(qmtest::kCompanyKey, "Company"), std::string("Quelmar"));
  EXPECT_FALSE(reg.KeyExists("Software\\Quelmar\\Settings_X64"));
  HKEY h = reinterpret_cast<HKEY>(0x1);
  EXPECT_EQ(Create(kSettings, &h), ERROR_BADDB);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(reg.FileText(), text);
  EXPECT_FALSE(reg.KeyExists(kSettings));
}

TEST(RegistryFile, AMissingOrEmptyFileGetsTheHeaderAndTheKey) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty file" : "missing file");
    qmtest::TempDir dir;
    std::string file = dir.File("registry.reg");
    if (empty) std::ofstream(file, std::ios::binary).flush();
    qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Create(kSettings), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(file), kHead + "\r\n[HKEY_LOCAL_MACHINE\\" + kSettings + "]\r\n");
  }
}

// The folder refuses new files: /proc/self/fd holds the registry (a memory file) but no file can be
// made beside it, whoever runs the test.
TEST(RegistryFile, AFolderThatRefusesNewFilesLeavesTheKeyNotCreated) {
  const std::string text = kHead + "[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\r\n\"Company\"=\"Quelmar\"\r\n";
  int fd = memfd_create("registry", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::string file = "/proc/self/fd/" + std::to_string(fd);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
  HKEY h = reinterpret_cast<HKEY>(0x1);
  EXPECT_NE(Create(kSettings, &h), ERROR_SUCCESS);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ReadFile(file), text);
  HKEY company = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, qmtest::kCompanyKey, 0, KEY_READ, &company), ERROR_SUCCESS);
  RegCloseKey(company);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  close(fd);
}

// Writing stops half-way (the process may write no file bytes): the old file stays whole and the
// temporary file is removed.
TEST(RegistryFile, AWriteThatFailsLeavesTheFileWholeAndNoTemporaryFile) {
  qmtest::TestRegistry reg;
  reg.SetCompany();
  const std::string before = reg.FileText();
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  HKEY h = reinterpret_cast<HKEY>(0x1);
  LONG rc = Create(kSettings, &h);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(rc, ERROR_WRITE_FAULT);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(reg.FileText(), before);
  EXPECT_FALSE(reg.KeyExists(kSettings));
  std::string folder = std::filesystem::path(reg.FilePath()).parent_path().string();
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"registry.reg"});
}

TEST(RegistryFile, RewritingKeepsTheFileModeAndFollowsALink) {
  qmtest::TestRegistry reg;
  reg.SetCompany();
  ASSERT_EQ(chmod(reg.FilePath().c_str(), 0640), 0);
  qmtest::TempDir other;
  std::string link = other.File("link.reg");
  ASSERT_EQ(symlink(reg.FilePath().c_str(), link.c_str()), 0);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", link);
  ASSERT_EQ(Create(kSettings), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(reg.FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(reg.KeyExists(kSettings));
}

// Several threads creating keys at once: each key ends up in the file, which stays well formed.
TEST(RegistryFile, ConcurrentCreationsAllLand) {
  qmtest::TestRegistry reg;
  reg.SetCompany();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<LONG> results(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &results] { results[i] = Create("Software\\Quelmar\\Key" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  win32::registry::ParseResult parsed = win32::registry::Parse(reg.FileText());
  EXPECT_TRUE(parsed.well_formed);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], ERROR_SUCCESS);
    EXPECT_TRUE(reg.KeyExists("Software\\Quelmar\\Key" + std::to_string(i))) << i;
  }
  EXPECT_EQ(reg.Value(qmtest::kCompanyKey, "Company"), std::string("Quelmar"));
}

// An opened key answers from what the file held when it was opened.
TEST(RegistryFile, AnOpenedKeyKeepsTheValuesItWasOpenedWith) {
  qmtest::TestRegistry reg;
  reg.SetLanguage("Chinese");
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
  reg.SetLanguage("TradChinese");
  char buf[32];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(h, "Language", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "Chinese");
  RegCloseKey(h);
  EXPECT_EQ(reg.Value(kSettings, "Language"), std::string("TradChinese"));
}

struct BadCallCase {
  const char* what;
  LONG expected;
  LONG (*call)(HKEY valid);
};

// Bad arguments get an error and change nothing.
TEST(RegistryFile, BadArgumentsAreRefused) {
  qmtest::TestRegistry reg;
  reg.SetLanguage("Chinese");
  const std::string before = reg.FileText();
  const std::vector<BadCallCase> cases = {
      {"no result pointer (open)", ERROR_INVALID_PARAMETER,
       [](HKEY) { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, nullptr); }},
      {"no result pointer (create)", ERROR_INVALID_PARAMETER,
       [](HKEY) { return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }},
      {"leading backslash", ERROR_BAD_PATHNAME,
       [](HKEY) {
         HKEY h;
         return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software", 0, KEY_READ, &h);
       }},
      {"empty component", ERROR_BAD_PATHNAME,
       [](HKEY) {
         HKEY h;
         return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\\\X", 0, nullptr, 0, 0, nullptr, &h, nullptr);
       }},
      // One trailing separator is dropped; a second one would leave an empty last component, whose
      // section line the file's own parser refuses, so that no later key could be created.
      {"two trailing backslashes", ERROR_BAD_PATHNAME,
       [](HKEY) {
         HKEY h = nullptr;
         return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X\\\\", 0, nullptr, 0, 0, nullptr, &h, nullptr);
       }},
      {"line break in a name", ERROR_BAD_PATHNAME,
       [](HKEY) {
         HKEY h;
         return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X\n[HKEY_LOCAL_MACHINE\\Y]", 0, nullptr, 0, 0, nullptr,
                                &h, nullptr);
       }},
      {"unknown parent handle", ERROR_INVALID_HANDLE,
       [](HKEY) {
         HKEY h;
         return RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "Software", 0, KEY_READ, &h);
       }},
      {"data without a size", ERROR_INVALID_PARAMETER,
       [](HKEY k) {
         BYTE b[4];
         return RegQueryValueExA(k, "Language", nullptr, nullptr, b, nullptr);
       }},
      {"reserved pointer set", ERROR_INVALID_PARAMETER,
       [](HKEY k) {
         DWORD r = 0, size = 0;
         return RegQueryValueExA(k, "Language", &r, nullptr, nullptr, &size);
       }},
      {"query on an unknown handle", ERROR_INVALID_HANDLE,
       [](HKEY) {
         DWORD size = 0;
         return RegQueryValueExA(reinterpret_cast<HKEY>(0x1234), "Language", nullptr, nullptr, nullptr, &size);
       }},
      {"close of an unknown handle", ERROR_INVALID_HANDLE, [](HKEY) { return RegCloseKey(reinterpret_cast<HKEY>(0x1234)); }},
  };
  HKEY valid = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, KEY_READ, &valid), ERROR_SUCCESS);
  for (const BadCallCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(valid), c.expected);
  }
  EXPECT_EQ(RegCloseKey(valid), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(valid), ERROR_INVALID_HANDLE) << "a closed handle";
  EXPECT_EQ(reg.FileText(), before);
}

TEST(RegistryFile, TheFileNamedByTheEnvironmentIsRead) {
  qmtest::TempDir dir;
  std::string file = dir.File("elsewhere.reg");
  std::ofstream(file, std::ios::binary) << kHead << "[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n";
  HKEY h = nullptr;
  {
    qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
  }
  qmtest::TestRegistry reg;  // another file
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

}  // namespace
