// The tool's failures: a bad command line, and a refusal by the host or the interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/qmgrab/result_text.h"

namespace qmgrab {

// Exit statuses of qmgrab.
enum ExitStatus : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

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
  HostError(const std::string& what, uint32_t code)
      : ToolError(what + ": " + DescribeResult(code)), code_(code) {}
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

}  // namespace qmgrab
