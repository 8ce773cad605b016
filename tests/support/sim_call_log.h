// The simulated SDK's call log as tests read it: the whole text, or its lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/simulator/simcam_control.h"

namespace qmtest {

// The calls logged since the log was last cleared, one line each.
inline std::string CallLogText() {
  const int64_t n = QmSimCallLog(nullptr, 0);
  std::string log(static_cast<size_t>(n) + 1, '\0');
  QmSimCallLog(&log[0], n + 1);
  log.resize(static_cast<size_t>(n));
  return log;
}

// The non-empty lines of the log that start with `prefix` (every line for an empty one).
inline std::vector<std::string> CallLogLines(const std::string& prefix = "") {
  const std::string log = CallLogText();
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    if (end > pos && log.compare(pos, prefix.size(), prefix) == 0) lines.push_back(log.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace qmtest
