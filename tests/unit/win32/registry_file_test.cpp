// The Linux registry file behind the registry calls: key creation keeps every byte, refuses files it
// does not understand, and leaves the file as it was when writing fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "module/win32/registry_file.h"
#include "module/win32/win32.h"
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
       "\xEF\xBB\xBF" + kHead +
           "  [HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]  \r\n\t\"Company\" = \"Quelmar\"\r\n",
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

// A file with a fault anywhere is read as empty, and never rewritten: what a reader saw would depend
// on where the fault lies, and the file may hold more than the parser understood.
TEST(RegistryFile, AMalformedFileIsReadAsEmptyAndNeverRewritten) {
  qmtest::TestRegistry reg;
  const std::string text = kHead +
                           "[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\r\n\"Company\"=\"Quelmar\"\r\n"
                           "\"Broken\"=\"no end\r\n[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings_X64]\r\n";
  reg.WriteFileText(text);
  EXPECT_EQ(reg.Value(qmtest::kCompanyKey, "Company"), std::nullopt);
  EXPECT_FALSE(reg.KeyExists(qmtest::kCompanyKey));
  EXPECT_FALSE(reg.KeyExists("Software\\Quelmar\\Settings_X64"));
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS) << "as a missing file";
  RegCloseKey(root);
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
    EXPECT_EQ(ReadFile(file), std::string(kHead).append("\r\n[HKEY_LOCAL_MACHINE\\").append(kSettings).append("]\r\n"));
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
  struct sigaction ignore {
  }, old{};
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
  threads.reserve(kThreads);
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
       [](HKEY) {
         return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, 0, nullptr, nullptr, nullptr);
       }},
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
      {"close of an unknown handle", ERROR_INVALID_HANDLE,
       [](HKEY) { return RegCloseKey(reinterpret_cast<HKEY>(0x1234)); }},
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

// ---- What each kind of registry file answers, and what is left of it ------------------------------

