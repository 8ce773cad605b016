// Fuzz target: the registry text file of the Linux platform layer, parsed from memory and read and
// extended through the registry calls and the module's language lookup, as files of any kind, mode,
// link count and encoding.
//
// Input: byte 0 holds flags (bit 0: also go through the file and the registry calls; bits 1-7: the
// size of the buffer given to the "Company" query); byte 1 how the file is laid out (bits 0-2: a
// regular file, a symbolic link to one, a file with a second hard link, a link to nothing, a FIFO, a
// folder, a character device, a file in a read-only folder; bits 3-4: mode 0644, 0444, 0600 or 0000;
// bit 5: the bytes stored as UTF-16LE after its byte order mark, each byte one code unit; bit 6: the
// file owned by another user, where the run is root's); the rest is the file's bytes.
//
// Expected: the parser takes any bytes; a fault leaves a line number, a reason and no keys; a new key
// appended to a well-formed file keeps every byte and every value of it and parses again. Through the
// calls: nothing blocks; a file that is not regular is refused by every read; a value query answers
// within the size it was given and the size agrees with the data; creating a key either leaves the
// file unchanged or extends it with the original kept as its beginning, and only a well-formed
// regular file the caller may write, of the caller or root, with one link, in a writable folder, is
// ever extended; the file's kind, owner, mode and link count never change, and a link stays a link;
// the module's library lookup answers loaded, not loaded or no company, and its language lookup 0, 1
// or 2, each keeping the file's bytes; no key handle is left open.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "module/sdk/sdk_loader.h"
#include "module/win32/registry_file.h"
#include "module/win32/win32.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/sim_binding.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace reg = win32::registry;

