// The Linux registry file behind the registry calls: key creation keeps every byte, refuses files it
// does not understand, and leaves the file as it was when writing fails.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "module/win32/registry_file.h"
#include "module/win32/win32.h"
#include "tests/support/test_support.h"

namespace {

// Runs the Linux registry calls against a text file and checks both the answers and the bytes,
// mode and owner left on disk. A test lays down a file, makes QM_REGISTRY_FILE name it, calls
// Create for a key that is not there yet, then compares the file with its earlier content.
// FileCases describes many kinds of file and CheckFileCase puts each through the same reads and
// the same creation; rows that need root run in a test of their own. The environment variable
// belongs to the whole process, so a ScopedEnv has to live as long as the calls that should see
// its file.
const std::string kHead = "Windows Registry Editor Version 5.00\r\n";
const std::string kSettings = "Software\\Quelmar\\Settings";

// Creates or opens a key below HKEY_LOCAL_MACHINE. A caller that passes out receives the handle
// and has to close it; without out the handle is closed here, so tests that care just about the
// file leak nothing.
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

// Binary mode keeps CR and LF as stored, which the byte comparisons need. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bare names in whatever order the system lists them. The callers compare with a single expected
// name, so the order does not matter, and a leftover temporary file makes the list too long.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A starting file and the exact bytes that must follow it once the key is created.
struct PreserveCase {
  const char* what;
  std::string original;
  std::string appended;
};

// Creation appends the new section in the file's own line ending; the old bytes stay as they were.
TEST(RegistryFile, CreatingAKeyKeepsEveryByteOfTheFile) {
  const std::string section = "[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings]";
  // The appended text depends on how the original ends. A file that ends its last line gets one
  // line end, which forms a blank line, and then the section. The LF file stops inside its last
  // line, so it gets two: the first closes that line and the second is the blank one.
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
    // The old value must still be readable once the new section is in place.
    EXPECT_EQ(reg.Value(qmtest::kCompanyKey, "Company"), std::string("Quelmar"));
    EXPECT_TRUE(reg.KeyExists(kSettings));
    // A second creation finds the key and writes nothing.
    ASSERT_EQ(Create(kSettings, nullptr, &disposition), ERROR_SUCCESS);
    // The disposition tells the two outcomes apart; with the unchanged text checked next, it shows
    // that no second section was added.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(reg.FileText(), c.original + c.appended);
  }
}

// A file with a fault anywhere is read as empty, and never rewritten: what a reader saw would depend
// on where the fault lies, and the file may hold more than the parser understood.
TEST(RegistryFile, AMalformedFileIsReadAsEmptyAndNeverRewritten) {
  qmtest::TestRegistry reg;
  // The fault is the missing closing quote in "Broken". The valid "Company" line before it and the
  // valid section after it must both stay invisible.
  const std::string text = kHead +
                           "[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\r\n\"Company\"=\"Quelmar\"\r\n"
                           "\"Broken\"=\"no end\r\n[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings_X64]\r\n";
  reg.WriteFileText(text);
  EXPECT_EQ(reg.Value(qmtest::kCompanyKey, "Company"), std::nullopt);
  EXPECT_FALSE(reg.KeyExists(qmtest::kCompanyKey));
  EXPECT_FALSE(reg.KeyExists("Software\\Quelmar\\Settings_X64"));
  // With a null subkey the call opens the root itself, which succeeds although no key of the file
  // can be seen.
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS) << "as a missing file";
  RegCloseKey(root);
  HKEY h = reinterpret_cast<HKEY>(0x1);
  // Creation reports the damaged file with its own error, where a plain lookup treats the file as
  // missing.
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
    // The temporary stream creates a file of no bytes and closes it at the end of the statement,
    // before a registry call looks at it.
    if (empty) std::ofstream(file, std::ios::binary).flush();
    qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
    HKEY h = nullptr;
    // Opening does not create the key, and a missing file and an empty one give the same answer.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Create(kSettings), ERROR_SUCCESS);
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): an expected text, in two rounds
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
  // The path stands for the open descriptor, so fd must stay open until the last registry call;
  // closing it earlier would make the path vanish.
  std::string file = "/proc/self/fd/" + std::to_string(fd);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
  HKEY h = reinterpret_cast<HKEY>(0x1);
  // The test fixes that creation fails, not which error it reports.
  EXPECT_NE(Create(kSettings, &h), ERROR_SUCCESS);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ReadFile(file), text);
  HKEY company = nullptr;
  // Reading must go on working after the failed creation.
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
  // By default SIGXFSZ kills a process that writes past its file size limit. With the signal
  // ignored the write fails with an error instead, which is the path under test.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit none = saved;
  // Just the soft limit drops to 0. The hard limit stays, so even an unprivileged process may
  // raise the soft one again.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  HKEY h = reinterpret_cast<HKEY>(0x1);
  LONG rc = Create(kSettings, &h);
  // The limit and the signal action are put back before the expectations, because any file the
  // test program writes, such as redirected output, would fail under the limit too.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(rc, ERROR_WRITE_FAULT);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(reg.FileText(), before);
  EXPECT_FALSE(reg.KeyExists(kSettings));
  std::string folder = std::filesystem::path(reg.FilePath()).parent_path().string();
  // The one name left shows that the temporary file of the failed write is gone.
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"registry.reg"});
}

