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
#include "tools/qmgrab/input_file.h"
#include "tools/qmgrab/output_file.h"
#include "tools/qmgrab/session.h"

namespace qmgrab {

namespace {

// A settings file holds one line per parameter: far less than this.
constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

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

// A text that cannot stand as it is after "name = ": a control character (a line break above all)
// would end the line or start another one, blanks at its ends would be trimmed away, and a quote at
// its start would be taken for quoting.
bool NeedsQuotes(const std::string& text) {
  if (text.empty()) return false;
  if (text.front() == '"' || text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t') {
    return true;
  }
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text inside a quoted value ("..." with \\ \" \n \r \t \xHH); false for a bad escape or a
// quote inside.
bool Unquoted(const std::string& quoted, std::string* text) {
  text->clear();
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '"') return false;
    if (c != '\\') {
      text->push_back(c);
      continue;
    }
    if (++i + 1 >= quoted.size()) return false;
    switch (quoted[i]) {
      case '"':
      case '\\':
        text->push_back(quoted[i]);
        break;
      case 'n':
        text->push_back('\n');
        break;
      case 'r':
        text->push_back('\r');
        break;
      case 't':
        text->push_back('\t');
        break;
      case 'x': {
        const int hi = i + 2 < quoted.size() ? HexValue(quoted[i + 1]) : -1;
        const int lo = i + 2 < quoted.size() ? HexValue(quoted[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        text->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Values as a settings line carries them: texts quoted where they could not stand as they are.
std::string ValuesText(const std::vector<host::Value>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i].type == STRING_PAR ? SettingsText(FormatValue(values[i])) : FormatValue(values[i]);
  }
  return out;
}

}  // namespace

std::string SettingsText(const std::string& text) { return NeedsQuotes(text) ? Quoted(text) : text; }

std::vector<FileSetting> ParseSettings(const std::string& text, const std::string& origin) {
  std::vector<FileSetting> settings;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::string where = origin + " line " + std::to_string(number);
    Assignment assignment;
    try {
      assignment = ParseAssignment(trimmed);
    } catch (const UsageError& e) {
      throw UsageError(where + ": " + e.what());
    }
    assignment.name = Trim(assignment.name);
    assignment.value = Trim(assignment.value);
    if (assignment.name.empty()) throw UsageError(where + ": no parameter name before '='");
    // A quoted value is a text, read back exactly as it was written.
    const std::string& value = assignment.value;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      std::string text;
      if (!Unquoted(value, &text)) {
        throw UsageError(std::string(where).append(": bad escape or quote in the quoted text ").append(value));
      }
      assignment.value = "text:" + text;
    }
    settings.push_back({where, assignment});
  }
  return settings;
}

std::vector<FileSetting> ReadSettingsFile(const std::string& path) {
  return ParseSettings(ReadInputFile(path, "settings file", kMaxSettingsFileBytes), path);
}

std::string SettingLine(const std::string& name, const std::vector<host::Value>& values) {
  return name + " = " + ValuesText(values) + "\n";
}

std::string CurrentSettings(FGInstance* handle, const std::string& header) {
  const ParameterNames names = PublishedParameters();
  std::string out = Commented(header);
  for (const std::string& name : names.all) {
    if (Contains(names.writeOnly, name)) continue;
    const GetResult value = GetParam(handle, name);
    if (!value.ok()) {
      out += "# " + name + ": " + DescribeResult(value.code) + "\n";
    } else if (Contains(names.readOnly, name)) {
      out += "# " + name + " = " + ValuesText(value.values) + " (read-only)\n";
    } else if (value.values.size() != 1) {
      out += "# " + name + " = " + ValuesText(value.values) + " (several values)\n";
    } else {
      out += SettingLine(name, value.values);
    }
  }
  return out;
}

void WriteTextFile(const std::string& path, const std::string& text) {
  // Written as the images are: never through a link, renamed over the target once complete.
  OutputFile file(path);
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
    throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  }
  file.Commit();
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
