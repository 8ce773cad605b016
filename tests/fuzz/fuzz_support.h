// Shared parts of the fuzz targets: reading an input, driving the module as the host does against the
// simulated SDK, and the checks that end a run with a report when the module misbehaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "module/interface/hAcqQuelmar.h"
#include "tests/support/host_driver.h"

namespace qmtest {

// Reports a broken expectation with the input's context and aborts, so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const char* what, const std::string& detail);

#define QM_FUZZ_CHECK(cond, detail)                                   \
  do {                                                                \
    if (!(cond)) ::qmtest::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// The input, copied into a heap block of exactly its size so that any read past its end is caught.
// Reads go front to back; past the end they give zeros and empty texts.
class Input {
 public:
  Input(const uint8_t* data, size_t size);
  bool AtEnd() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }
  uint8_t Byte();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64();
  // Up to max bytes, stopping after (and without) the first stop byte.
  std::string Until(char stop, size_t max = SIZE_MAX);
  // Exactly n bytes (fewer at the end of the input).
  std::string Take(size_t n);
  std::string Rest() { return Take(Left()); }
  // The rest of the input in place: its end is the end of the exact-size block.
  std::string_view RestInPlace();

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
  size_t pos_ = 0;
};

// A NUL-terminated copy of a text in a heap block of exactly its length plus the terminator.
class ExactText {
 public:
  explicit ExactText(const std::string& text);
  char* get() const { return text_.get(); }

 private:
  std::unique_ptr<char[]> text_;
};

// The simulator's configuration-text form of any bytes: a double-quoted text with every byte escaped.
std::string QuotedConfigText(const std::string& bytes);

// One host instance: the record with the class defaults, its generic values and its class element.
using Instance = qmtest::HostInstance;

// The module as the host has it after loading: bound to the simulator, started up, registered.
// Done once per process; every call resets the host's records and the simulator, and replaces the
// simulated cameras (false when the text is refused). The fuzz targets are linked with
// --wrap=MessageBoxA: the module's message boxes go nowhere instead of to standard error.
bool StartRun(const std::string& cameraConfig, std::string* error = nullptr);
FGClass* Class();

// Fills an instance with the class defaults, then the given device text, colour space and bits.
void PrepareInstance(Instance* inst, const std::string& device, const char* colorSpace = "default",
                     int32_t bitsPerChannel = -1);
// The host's open (open request, class element, open) and close.
Herror Open(Instance* inst);
Herror Close(Instance* inst);
// A reserved slot without an opened camera (open request only), as parameter calls see "no camera".
void Reserve(Instance* inst);
void Unreserve(Instance* inst);

// Nothing of the run is held: host memory and images, aligned blocks, initialised cameras.
void CheckNothingHeld(const char* where);

// Result codes the host treats as success.
inline bool Succeeded(Herror err) { return err <= H_MSG_OK; }

}  // namespace qmtest