std::string DataFile(const std::string& name) { return ReadFile(std::string(QM_TEST_DATA_DIR) + "/registry/" + name); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

enum class Reads { kValues, kAsMissing, kRefused };

struct FileCase {
  const char* what;
  // Makes the registry in the folder and returns the path QM_REGISTRY_FILE names; sets `real` to the
  // file whose bytes, owner and mode are checked afterwards.
  std::function<std::string(const std::string& dir, std::string& real)> arrange;
  Reads reads;
  bool created;    // the missing settings key is added
  mode_t mode;     // of the real file afterwards (permission bits)
  bool needsRoot;  // the case can only be made by root
};

std::string InstalledCopy(const std::string& path, mode_t mode, const std::string& data = "installed.reg") {
  WriteBytes(path, DataFile(data));
  chmod(path.c_str(), mode);
  return path;
}

std::vector<FileCase> FileCases() {
  constexpr off_t kLimit = off_t{16} << 20;
  auto padded = [](off_t size) {
    std::string text = DataFile("installed.reg") + ";";
    text.append(static_cast<size_t>(size) - text.size() - 2, 'x');
    return text + "\r\n";
  };
  return {
      {"mode 0444 file in a writable folder",
       [](const std::string& dir, std::string& real) { return real = InstalledCopy(dir + "/registry.reg", 0444); },
       Reads::kValues, false, 0444, false},
      {"file in a read-only folder",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/ro").c_str(), 0755);
         real = InstalledCopy(dir + "/ro/registry.reg", 0644);
         chmod((dir + "/ro").c_str(), 0555);
         return real;
       },
       Reads::kValues, false, 0644, false},
      // Only files and folders of the writer or of root, that nobody else may write, are rewritten.
      {"file of another owner, left as it is even by root",
       [](const std::string& dir, std::string& real) {
         real = InstalledCopy(dir + "/registry.reg", 0640);
         EXPECT_EQ(chown(real.c_str(), 12345, 12346), 0);
         return real;
       },
       Reads::kValues, false, 0640, true},
      {"file of root with another group, rewritten by root with its group",
       [](const std::string& dir, std::string& real) {
         real = InstalledCopy(dir + "/registry.reg", 0640);
         EXPECT_EQ(chown(real.c_str(), 0, 12346), 0);
         return real;
       },
       Reads::kValues, true, 0640, true},
      {"folder of another owner, left as it is even by root",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/user").c_str(), 0755);
         EXPECT_EQ(chown((dir + "/user").c_str(), 12345, 12345), 0);
         return real = InstalledCopy(dir + "/user/registry.reg", 0644);
       },
       Reads::kValues, false, 0644, true},
      {"folder its group may write",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/group").c_str(), 0755);
         chmod((dir + "/group").c_str(), 0775);
         return real = InstalledCopy(dir + "/group/registry.reg", 0644);
       },
       Reads::kValues, false, 0644, false},
      {"folder anyone may write, sticky",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/all").c_str(), 0755);
         chmod((dir + "/all").c_str(), 01777);
         return real = InstalledCopy(dir + "/all/registry.reg", 0644);
       },
       Reads::kValues, false, 0644, false},
      {"file its group may write",
       [](const std::string& dir, std::string& real) { return real = InstalledCopy(dir + "/registry.reg", 0664); },
       Reads::kValues, false, 0664, false},
      {"file anyone may write",
       [](const std::string& dir, std::string& real) { return real = InstalledCopy(dir + "/registry.reg", 0646); },
       Reads::kValues, false, 0646, false},
      {"missing file in a folder anyone may write",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/all").c_str(), 0755);
         chmod((dir + "/all").c_str(), 0777);
         return real = dir + "/all/registry.reg";
       },
       Reads::kAsMissing, false, 0, false},
      {"symbolic link to the file",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/real").c_str(), 0755);
         real = InstalledCopy(dir + "/real/registry.reg", 0640);
         EXPECT_EQ(symlink(real.c_str(), (dir + "/link.reg").c_str()), 0);
         return dir + "/link.reg";
       },
       Reads::kValues, true, 0640, false},
      {"file with a second hard link",
       [](const std::string& dir, std::string& real) {
         real = InstalledCopy(dir + "/registry.reg", 0644);
         EXPECT_EQ(link(real.c_str(), (dir + "/other-name.reg").c_str()), 0);
         return real;
       },
       Reads::kValues, false, 0644, false},
      {"malformed line before SdkPath",
       [](const std::string& dir, std::string& real) {
         return real = InstalledCopy(dir + "/registry.reg", 0644, "malformed-before-sdk-path.reg");
       },
       Reads::kAsMissing, false, 0644, false},
      {"malformed line after SdkPath",
       [](const std::string& dir, std::string& real) {
         return real = InstalledCopy(dir + "/registry.reg", 0644, "malformed-after-sdk-path.reg");
       },
       Reads::kAsMissing, false, 0644, false},
      {"UTF-16LE export with a byte order mark",
       [](const std::string& dir, std::string& real) {
         return real = InstalledCopy(dir + "/registry.reg", 0640, "utf16le-export.reg");
       },
       Reads::kValues, true, 0640, false},
      {"REGEDIT4 file",
       [](const std::string& dir, std::string& real) {
         return real = InstalledCopy(dir + "/registry.reg", 0644, "regedit4.reg");
       },
       Reads::kValues, true, 0644, false},
      {"file with room for the key below 16 MiB",
       [padded](const std::string& dir, std::string& real) {
         WriteBytes(real = dir + "/registry.reg", padded(kLimit - 200));
         return real;
       },
       Reads::kValues, true, 0644, false},
      {"file of exactly 16 MiB: read, but the key would take it past the limit",
       [padded](const std::string& dir, std::string& real) {
         WriteBytes(real = dir + "/registry.reg", padded(kLimit));
         return real;
       },
       Reads::kValues, false, 0644, false},
      {"file one byte over 16 MiB",
       [padded](const std::string& dir, std::string& real) {
         WriteBytes(real = dir + "/registry.reg", padded(kLimit + 1));
         return real;
       },
       Reads::kRefused, false, 0644, false},
      {"FIFO without a writer",
       [](const std::string& dir, std::string& real) {
         EXPECT_EQ(mkfifo((dir + "/registry.reg").c_str(), 0644), 0);
         return real = dir + "/registry.reg";
       },
       Reads::kRefused, false, 0644, false},
      {"folder",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/registry.reg").c_str(), 0755);
         return real = dir + "/registry.reg";
       },
       Reads::kRefused, false, 0755, false},
      {"/dev/zero", [](const std::string&, std::string& real) { return real = "/dev/zero"; }, Reads::kRefused, false,
       0666, false},
      {"missing file", [](const std::string& dir, std::string& real) { return real = dir + "/registry.reg"; },
       Reads::kAsMissing, true, 0644, false},
      {"symbolic link to nothing",
       [](const std::string& dir, std::string& real) {
         real = dir + "/nothing.reg";
         EXPECT_EQ(symlink(real.c_str(), (dir + "/link.reg").c_str()), 0);
         return dir + "/link.reg";
       },
       Reads::kAsMissing, false, 0, false},
  };
}