TEST(RegistryFile, RewritingKeepsTheFileModeAndFollowsALink) {
  qmtest::TestRegistry reg;
  reg.SetCompany();
  // 0640 is unlike the 0644 that a new file commonly gets, so a rewrite that lost the mode would
  // be noticed.
  ASSERT_EQ(chmod(reg.FilePath().c_str(), 0640), 0);
  qmtest::TempDir other;
  std::string link = other.File("link.reg");
  ASSERT_EQ(symlink(reg.FilePath().c_str(), link.c_str()), 0);
  // The link lies in another folder than its target. A rewrite that replaced the named path would
  // turn the link into a plain file and leave the target without the key.
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", link);
  ASSERT_EQ(Create(kSettings), ERROR_SUCCESS);
  // lstat describes the link itself, while the stat call below follows a path to the file.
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
  // Each thread writes its own element and the vector is not resized while they run, so no lock is
  // needed. The -1 marks a thread that stored no result.
  std::vector<LONG> results(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &results] { results[i] = Create("Software\\Quelmar\\Key" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  // Parsing the whole text finds a torn or mixed section that a lookup of single keys might not
  // show.
  win32::registry::ParseResult parsed = win32::registry::Parse(reg.FileText());
  EXPECT_TRUE(parsed.well_formed);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], ERROR_SUCCESS);
    // Creation reads the file and writes it back longer. If two threads did this from the same
    // starting text, the later write would drop the earlier key, and this lookup would miss it.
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
  // The value changes while h is open. The query through h must give the old text, and the lookup
  // at the end must give the new one.
  reg.SetLanguage("TradChinese");
  char buf[32];
  // The size goes in as the capacity of the buffer, so it must be set before the call.
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(h, "Language", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "Chinese");
  RegCloseKey(h);
  EXPECT_EQ(reg.Value(kSettings, "Language"), std::string("TradChinese"));
}

struct BadCallCase {
  const char* what;
  LONG expected;
  // A plain function pointer, so the lambdas in the table can capture nothing; the open handle
  // reaches them as the argument, and rows that do not need it leave it unnamed.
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
         // Written out as given, this name would break the section line in two, and its second
         // half would read as a section for another key.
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
         // Without a size the call cannot know how much the buffer holds, so it must refuse rather
         // than copy.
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
  // The first close succeeds and the second must fail: a closed handle is no longer known.
  EXPECT_EQ(RegCloseKey(valid), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(valid), ERROR_INVALID_HANDLE) << "a closed handle";
  // Several rows try to create keys, so the unchanged text shows that a refused creation writes
  // nothing.
  EXPECT_EQ(reg.FileText(), before);
}

TEST(RegistryFile, TheFileNamedByTheEnvironmentIsRead) {
  qmtest::TempDir dir;
  std::string file = dir.File("elsewhere.reg");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the first open.
  std::ofstream(file, std::ios::binary) << kHead << "[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n";
  HKEY h = nullptr;
  {
    qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
  }
  qmtest::TestRegistry reg;  // another file
  // The same process now sees another file, so the path cannot be kept from the first call; it has
  // to follow the environment.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
}

// ---- What each kind of registry file answers, and what is left of it ------------------------------

std::string DataFile(const std::string& name) { return ReadFile(std::string(QM_TEST_DATA_DIR) + "/registry/" + name); }

// Replaces whatever the file held. The stream is closed when the statement ends, so the bytes can
// be read back on return.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What opening the company's key must answer: success with its value, ERROR_FILE_NOT_FOUND, or
// some other error. The last two are kept apart because a caller may take a missing file as one it
// can start afresh.
enum class Reads { kValues, kAsMissing, kRefused };

struct FileCase {
  const char* what;
  // Makes the registry in the folder and returns the path QM_REGISTRY_FILE names; sets `real` to the
  // file whose bytes, owner and mode are checked afterwards.
  std::function<std::string(const std::string& dir, std::string& real)> arrange;
  Reads reads;
  // When false, creation must fail and a regular file must keep its bytes.
  bool created;    // the missing settings key is added
  mode_t mode;     // of the real file afterwards (permission bits)
  bool needsRoot;  // the case can only be made by root
};

// The mode is set after writing, since a 0444 file could not be opened for writing by an ordinary
// user and the umask would cut a mode given at creation. The path is returned so that a row can
// set real and its result in one expression.
std::string InstalledCopy(const std::string& path, mode_t mode, const std::string& data = "installed.reg") {
  WriteBytes(path, DataFile(data));
  chmod(path.c_str(), mode);
  return path;
}

