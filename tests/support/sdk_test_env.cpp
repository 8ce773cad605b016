// Registry set-up, environment, folders and expected loader messages for the SDK binding tests.
#include "tests/support/sdk_test_env.h"

#include "tests/support/test_sdk_names.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qmtest {

namespace {

#if !defined(_WIN32)
// Puts a backslash before each backslash and quote, the two characters with a special meaning
// inside a quoted .reg string: a\b"c becomes a\\b\"c. Other characters pass unchanged.
std::string EscapeRegText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A value's data as the file writes it.
std::string FileValue(const RegValue& v);

// Writes two lowercase hex digits per byte, with commas between bytes but none after the last: the
// bytes 01 AB give hex:01,ab. Empty data gives just the prefix.
std::string HexBytes(const std::string& data, const std::string& prefix = "hex:") {
  std::string out = prefix;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    // The cast stops a byte from 0x80 up being sign-extended; as a negative int it would print
    // eight digits, more than buf holds.
    std::snprintf(buf, sizeof(buf), "%02x", static_cast<unsigned char>(data[i]));
    if (i != 0) out += ',';
    out += buf;
  }
  return out;
}

std::string FileValue(const RegValue& v) {
  if (v.type == 1 || v.type == 2) {
    std::string units;
    // The appended NUL turns into the two-byte terminator, so "A" gives hex(1):41,00,00,00. Each
    // char gets a zero high byte, which is UTF-16LE for ASCII only.
    for (char c : v.data + std::string(1, '\0')) {
      units.push_back(c);
      units.push_back('\0');
    }
    return HexBytes(units, v.type == 1 ? "hex(1):" : "hex(2):");
  }
  if (v.type == 4 && v.data.size() == 4) {
    char digits[16];
    unsigned n = 0;
    // Goes from the last byte to the first because the data is little-endian: the bytes 78 56 34
    // 12 give dword:12345678.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
    std::snprintf(digits, sizeof digits, "dword:%08x", n);
    return digits;
  }
  // Takes the remaining types, and type 4 when its data is not 4 bytes long: type 7 gives the
  // prefix hex(7): and the raw bytes.
  if (v.type != 0) return HexBytes(v.data, "hex(" + std::to_string(v.type) + "):");
  return v.binary ? HexBytes(v.data) : "\"" + EscapeRegText(v.data) + "\"";
}
#endif

}  // namespace

Registry::Registry(const std::string& folder) {
#if defined(_WIN32)
  (void)folder;
#else
  // Only the path and the variable are set here; the file itself first appears with Write, and
  // until then KeyExists finds no lines to match.
  file_ = JoinPath(folder, "registry.reg");
  SetEnv("QM_REGISTRY_FILE", file_);
#endif
}

void Registry::Write(const std::vector<RegValue>& values, const std::string& rawTail) {
#if defined(_WIN32)
  (void)rawTail;
  // Results are ignored because the keys need not exist yet, as on a first Write.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kCompanyKey);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\QmTestCo");
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kCompanyKey);
  for (const RegValue& v : values) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, v.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      throw std::runtime_error("cannot create test key " + v.key);
    }
    if (!v.name.empty()) {
      std::string data = v.data;
      // An explicit type wins over the binary flag, which only chooses between the two defaults.
      DWORD type = v.type != 0 ? v.type : (v.binary ? REG_BINARY : REG_SZ);
      const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
      // Text is stored with the terminator that c_str() supplies, so "abc" takes 4 bytes; other
      // data keeps its exact length.
      DWORD size = static_cast<DWORD>(text ? data.size() + 1 : data.size());
      RegSetValueExA(key, v.name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()), size);
    }
    RegCloseKey(key);
  }
#else
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  std::string currentKey;
  for (const RegValue& v : values) {
    // A heading is written only when the key differs from the previous value's, so values of one
    // key should stand next to each other; the order A, B, A writes A's heading twice.
    if (v.key != currentKey) {
      text += "\r\n[HKEY_LOCAL_MACHINE\\" + v.key + "]\r\n";
      currentKey = v.key;
    }
    // Comes after the heading, so that a nameless entry still creates its key.
    if (v.name.empty()) continue;
    text += "\"" + EscapeRegText(v.name) + "\"=";
    text += FileValue(v);
    text += "\r\n";
  }
  text += rawTail;
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out << text;
  // A file that could not be opened is caught here too, since writing to an unopened stream fails.
  if (!out) throw std::runtime_error("cannot write " + file_);