// Reads the company's key and the SDK folder, then creates the missing settings key; checks what the
// reads answered, the file's bytes (unchanged, or the original followed by the new section in the
// file's own encoding), its type, owner and mode.
void CheckFileCase(const FileCase& c) {
  qmtest::TempDir dir;
  std::string real;
  const std::string named = c.arrange(dir.path(), real);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", named);
  struct stat before {};
  const bool existed = lstat(real.c_str(), &before) == 0;
  const bool regular = existed && S_ISREG(before.st_mode);
  const std::string bytes = regular ? ReadFile(real) : std::string();

  HKEY company = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, qmtest::kCompanyKey, 0, KEY_READ, &company);
  switch (c.reads) {
    case Reads::kValues: {
      ASSERT_EQ(opened, ERROR_SUCCESS);
      char buf[64] = {};
      DWORD size = sizeof buf;
      EXPECT_EQ(RegQueryValueExA(company, "Company", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
                ERROR_SUCCESS);
      EXPECT_STREQ(buf, "Quelmar");
      RegCloseKey(company);
      break;
    }
    case Reads::kAsMissing:
      EXPECT_EQ(opened, ERROR_FILE_NOT_FOUND);
      break;
    case Reads::kRefused:
      EXPECT_NE(opened, ERROR_SUCCESS);
      EXPECT_NE(opened, ERROR_FILE_NOT_FOUND);
      break;
  }

  HKEY h = reinterpret_cast<HKEY>(0x1);
  DWORD disposition = 0;
  const LONG rc = Create(kSettings, &h, &disposition);
  struct stat after {};
  const bool exists = lstat(real.c_str(), &after) == 0;
  if (c.created) {
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(h);
    std::string expected;
    const win32::registry::ParseResult parsed = win32::registry::Parse(bytes);
    ASSERT_TRUE(win32::registry::AppendKeyToFile(bytes, parsed, "HKEY_LOCAL_MACHINE\\" + kSettings, &expected));
    EXPECT_EQ(ReadFile(real), expected) << "the original bytes, then the new section";
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, KEY_READ, &again), ERROR_SUCCESS);
    RegCloseKey(again);
  } else {
    EXPECT_NE(rc, ERROR_SUCCESS);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(exists, existed);
    if (regular) {
      EXPECT_EQ(ReadFile(real), bytes) << "unchanged byte for byte";
    }
  }
  if (exists) {
    if (existed) {
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "still the same kind of file";
      EXPECT_EQ(after.st_uid, before.st_uid) << "owner kept";
      EXPECT_EQ(after.st_gid, before.st_gid) << "group kept";
      EXPECT_EQ(after.st_nlink, before.st_nlink) << "links kept";
    }
    EXPECT_EQ(after.st_mode & 07777, c.mode);
  }
  struct stat link {};
  if (named != real && lstat(named.c_str(), &link) == 0) {
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
  }
}