// Builds the table without making any registry file; that happens when a row's arrange runs on its
// own folder. The rows that use padded hold a copy of it, because the local one is gone once this
// function returns.
std::vector<FileCase> FileCases() {
  constexpr off_t kLimit = off_t{16} << 20;
  // Fills the file to exactly the size asked for with one comment line, which the parser skips, so
  // the installed keys stay readable. The subtraction of 2 leaves room for the closing CR LF: text
  // grows to size - 2, then reaches size.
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
         // The folder is closed after the file is in it; the other way round an ordinary user
         // could not place the file.
         chmod((dir + "/ro").c_str(), 0555);
         return real;
       },
       Reads::kValues, false, 0644, false},
      {"file of another owner, rewritten by root",
       [](const std::string& dir, std::string& real) {
         real = InstalledCopy(dir + "/registry.reg", 0640);
         // Owner and group get different numbers, so mixing them up would be noticed.
         EXPECT_EQ(chown(real.c_str(), 12345, 12346), 0);
         return real;
       },
       Reads::kValues, true, 0640, true},
      {"symbolic link to the file",
       [](const std::string& dir, std::string& real) {
         mkdir((dir + "/real").c_str(), 0755);
         real = InstalledCopy(dir + "/real/registry.reg", 0640);
         EXPECT_EQ(symlink(real.c_str(), (dir + "/link.reg").c_str()), 0);
         // The registry is reached through the link while real names the target, so the byte,
         // owner and mode checks look at the target.
         return dir + "/link.reg";
       },
       Reads::kValues, true, 0640, false},
      {"file with a second hard link",
       [](const std::string& dir, std::string& real) {
         real = InstalledCopy(dir + "/registry.reg", 0644);
         // Putting a new file in place of one name would leave the other name on the old content,
         // so this row expects a refusal and the link count kept.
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
         // The new section with its blank line takes 50 bytes in CR LF form, so it fits in the 200
         // left free.
         WriteBytes(real = dir + "/registry.reg", padded(kLimit - 200));
         return real;
       },
       Reads::kValues, true, 0644, false},
      {"file of exactly 16 MiB: read, but the key would take it past the limit",
       [padded](const std::string& dir, std::string& real) {
         // At exactly 16,777,216 bytes the file may still be read, but any added byte would pass
         // the limit.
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
         // The target does not exist and must not be made, so the mode check is skipped for this
         // row and its 0 is a mere filler.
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
  // Bytes are read from regular files alone: reading a FIFO without a writer would wait, and
  // /dev/zero never ends.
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
      // A refusal must not look like a missing file.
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
    // The expected text comes from the original bytes and their parse result, so it follows the
    // file's own encoding and line ending. For the missing file the bytes are empty, which does
    // not parse as well formed, yet the append must succeed and supply the header.
    ASSERT_TRUE(win32::registry::AppendKeyToFile(bytes, parsed, "HKEY_LOCAL_MACHINE\\" + kSettings, &expected));
    EXPECT_EQ(ReadFile(real), expected) << "the original bytes, then the new section";
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, KEY_READ, &again), ERROR_SUCCESS);
    RegCloseKey(again);
  } else {
    EXPECT_NE(rc, ERROR_SUCCESS);
    EXPECT_EQ(h, nullptr);
    // A failed creation must neither leave a new file behind nor remove the old one.
    EXPECT_EQ(exists, existed);
    if (regular) {
      EXPECT_EQ(ReadFile(real), bytes) << "unchanged byte for byte";
    }
  }
  if (exists) {
    // A file that creation has just made has no earlier owner or link count to compare, so it gets
    // the mode check alone.
    if (existed) {
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "still the same kind of file";
      EXPECT_EQ(after.st_uid, before.st_uid) << "owner kept";
      EXPECT_EQ(after.st_gid, before.st_gid) << "group kept";
      EXPECT_EQ(after.st_nlink, before.st_nlink) << "links kept";
    }
    EXPECT_EQ(after.st_mode & 07777, c.mode);
  }
  struct stat link {};
  // Applies to the rows that name the registry through a link, the dangling one included.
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

// Owners other than the caller's can only be made by root (the machine's tests run as root).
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
  // mkdir's mode is cut by the umask, so it is set again in full: the other user must be able to
  // make files here, or the refusal would have another cause.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  // The outer folder must let the other user pass through to the shared one.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string file = InstalledCopy(folder + "/registry.reg", 0666);
  ASSERT_EQ(chown(file.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const std::string bytes = ReadFile(file);
  qmtest::ScopedEnv env("QM_REGISTRY_FILE", file);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go first and the user last, because after giving up root the process may no longer
    // change its groups. Setting the real, effective and saved ids leaves no way back to root.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      _exit(20);
    }
    HKEY h = reinterpret_cast<HKEY>(0x1);
    const LONG rc = Create(kSettings, &h);
    // The child reports through its exit code. _exit skips the test framework's shutdown and the
    // buffers copied from the parent, which would otherwise be written twice.
    _exit(rc == ERROR_SUCCESS ? 21 : (h == nullptr ? 0 : 22));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to trust, so that case fails here.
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
  // Even the root cannot be opened, unlike with a malformed file. Nothing here opens the writing
  // end, so an open that waited would hang the test.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &h), ERROR_BADDB);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
