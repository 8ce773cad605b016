// Fuzz target: the registry text file of the Linux platform layer, parsed from memory and read and
// extended through the registry calls and the module's language lookup.
//
// Input: the first byte holds flags (bit 0: also go through the file and the registry calls; bits 1-7:
// the size of the buffer given to the "Company" query), the rest is the file's bytes.
//
// Expected: the parser takes any bytes; a fault leaves a line number and a reason; a new key appended
// to a well-formed file keeps every byte and every value of it and parses again. Through the calls: a
// value query answers within the size it was given and the size agrees with the data; creating a key
// either leaves the file unchanged or extends it with the original kept as its beginning; the module's
// library lookup answers loaded, not loaded or no company, and its language lookup 0, 1 or 2, each
// keeping the file's bytes; no key handle is left open.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/registry_file.h"
#include "platform/win32/win32.h"
#include "sdk/sdk_loader.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/sim_binding.h"

#if !defined(_WIN32)
#  include <unistd.h>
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
  QM_FUZZ_CHECK(parsed.line_ending == "\r\n" || parsed.line_ending == "\n", "line ending " + Snippet(parsed.line_ending));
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
std::string g_folder;
std::string g_file;

void PrepareFolder() {
  if (!g_folder.empty()) return;
  char pattern[] = "/tmp/qm_fuzz_registry_XXXXXX";
  const char* made = mkdtemp(pattern);
  QM_FUZZ_CHECK(made != nullptr, "no temporary folder");
  g_folder = made;
  g_file = g_folder + "/registry.reg";
  setenv("QM_REGISTRY_FILE", g_file.c_str(), 1);
  std::atexit([] {
    std::remove(g_file.c_str());
    rmdir(g_folder.c_str());
  });
}

void WriteFile(const std::string& bytes) {
  std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  QM_FUZZ_CHECK(out.good(), "cannot write the registry file");
}

std::string ReadFile() {
  std::ifstream in(g_file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The "Company" value as the module reads it, with a buffer of exactly the given size.
void CheckCompanyQuery(size_t bufferSize) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Duduzoza Rireze", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD type = 0;
  DWORD needed = 0;
  const LONG sizeRc = RegQueryValueExA(key, "Company", nullptr, &type, nullptr, &needed);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize == 0 ? 1 : bufferSize]);
  DWORD size = static_cast<DWORD>(bufferSize);
  const LONG rc = RegQueryValueExA(key, "Company", nullptr, &type, buffer.get(), &size);
  QM_FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS, "the key handle does not close");
  if (sizeRc != ERROR_SUCCESS) {
    QM_FUZZ_CHECK(rc == sizeRc, "the size query and the read disagree: " + std::to_string(sizeRc) + " vs " +
                                    std::to_string(rc));
    return;
  }
  QM_FUZZ_CHECK(size == needed, "the read reports " + std::to_string(size) + " bytes, the size query " +
                                    std::to_string(needed));
  QM_FUZZ_CHECK(rc == (needed <= bufferSize ? ERROR_SUCCESS : ERROR_MORE_DATA),
                "query of " + std::to_string(needed) + " bytes into " + std::to_string(bufferSize) + " gave " +
                    std::to_string(rc));
}

void CheckThroughCalls(const std::string& bytes, size_t bufferSize) {
  PrepareFolder();
  WriteFile(bytes);
  CheckCompanyQuery(bufferSize);

  HKEY key = nullptr;
  DWORD disposition = 0;
  const LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fuzz Test\\Settings_X64", 0, nullptr, 0, KEY_READ,
                                  nullptr, &key, &disposition);
  std::string after = ReadFile();
  if (rc == ERROR_SUCCESS) {
    QM_FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS, "the created key does not close");
    if (disposition == REG_CREATED_NEW_KEY) {
      QM_FUZZ_CHECK(after.size() > bytes.size() && after.compare(0, bytes.size(), bytes) == 0,
                    "creating a key did not keep the file: " + Snippet(bytes));
      HKEY again = nullptr;
      QM_FUZZ_CHECK(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fuzz Test\\Settings_X64", 0, KEY_READ, &again) ==
                        ERROR_SUCCESS,
                    "the created key does not open");
      RegCloseKey(again);
    } else {
      QM_FUZZ_CHECK(after == bytes, "opening an existing key changed the file");
    }
  } else {
    QM_FUZZ_CHECK(after == bytes, "a refused key creation changed the file: " + std::to_string(rc));
  }

  // The module's library lookup on the original file: any company text and folder. Only a file named
  // QMCAMSDK_X64.dll can load (the simulated SDK, which this program holds already); a loaded one is
  // released again.
  WriteFile(bytes);
  g_hCameraSdk = nullptr;
  const int32_t loaded = SdkLoader();
  QM_FUZZ_CHECK(loaded == 0 || loaded == -1 || loaded == -5, "library lookup gave " + std::to_string(loaded));
  QM_FUZZ_CHECK((loaded == 0) == (g_hCameraSdk != nullptr), "library handle and result disagree");
  if (loaded == 0) {
    SdkUnloader();
    g_hCameraSdk = nullptr;
    qmtest::BindSdkToSimulator();
  }
  after = ReadFile();
  QM_FUZZ_CHECK(after.size() >= bytes.size() && after.compare(0, bytes.size(), bytes) == 0,
                "the library lookup rewrote the file with less than it held: " + Snippet(bytes));

  // The module's language lookup on the original file: any company text, any language text.
  WriteFile(bytes);
  const int32_t language = ReadSdkLanguage();
  QM_FUZZ_CHECK(language >= 0 && language <= 2, "language index " + std::to_string(language));
  after = ReadFile();
  QM_FUZZ_CHECK(after.size() >= bytes.size() && after.compare(0, bytes.size(), bytes) == 0,
                "the language lookup rewrote the file with less than it held: " + Snippet(bytes));
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmtest::Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string_view view = in.RestInPlace();
  CheckParse(view);
  const std::string bytes(view);
#if !defined(_WIN32)
  if ((flags & 1) != 0) CheckThroughCalls(bytes, flags >> 1);
#endif
  return 0;
}