#endif
}

bool Registry::KeyExists(const std::string& key) const {
#if defined(_WIN32)
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
#else
  // Matches the heading exactly as Write builds it, case included. ReadLines has already removed
  // the '\r' that would spoil the comparison.
  std::string wanted = "[HKEY_LOCAL_MACHINE\\" + key + "]";
  for (const std::string& line : ReadLines(file_)) {
    if (line == wanted) return true;
  }
  return false;
#endif
}

std::string MakeTempDir() {
#if defined(_WIN32)
  char base[MAX_PATH + 1] = {};
  GetTempPathA(sizeof(base), base);
  // Counts up from the process id times 1000 until a name is free: process 12 tries qmsdk12000,
  // then qmsdk12001. Only a name already taken is retried; other errors throw.
  for (unsigned n = GetCurrentProcessId() * 1000u;; ++n) {
    std::string dir = std::string(base) + "qmsdk" + std::to_string(n);
    if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot create " + dir);
  }
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qmsdk.XXXXXX";
  // mkdtemp creates the folder and replaces the X's in place, so pattern then holds the finished
  // path.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
#endif
}

std::string NativePath(const std::string& posixPath) {
#if defined(_WIN32)
  std::string out = "Z:";
  for (char c : posixPath) out += c == '/' ? '\\' : c;
  return out;
#else
  return posixPath;
#endif
}

// A file that cannot be opened reads as empty text, so callers cannot tell it from an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  // A final line break adds no empty line: "a\r\nb\r\n" gives "a" and "b".
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool FileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

std::string CurrentDirectory() {
#if defined(_WIN32)
  char buf[32768] = {};
  DWORD n = GetCurrentDirectoryA(sizeof(buf), buf);
  return std::string(buf, n);
#else
  char buf[4096] = {};
  if (getcwd(buf, sizeof(buf)) == nullptr) return std::string();
  return buf;
#endif
}

bool ChangeDirectory(const std::string& path) {
#if defined(_WIN32)
  return SetCurrentDirectoryA(path.c_str()) != 0;
#else
  return chdir(path.c_str()) == 0;
#endif
}

// dir is declared before registry, so the folder exists by the time the registry builds its file
// path in it.
TestFolder::TestFolder(bool sdkLog) : dir(MakeTempDir()), registry(dir) {
  if (sdkLog) {
    log = JoinPath(dir, "sdk.log");
    SetEnv(QM_TEST_SDK_LOG_ENV, log);
  }
}

std::string FullSdkFolder() { return NativePath(QM_TEST_SDK_FULL_DIR); }
std::string PartialSdkFolder() { return NativePath(QM_TEST_SDK_PARTIAL_DIR); }

std::string EnglishLoadFailure(const std::string& path, int error) {
  return "Failed to load file[" + path +
         "] ,put the file on the directory or re-install the platform and try again!  Err " + std::to_string(error);
}

// The path goes in byte for byte, without conversion to GBK.
std::string ChineseLoadFailure(const std::string& path, int error) {
  // "文件[" path "]加载失败 ,请确认该路径存在该文件或者重新进行安装! Err " error, in GBK.
  return std::string("\xCE\xC4\xBC\xFE[") + path + "]" +
         "\xBC\xD3\xD4\xD8\xCA\xA7\xB0\xDC ,"
         "\xC7\xEB\xC8\xB7\xC8\xCF\xB8\xC3\xC2\xB7\xBE\xB6\xB4\xE6\xD4\xDA\xB8\xC3\xCE\xC4\xBC\xFE"
         "\xBB\xF2\xD5\xDF\xD6\xD8\xD0\xC2\xBD\xF8\xD0\xD0\xB0\xB2\xD7\xB0! Err " +
         std::to_string(error);
}

}  // namespace qmtest
