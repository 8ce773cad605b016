// The tool's failures: a bad command line, and a refusal by the host or the interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/qmgrab/result_text.h"

namespace qmgrab {

// Exit statuses of qmgrab.
// kExitNotHeld: everything ran, but a setting reads back other than asked (the camera clamped or
// ignored it).
enum ExitStatus : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNotHeld = 3 };

// The more serious of two statuses: usage over failure over a setting not held over success.
inline int WorseStatus(int a, int b) {
  auto rank = [](int s) { return s == kExitUsage ? 3 : s == kExitFailed ? 2 : s == kExitNotHeld ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

// A bad option, value or assignment; the message names it. Exit status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// An operation that failed; exit status 1.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// A host operator that returned an error number: "<what>: error N: <text>".
class HostError : public ToolError {
 public:
  HostError(const std::string& what, uint32_t code) : ToolError(what + ": " + DescribeResult(code)), code_(code) {}
  // With a hint naming what was refused: "<what>: error N: <text>: <hint>".
  HostError(const std::string& what, uint32_t code, const std::string& hint)
      : ToolError(what + ": " + DescribeResult(code) + ": " + hint), code_(code) {}
  // With the code's meaning in the situation given instead of its general text:
  // "<what>: error N: <meaning>".
  struct Meaning {
    std::string text;
  };
  HostError(const std::string& what, uint32_t code, const Meaning& meaning)
      : ToolError(what + ": error " + std::to_string(code) + ": " + meaning.text), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

}  // namespace qmgrab
