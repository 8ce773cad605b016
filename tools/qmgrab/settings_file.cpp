// Settings files: reading, writing, and the camera's current settings in their form.
#include "tools/qmgrab/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/session.h"

namespace qmgrab {

namespace {

// Parses settings files into assignments and lists the camera's current parameters in the same
// form. ReadSettingsFile passes the whole text to ParseSettings, which skips blank and # lines and
// tags every setting with its origin and line number for messages. CurrentSettings turns
// parameters that fail to read, are read-only or lack a single value into # lines, which
// ParseSettings then passes over.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Prefixes each line, so a header of several lines cannot leak into the settings. An empty text
// adds nothing, and a last line without a newline gets one.
std::string Commented(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "# " + line + "\n";
  return out;
}

}  // namespace

std::vector<FileSetting> ParseSettings(const std::string& text, const std::string& origin) {
  std::vector<FileSetting> settings;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // Also removes the carriage return that getline leaves on files with Windows line ends.
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::string where = origin + " line " + std::to_string(number);
    Assignment assignment;
    try {
      assignment = ParseAssignment(trimmed);
    } catch (const UsageError& e) {
      throw UsageError(where + ": " + e.what());
    }
    // Blanks around the '=' go here, so "Gain = 5" ends as "Gain" and "5". An empty value is let
    // through; an empty name is not.
    assignment.name = Trim(assignment.name);
    assignment.value = Trim(assignment.value);
    if (assignment.name.empty()) throw UsageError(where + ": no parameter name before '='");
    // File order is kept, and a name given twice yields two entries.
    settings.push_back({where, assignment});
  }
  return settings;
}

std::vector<FileSetting> ReadSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read the settings file " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return ParseSettings(text.str(), path);
}

std::string SettingLine(const std::string& name, const std::vector<host::Value>& values) {
  return name + " = " + FormatValues(values) + "\n";
}

std::string CurrentSettings(FGInstance* handle, const std::string& header) {
  const ParameterNames names = PublishedParameters();
  std::string out = Commented(header);
  for (const std::string& name : names.all) {
    // Write-only names are left out entirely, without even a # line.
    if (Contains(names.writeOnly, name)) continue;
    const GetResult value = GetParam(handle, name);
    // One unreadable parameter costs a remark, not the whole listing.
    if (!value.ok()) {
      out += "# " + name + ": " + DescribeResult(value.code) + "\n";
    } else if (Contains(names.readOnly, name)) {
      out += "# " + name + " = " + FormatValues(value.values) + " (read-only)\n";
    } else if (value.values.size() != 1) {
      out += "# " + name + " = " + FormatValues(value.values) + " (several values)\n";
    } else {
      out += SettingLine(name, value.values);
    }
  }
  return out;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  out << text;
  // Closed before the last check, since buffered text may fail to reach the disk only now.
  out.close();
  if (!out) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
}

std::string UtcTimeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Keeps the part below one second: 1234567 ms gives 567. Seconds and milliseconds use the same
  // clock reading, as two readings could straddle a second.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
#if defined(_WIN32)
  // The two platforms take these arguments in opposite order; both fill the local utc rather than
  // shared storage.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace qmgrab
