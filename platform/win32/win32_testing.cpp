// Message-box capture records: written by the platform layer's MessageBoxA, read back by tests.
#include "platform/win32/win32_testing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/win32/win32_internal.h"

namespace win32::detail {
namespace {

// Turns each captured message box into one binary record appended to the file named by
// QM_MSGBOX_CAPTURE, and parses such a file back into CapturedMessageBox values. CaptureMessageBox
// builds the record in memory, then holds g_captureMutex while it opens, writes and closes the
// file; its result tells the caller whether capture was asked for. The reader walks the bytes
// through GetU32 and GetText, which move a shared position forward.
constexpr char kMagic[5] = {'Q', 'M', 'B', 'O', 'X'};

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Constant-initialised: usable before dynamic initialisation and after static destruction.
std::mutex g_captureMutex;

}  // namespace

bool CaptureMessageBox(HWND owner, LPCSTR text, LPCSTR title, UINT type) {
  std::string path = EnvValue("QM_MSGBOX_CAPTURE");
  if (path.empty()) return false;
  // A null text or title is recorded with length 0, so it reads back like an empty one.
  size_t textLen = text ? std::strlen(text) : 0;
  size_t titleLen = title ? std::strlen(title) : 0;
  std::string record(kMagic, sizeof kMagic);
  record.push_back(owner == nullptr ? 1 : 0);
  PutU32(record, static_cast<uint32_t>(type));
  PutU32(record, static_cast<uint32_t>(textLen));
  record.append(text ? text : "", textLen);
  PutU32(record, static_cast<uint32_t>(titleLen));
  record.append(title ? title : "", titleLen);
  std::lock_guard<std::mutex> lock(g_captureMutex);
  // One write of the whole record, appended: records of several boxes never interleave.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return true;  // capture was asked for: never fall back to a real box
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  return true;
}

bool ModuleFileNameFailureRequested() { return EnvValue("QM_WIN32_FAIL_MODULE_FILE_NAME") == "1"; }

}  // namespace win32::detail

namespace win32::testing {
namespace {

bool GetU32(const std::string& data, size_t& pos, uint32_t& v) {
  if (data.size() - pos < 4) return false;
  v = 0;
  // Going through unsigned char stops bytes above 0x7F from sign-extending into the higher bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[pos + i])) << (8 * i);
  pos += 4;
  return true;
}

bool GetText(const std::string& data, size_t& pos, std::string& out) {
  uint32_t len = 0;
  // Comparing with the bytes left, instead of adding pos + len, keeps a huge length from wrapping.
  if (!GetU32(data, pos, len) || data.size() - pos < len) return false;
  out.assign(data, pos, len);
  pos += len;
  return true;
}

}  // namespace

std::vector<CapturedMessageBox> ReadCapturedMessageBoxes(const std::string& path) {
  std::vector<CapturedMessageBox> boxes;
  std::ifstream in(path, std::ios::binary);
  if (!in) return boxes;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  while (data.size() - pos >= 6 && data.compare(pos, 5, "QMBOX") == 0) {
    // p runs ahead while pos stays at the record's start; pos moves on only once the whole record
    // has parsed.
    size_t p = pos + 5;
    CapturedMessageBox box;
    box.owner_null = data[p++] != 0;
    uint32_t type = 0;
    if (!GetU32(data, p, type) || !GetText(data, p, box.text) || !GetText(data, p, box.title)) break;
    box.type = type;
    boxes.push_back(std::move(box));
    pos = p;
  }
  return boxes;
}

}  // namespace win32::testing