namespace {

const char kNewKey[] = "HKEY_LOCAL_MACHINE\\Software\\Fuzz Test\\Settings_X64";

std::string Snippet(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char b[8];
    std::snprintf(b, sizeof(b), c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    out += b;
  }
  return out;
}

void CheckParse(std::string_view bytes) {
  const reg::ParseResult parsed = reg::Parse(bytes);
  QM_FUZZ_CHECK(parsed.well_formed == (parsed.error_line == 0),
                "fault flag and line disagree: line " + std::to_string(parsed.error_line));
  QM_FUZZ_CHECK(parsed.well_formed || !parsed.error.empty(), "a fault without a reason");
  QM_FUZZ_CHECK(parsed.well_formed || parsed.keys.empty(), "a file with a fault gave keys");
  QM_FUZZ_CHECK(parsed.line_ending == "\r\n" || parsed.line_ending == "\n",
                "line ending " + Snippet(parsed.line_ending));
  for (const reg::Key& k : parsed.keys) {
    QM_FUZZ_CHECK(!k.path.empty(), "a key without a path");
    QM_FUZZ_CHECK(reg::FindKey(parsed, k.path) != nullptr, "listed key not found: " + Snippet(k.path));
    QM_FUZZ_CHECK(reg::KeyExists(parsed, k.path), "listed key does not exist: " + Snippet(k.path));
  }
  if (!parsed.well_formed && !bytes.empty()) return;  // such a file is never rewritten

  const std::string appended = reg::AppendKey(bytes, kNewKey, parsed.line_ending);
  QM_FUZZ_CHECK(appended.size() > bytes.size() && appended.compare(0, bytes.size(), bytes) == 0,
                "the new key does not keep the file's bytes: " + Snippet(std::string(bytes)));
  const reg::ParseResult again = reg::Parse(appended);
  QM_FUZZ_CHECK(again.well_formed, "the file with the new key does not parse: line " +
                                       std::to_string(again.error_line) + ": " + again.error);
  QM_FUZZ_CHECK(reg::KeyExists(again, kNewKey), "the new key is missing after appending it");
  for (const reg::Key& k : parsed.keys) {
    const reg::Key* after = reg::FindKey(again, k.path);
    QM_FUZZ_CHECK(after != nullptr, "key lost by appending: " + Snippet(k.path));
    QM_FUZZ_CHECK(after->values.size() == k.values.size(), "values lost by appending in " + Snippet(k.path));
    for (size_t i = 0; i < k.values.size(); ++i) {
      QM_FUZZ_CHECK(after->values[i].name == k.values[i].name && after->values[i].data == k.values[i].data &&
                        after->values[i].type == k.values[i].type,
                    "value changed by appending: " + Snippet(k.values[i].name));
    }
  }
}

#if !defined(_WIN32)
enum FileKind { kRegular, kLinkToFile, kHardLinked, kLinkToNothing, kFifo, kFolder, kDevice, kInReadOnlyFolder };

struct Layout {
  FileKind kind = kRegular;
  mode_t mode = 0644;
  bool utf16 = false;
  bool foreignOwner = false;
};

Layout LayoutOf(uint8_t b) {
  static constexpr mode_t kModes[] = {0644, 0444, 0600, 0000};
  Layout l;
  l.kind = static_cast<FileKind>(b & 7);
  l.mode = kModes[(b >> 3) & 3];
  l.utf16 = (b & 0x20) != 0;
  l.foreignOwner = (b & 0x40) != 0 && geteuid() == 0;
  return l;
}

std::string g_folder;

std::string In(const char* name) { return g_folder + "/" + name; }

// Removes whatever a previous input left in the folder.
void Clear() {
  chmod(In("ro").c_str(), 0755);
  for (const char* name : {"registry.reg", "second-link.reg", "real/registry.reg", "ro/registry.reg", "nothing.reg"}) {
    const std::string path = In(name);
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  rmdir(In("real").c_str());
  rmdir(In("ro").c_str());
  // Anything else is a temporary file a key creation left behind.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(g_folder, ec)) {
    QM_FUZZ_CHECK(false, "left in the folder: " + entry.path().filename().string());
  }
}

void PrepareFolder() {
  if (!g_folder.empty()) return;
  char pattern[] = "/tmp/qm_fuzz_registry_XXXXXX";
  const char* made = mkdtemp(pattern);
  QM_FUZZ_CHECK(made != nullptr, "no temporary folder");
  g_folder = made;
  std::atexit([] {
    Clear();
    rmdir(g_folder.c_str());
  });
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  QM_FUZZ_CHECK(out.good(), "cannot write the registry file");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file as the layout asks; returns the path the registry variable names and sets `real` to the
// file itself (empty for a link to nothing).
std::string Arrange(const Layout& l, const std::string& bytes, std::string& real) {
  Clear();
  std::string named = In("registry.reg");
  real = named;
  switch (l.kind) {
    case kFifo:
      QM_FUZZ_CHECK(mkfifo(named.c_str(), l.mode) == 0, "no FIFO");
      return named;
    case kFolder:
      QM_FUZZ_CHECK(mkdir(named.c_str(), 0755) == 0, "no folder");
      return named;
    case kDevice:
      real = "/dev/null";
      return real;
    case kLinkToNothing:
      real.clear();
      QM_FUZZ_CHECK(symlink(In("nothing.reg").c_str(), named.c_str()) == 0, "no link");
      return named;
    case kLinkToFile:
      mkdir(In("real").c_str(), 0755);
      real = In("real/registry.reg");
      QM_FUZZ_CHECK(symlink(real.c_str(), named.c_str()) == 0, "no link");
      break;
    case kInReadOnlyFolder:
      mkdir(In("ro").c_str(), 0755);
      real = In("ro/registry.reg");
      break;
    default:
      break;
  }
  WriteFile(real, bytes);
  QM_FUZZ_CHECK(chmod(real.c_str(), l.mode) == 0, "no mode");
  if (l.foreignOwner) QM_FUZZ_CHECK(chown(real.c_str(), 12345, 12346) == 0, "no owner");
  if (l.kind == kHardLinked) QM_FUZZ_CHECK(link(real.c_str(), In("second-link.reg").c_str()) == 0, "no link");
  if (l.kind == kInReadOnlyFolder) chmod(In("ro").c_str(), 0555);
  return l.kind == kInReadOnlyFolder ? real : named;
}

struct Snapshot {
  bool exists = false;
  struct stat st {};
  std::string bytes;
};

Snapshot Take(const std::string& real) {
  Snapshot s;
  s.exists = !real.empty() && lstat(real.c_str(), &s.st) == 0;
  if (s.exists && S_ISREG(s.st.st_mode)) s.bytes = ReadFile(real);
  return s;
}

// What must hold of the file after any call: same kind, owner, mode and links; its bytes either as
// they were or, where `mayGrow`, extended with the old bytes kept in front.
void CheckKept(const Snapshot& before, const std::string& real, const std::string& named, bool mayGrow,
               const char* what) {
  const Snapshot after = Take(real);
  QM_FUZZ_CHECK(after.exists == before.exists || (mayGrow && !before.exists),
                std::string(what) + ": the file came or went");
  if (before.exists && after.exists) {
    QM_FUZZ_CHECK((after.st.st_mode & S_IFMT) == (before.st.st_mode & S_IFMT),
                  std::string(what) + ": the file's kind changed");
    QM_FUZZ_CHECK((after.st.st_mode & 07777) == (before.st.st_mode & 07777),
                  std::string(what) + ": the file's mode changed");
    QM_FUZZ_CHECK(after.st.st_uid == before.st.st_uid && after.st.st_gid == before.st.st_gid,
                  std::string(what) + ": the file's owner changed");
    QM_FUZZ_CHECK(after.st.st_nlink == before.st.st_nlink, std::string(what) + ": the file's links changed");
    if (S_ISREG(before.st.st_mode)) {
      const bool same = after.bytes == before.bytes;
      const bool extended =
          after.bytes.size() > before.bytes.size() && after.bytes.compare(0, before.bytes.size(), before.bytes) == 0;
      QM_FUZZ_CHECK(same || (mayGrow && extended),
                    std::string(what) + ": the file lost bytes: " + Snippet(before.bytes));
    }
  }
  struct stat link {};
  if (named != real && !named.empty() && lstat(named.c_str(), &link) == 0) {
    QM_FUZZ_CHECK(S_ISLNK(link.st_mode) || named == In("ro/registry.reg"),
                  std::string(what) + ": the link was replaced");
  }
}

// The "Company" value as the module reads it, with a buffer of exactly the given size.
void CheckCompanyQuery(size_t bufferSize, bool refusedFile) {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Duduzoza Rireze", 0, KEY_READ, &key);
  if (refusedFile) {
    QM_FUZZ_CHECK(opened != ERROR_SUCCESS && opened != ERROR_FILE_NOT_FOUND && key == nullptr,
                  "a file that is not regular was read: " + std::to_string(opened));
    return;
  }
  if (opened != ERROR_SUCCESS) return;
  DWORD type = 0;
  DWORD needed = 0;
  const LONG sizeRc = RegQueryValueExA(key, "Company", nullptr, &type, nullptr, &needed);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize == 0 ? 1 : bufferSize]);
  DWORD size = static_cast<DWORD>(bufferSize);
  const LONG rc = RegQueryValueExA(key, "Company", nullptr, &type, buffer.get(), &size);
  QM_FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS, "the key handle does not close");
  if (sizeRc != ERROR_SUCCESS) {
    QM_FUZZ_CHECK(rc == sizeRc,
                  "the size query and the read disagree: " + std::to_string(sizeRc) + " vs " + std::to_string(rc));
    return;
  }
  QM_FUZZ_CHECK(size == needed,
                "the read reports " + std::to_string(size) + " bytes, the size query " + std::to_string(needed));
  QM_FUZZ_CHECK(rc == (needed <= bufferSize ? ERROR_SUCCESS : ERROR_MORE_DATA),
                "query of " + std::to_string(needed) + " bytes into " + std::to_string(bufferSize) + " gave " +
                    std::to_string(rc));
}