TEST(RegistryFile, EachKindOfFileAnswersAndIsKeptAsItShould) {
  for (const FileCase& c : FileCases()) {
    if (c.needsRoot) continue;
    SCOPED_TRACE(c.what);
    CheckFileCase(c);
  }
}

// Owners other than the caller's can only be made by root (the machine's tests run as root): a file
// or folder of another user is left as it is, a file of root keeps its group when root adds a key.
TEST(RegistryFile, AFileOfAnotherOwnerKeepsItsOwnerWhenRootAddsAKey) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the registry file another owner";
  for (const FileCase& c : FileCases()) {
    if (!c.needsRoot) continue;
    SCOPED_TRACE(c.what);
    CheckFileCase(c);
  }
}

// A caller who may write the file but could not give the replacement the file's owner leaves it as
// it is: a child process as user 65534 tries to add a key to a file of user 12345, mode 0666.
TEST(RegistryFile, AReplacementThatCannotKeepTheOwnerIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  qmtest::TempDir dir;
  const std::string folder = dir.File("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string file = InstalledCopy(folder + "/registry.reg", 0666);
  ASSERT_EQ(chown(file.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const std::string bytes = ReadFile(file);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      _exit(20);
    }
    HKEY h = reinterpret_cast<HKEY>(0x1);
    const LONG rc = Create(kSettings, &h);
    _exit(rc == ERROR_SUCCESS ? 21 : (h == nullptr ? 0 : 22));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "20: could not change user, 21: the key was created, 22: a handle was left";
  EXPECT_EQ(ReadFile(file), bytes);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"registry.reg"}) << "no temporary file left";
}

// Opening never waits for a FIFO's writer: the refusal comes at once, on another thread too.
TEST(RegistryFile, AFifoIsRefusedWithoutWaiting) {
  qmtest::TempDir dir;
  const std::string fifo = dir.File("registry.reg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", fifo);
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &h), ERROR_BADDB);
  EXPECT_EQ(h, nullptr);
}

// ---- Why a key is not created, and processes and swaps around the writer ----------------------

struct RefusalCase {
  const char* what;
  mode_t folderMode;
  mode_t fileMode;
  const char* reason;  // as standard error names it
};

// A key that is not created leaves the file as it is, and standard error says why.
TEST(RegistryFile, AKeyThatIsNotCreatedIsExplained) {
  const RefusalCase cases[] = {
      {"folder its group may write", 0775, 0644, "others may write the folder"},
      {"file anyone may write", 0755, 0666, "others may write the file"},
      {"file whose mode grants writing to nobody", 0755, 0444, "the file's mode grants writing to nobody"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::TempDir dir;
    const std::string folder = dir.File("reg");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = InstalledCopy(folder + "/registry.reg", c.fileMode);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const std::string bytes = ReadFile(file);
    qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
    testing::internal::CaptureStderr();
    HKEY h = reinterpret_cast<HKEY>(0x1);
    const LONG rc = Create(kSettings, &h);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_NE(said.find(file), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_NE(said.find("the key is not created"), std::string::npos) << said;
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"registry.reg"});
  }
}

