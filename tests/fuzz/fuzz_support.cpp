// Shared parts of the fuzz targets: input reading, the host's open and close, the held-resource check.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cameras/simulator/simcam_control.h"
#include "host/host_testing.h"
#include "module/win32/win32.h"

namespace qmtest {

void Fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n==== fuzz check failed at %s:%d: %s\n     %s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

Input::Input(const uint8_t* data, size_t size) : bytes_(new uint8_t[size]), size_(size) {
  // An empty input may come with a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size != 0) std::memcpy(bytes_.get(), data, size);
}

// At the end the position stays put, so the wider reads built on this fill their missing high
// bytes with zeros.
uint8_t Input::Byte() { return pos_ < size_ ? bytes_[pos_++] : 0; }

uint16_t Input::U16() {
  // The low byte is read in its own statement because the operands of | have no fixed order; bytes
  // 34 12 (hex) give 0x1234.
  const uint16_t lo = Byte();
  return static_cast<uint16_t>(lo | (static_cast<uint16_t>(Byte()) << 8));
}

uint32_t Input::U32() {
  const uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}

int64_t Input::I64() {
  // Assembled unsigned, so that shifting the high half never touches a sign bit.
  const uint64_t lo = U32();
  return static_cast<int64_t>(lo | (static_cast<uint64_t>(U32()) << 32));
}

std::string Input::Until(char stop, size_t max) {
  std::string out;
  while (pos_ < size_ && out.size() < max) {
    // The stop byte is consumed before the test, so the next read starts behind it: "ab\ncd" gives
    // "ab" and continues at "c". When max ends the loop, a following stop byte stays unread.
    const char c = static_cast<char>(bytes_[pos_++]);
    if (c == stop) break;
    out.push_back(c);
  }
  return out;
}

std::string Input::Take(size_t n) {
  const size_t k = n < Left() ? n : Left();
  std::string out(reinterpret_cast<const char*>(bytes_.get() + pos_), k);
  pos_ += k;
  return out;
}

std::string_view Input::RestInPlace() {
  // The view points into this object's block and must not outlive it. Its length is taken before
  // the position moves to the end.
  const std::string_view out(reinterpret_cast<const char*>(bytes_.get() + pos_), Left());
  pos_ = size_;
  return out;
}

ExactText::ExactText(const std::string& text) : text_(new char[text.size() + 1]) {
  std::memcpy(text_.get(), text.data(), text.size());
  text_[text.size()] = '\0';
}

std::string QuotedConfigText(const std::string& bytes) {
  std::string out = "\"";
  // Each escape is four characters and a terminator. The loop variable is unsigned because a
  // negative char would print as more than two digits.
  char esc[8];
  for (unsigned char c : bytes) {
    std::snprintf(esc, sizeof(esc), "\\x%02X", c);
    out += esc;
  }
  out += "\"";
  return out;
}

namespace {

FGClass* g_class = nullptr;  // the class record the host registered

}  // namespace

bool StartRun(const std::string& cameraConfig, std::string* error) {
  const char* failed = qmtest::StartModule(&g_class);
  // The macro evaluates the detail only after the condition has failed, so the null pointer of a
  // good start never reaches std::string.
  QM_FUZZ_CHECK(failed == nullptr, std::string(failed) + " at the start of the input");
  char why[256] = {0};
  if (QmSimConfigure(cameraConfig.c_str(), why, sizeof(why)) != 0) {
    if (error != nullptr) *error = why;
    return false;
  }
  return true;
}

FGClass* Class() { return g_class; }

void PrepareInstance(Instance* inst, const std::string& device, const char* colorSpace, int32_t bitsPerChannel) {
  qmtest::FillInstance(inst, g_class, device, std::strcmp(colorSpace, "default") == 0 ? nullptr : colorSpace,
                       bitsPerChannel);
}

Herror Open(Instance* inst) { return qmtest::OpenInstance(inst); }

Herror Close(Instance* inst) {
  // An instance that is not open counts as closed, without a call to CloseInstance.
  if (!inst->open) return H_MSG_OK;
  return qmtest::CloseInstance(inst);
}

void Reserve(Instance* inst) {
  // The open request alone: the host never leaves an instance so, but the parameter calls must
  // answer a record whose slot holds no camera.
  inst->rec.gen_pointer = nullptr;
  inst->element = FGOpenRequest(nullptr, &inst->rec);
  QM_FUZZ_CHECK(inst->element != nullptr, "no free slot for a new instance");
  *inst->element = &inst->rec;
}

void Unreserve(Instance* inst) {
  // Clears the link Reserve stored; a second call finds no element and does nothing.
  if (inst->element != nullptr) *inst->element = nullptr;
  inst->element = nullptr;
}

void CheckNothingHeld(const char* where) {
  const std::string at = std::string(" after ") + where;
  // One snapshot serves all checks, and the first nonzero count aborts, so a held camera hides
  // later counts.
  const qmtest::HeldCounts held = qmtest::HeldCounts::Now();
  QM_FUZZ_CHECK(held.cameras == 0, "a camera is still initialised" + at);
  QM_FUZZ_CHECK(held.alignedBlocks == 0, std::to_string(held.alignedBlocks) + " aligned blocks are still live" + at);
  QM_FUZZ_CHECK(held.allocations == 0, std::to_string(held.allocations) + " host allocations are still live" + at);
  QM_FUZZ_CHECK(held.images == 0, "a host image is still live" + at);
}

}  // namespace qmtest

// The module's message boxes, in every fuzz target (linked with --wrap=MessageBoxA): shown to no one.
extern "C" int __wrap_MessageBoxA(HWND /*hWnd*/, LPCSTR /*lpText*/, LPCSTR /*lpCaption*/, UINT /*uType*/) {
  // The caller continues as if OK had been pressed, so no input waits for a user.
  return IDOK;
}