std::string AsUtf16(const std::string& bytes) {
  std::string out = "\xFF\xFE";
  for (char c : bytes) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

void CheckThroughCalls(const std::string& input, size_t bufferSize, const Layout& layout) {
  PrepareFolder();
  const std::string bytes = layout.utf16 ? AsUtf16(input) : input;
  const bool notRegular = layout.kind == kFifo || layout.kind == kFolder || layout.kind == kDevice;
  std::string real;
  std::string named = Arrange(layout, bytes, real);
  setenv("QM_REGISTRY_FILE", named.c_str(), 1);
  Snapshot before = Take(real);
  CheckCompanyQuery(bufferSize, notRegular);
  CheckKept(before, real, named, false, "a read");

  // Only a well-formed (or empty) regular file the caller may replace as it is, of the caller or
  // root, may grow.
  const bool wellFormed = bytes.empty() || reg::Parse(bytes).well_formed;
  const bool mayWrite = !notRegular && layout.kind != kHardLinked && layout.kind != kLinkToNothing &&
                        layout.kind != kInReadOnlyFolder && (layout.mode & 0222) != 0 && wellFormed &&
                        !layout.foreignOwner;
  HKEY key = nullptr;
  DWORD disposition = 0;
  const LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fuzz Test\\Settings_X64", 0, nullptr, 0, KEY_READ,
                                  nullptr, &key, &disposition);
  if (rc == ERROR_SUCCESS) {
    QM_FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS, "the created key does not close");
    QM_FUZZ_CHECK(!notRegular, "a key was opened in a file that is not regular");
    if (disposition == REG_CREATED_NEW_KEY) {
      QM_FUZZ_CHECK(mayWrite, "a key was added to a file that may not be rewritten: layout " +
                                  std::to_string(layout.kind) + ", mode " + std::to_string(layout.mode));
      const std::string after = ReadFile(real);
      QM_FUZZ_CHECK(after.size() > bytes.size() && after.compare(0, bytes.size(), bytes) == 0,
                    "creating a key did not keep the file: " + Snippet(bytes));
      HKEY again = nullptr;
      QM_FUZZ_CHECK(
          RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fuzz Test\\Settings_X64", 0, KEY_READ, &again) == ERROR_SUCCESS,
          "the created key does not open");
      RegCloseKey(again);
    }
  } else {
    QM_FUZZ_CHECK(key == nullptr, "a refused key creation left a handle");
  }
  CheckKept(before, real, named, true, "a key creation");
  QM_FUZZ_CHECK(access(In("nothing.reg").c_str(), F_OK) != 0, "a file was made where a link to nothing points");

  // The module's library lookup on the original file: any company text and folder. Only a file named
  // QMCAMSDK_X64.dll can load (the simulated SDK, which this program holds already); a loaded one is
  // released again.
  named = Arrange(layout, bytes, real);
  before = Take(real);
  g_hCameraSdk = nullptr;
  const int32_t loaded = SdkLoader();
  QM_FUZZ_CHECK(loaded == 0 || loaded == -1 || loaded == -5, "library lookup gave " + std::to_string(loaded));
  QM_FUZZ_CHECK((loaded == 0) == (g_hCameraSdk != nullptr), "library handle and result disagree");
  QM_FUZZ_CHECK(!notRegular || loaded == -5, "a file that is not regular gave a company");
  if (loaded == 0) {
    SdkUnloader();
    g_hCameraSdk = nullptr;
    qmtest::BindSdkToSimulator();
  }
  CheckKept(before, real, named, true, "the library lookup");

  // The module's language lookup on the original file: any company text, any language text.
  named = Arrange(layout, bytes, real);
  before = Take(real);
  const int32_t language = ReadSdkLanguage();
  QM_FUZZ_CHECK(language >= 0 && language <= 2, "language index " + std::to_string(language));
  CheckKept(before, real, named, true, "the language lookup");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmtest::Input in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t layout = in.Byte();
  const std::string_view view = in.RestInPlace();
  CheckParse(view);
  const std::string bytes(view);
#if !defined(_WIN32)
  if ((flags & 1) != 0) CheckThroughCalls(bytes, flags >> 1, LayoutOf(layout));
#else
  (void)layout;
#endif
  return 0;
}