// Runs `count` processes that each create the key Software\Quelmar\P<i> in the registry file
// named by QM_REGISTRY_FILE, as user `uid` when it is not the caller's; returns which creations
// answered success (a process that could not become the user fails the test).
std::vector<bool> CreateFromProcesses(int count, uid_t uid) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      if (uid != geteuid() &&
          (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
        _exit(20);
      }
      HKEY h = reinterpret_cast<HKEY>(0x1);
      const LONG rc = Create("Software\\Quelmar\\P" + std::to_string(i), &h);
      if (rc == ERROR_SUCCESS) _exit(h != nullptr ? 0 : 22);
      _exit(h == nullptr ? 1 : 22);
    }
    children.push_back(child);
  }
  std::vector<bool> created;
  for (pid_t child : children) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == 0 || code == 1) << "20: could not change user, 22: a handle with a failure";
    created.push_back(code == 0);
  }
  return created;
}

// Each of 24 processes adds a key at the same time: every key lands, the file stays well formed,
// no temporary file is left.
TEST(RegistryFile, KeysCreatedByManyProcessesAllLand) {
  qmtest::TempDir dir;
  const std::string folder = dir.File("reg");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = InstalledCopy(folder + "/registry.reg", 0644);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
  constexpr int kProcesses = 24;
  const std::vector<bool> created = CreateFromProcesses(kProcesses, geteuid());
  const win32::registry::ParseResult parsed = win32::registry::Parse(ReadFile(file));
  EXPECT_TRUE(parsed.well_formed);
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_TRUE(created[i]) << i;
    EXPECT_TRUE(win32::registry::KeyExists(parsed, "HKEY_LOCAL_MACHINE\\Software\\Quelmar\\P" + std::to_string(i)))
        << i;
  }
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"registry.reg"});
}

// A folder the writers may write but not read cannot be locked, so it is never written: no key
// creation answers success without its key being in the file (24 processes at once, as user 65534
// when root runs the test, else as the caller). Mode 0300 would pass every other rule; mode 0333
// also lets others write.
TEST(RegistryFile, AFolderThatCannotBeLockedIsNeverWritten) {
  const uid_t writer = geteuid() == 0 ? 65534 : geteuid();
  for (mode_t mode : {mode_t{0300}, mode_t{0333}}) {
    SCOPED_TRACE("folder mode " + std::to_string(mode));
    qmtest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.File("reg");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string file = InstalledCopy(folder + "/registry.reg", 0644);
    if (writer != geteuid()) {
      ASSERT_EQ(chown(folder.c_str(), writer, writer), 0);
      ASSERT_EQ(chown(file.c_str(), writer, writer), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    const std::string bytes = ReadFile(file);
    qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
    constexpr int kProcesses = 24;
    const std::vector<bool> created = CreateFromProcesses(kProcesses, writer);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    const win32::registry::ParseResult parsed = win32::registry::Parse(ReadFile(file));
    for (int i = 0; i < kProcesses; ++i) {
      const bool present =
          win32::registry::KeyExists(parsed, "HKEY_LOCAL_MACHINE\\Software\\Quelmar\\P" + std::to_string(i));
      EXPECT_FALSE(created[i]) << i;
      EXPECT_EQ(present, created[i]) << i << ": a creation's answer and the file disagree";
    }
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"registry.reg"});
  }
}

// True once /proc/locks shows this process waiting for a lock on the file with this inode.
bool WaitingForLock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string pid = std::to_string(getpid());
  const std::string ino = ":" + std::to_string(inode);
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) continue;
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    bool samePid = false;
    bool sameFile = false;
    for (const std::string& word : w) {
      samePid = samePid || word == pid;
      sameFile = sameFile || (word.size() > ino.size() && word.compare(word.size() - ino.size(), ino.size(), ino) == 0);
    }
    if (samePid && sameFile) return true;
  }
  return false;
}

struct SwapCase {
  const char* what;
  // Swaps something on the path while the writer waits for the folder's lock; `user` is the folder
  // named by the path, `hidden` the folder that only its owner may enter.
  std::function<void(const std::string& user, const std::string& hidden)> swap;
  bool created;          // the key is added, in the folder that was opened
  const char* keptFile;  // the file (under user, or its moved copy) that holds the key, if created
};

// The writer resolves the path once and works in the folder it opened: a folder or file swapped for a
// link to a folder that only its owner may enter, while the writer waits for the lock, changes
// nothing there; no file is made or replaced in it, and no temporary file is left anywhere. The
// swap happens at a known step: the test holds the folder's lock, waits until the writer waits for
// it, swaps, then lets it go.
TEST(RegistryFile, APathSwappedDuringTheWriteChangesNothingBehindIt) {
  const std::vector<SwapCase> cases = {
      {"folder swapped for a link to the hidden folder",
       [](const std::string& user, const std::string& hidden) {
         ASSERT_EQ(rename(user.c_str(), (user + ".old").c_str()), 0);
         ASSERT_EQ(symlink(hidden.c_str(), user.c_str()), 0);
       },
       true, ".old/registry.reg"},
      {"file swapped for a link to a script in the hidden folder",
       [](const std::string& user, const std::string& hidden) {
         ASSERT_EQ(rename((user + "/registry.reg").c_str(), (user + "/moved.reg").c_str()), 0);
         ASSERT_EQ(symlink((hidden + "/run.sh").c_str(), (user + "/registry.reg").c_str()), 0);
       },
       false, nullptr},
      {"file swapped for a link to the registry file in the hidden folder",
       [](const std::string& user, const std::string& hidden) {
         ASSERT_EQ(rename((user + "/registry.reg").c_str(), (user + "/moved.reg").c_str()), 0);
         ASSERT_EQ(symlink((hidden + "/registry.reg").c_str(), (user + "/registry.reg").c_str()), 0);
       },
       false, nullptr},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::TempDir dir;
    const std::string user = dir.File("user");
    const std::string hidden = dir.File("hidden");
    ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
    const std::string file = InstalledCopy(user + "/registry.reg", 0644);
    InstalledCopy(hidden + "/registry.reg", 0600);
    WriteBytes(hidden + "/run.sh", "#!/bin/sh\necho hidden\n");
    chmod((hidden + "/run.sh").c_str(), 0700);
    const std::string hiddenRegistry = ReadFile(hidden + "/registry.reg");
    qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);

    const int lockFd = open(user.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
    struct stat folderSt {};
    ASSERT_EQ(fstat(lockFd, &folderSt), 0);
    LONG rc = -1;
    std::thread writer([&rc] { rc = Create(kSettings); });
    bool waiting = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !waiting && std::chrono::steady_clock::now() < end;) {
      waiting = WaitingForLock(folderSt.st_ino);
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waiting) << "the writer never waited for the folder's lock";
    c.swap(user, hidden);
    close(lockFd);
    writer.join();

    EXPECT_EQ(rc == ERROR_SUCCESS, c.created) << rc;
    EXPECT_EQ(ReadFile(hidden + "/registry.reg"), hiddenRegistry);
    EXPECT_EQ(ReadFile(hidden + "/run.sh"), "#!/bin/sh\necho hidden\n");
    std::vector<std::string> hiddenEntries = FolderEntries(hidden);
    std::sort(hiddenEntries.begin(), hiddenEntries.end());
    EXPECT_EQ(hiddenEntries, (std::vector<std::string>{"registry.reg", "run.sh"})) << "a file was made there";
    if (c.keptFile != nullptr) {
      const std::string kept = user + c.keptFile;
      const win32::registry::ParseResult parsed = win32::registry::Parse(ReadFile(kept));
      EXPECT_TRUE(win32::registry::KeyExists(parsed, "HKEY_LOCAL_MACHINE\\" + kSettings)) << kept;
    }
    struct stat linkSt {};
    for (const std::string& folder : {user, user + ".old"}) {
      if (lstat(folder.c_str(), &linkSt) != 0 || S_ISLNK(linkSt.st_mode)) continue;
      for (const std::string& name : FolderEntries(folder)) {
        EXPECT_NE(name.front(), '.') << "temporary file " << name << " left in " << folder;
      }
    }
  }
}

}  // namespace
