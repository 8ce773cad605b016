// Settings files: "name = value" lines applied in order, with blank lines and comment lines (first
// character '#'). `qmgrab get --all` and `qmgrab set --save` write them, `grab --load` applies them.
#pragma once

#include <string>
#include <vector>

#include "host/host_app.h"
#include "tools/qmgrab/values.h"

namespace qmgrab {

// One setting of a file, with where it stands ("FILE line N").
struct FileSetting {
  std::string origin;
  Assignment assignment;
};

// Parses a settings text; blanks around the name and the value are dropped. Throws UsageError
// naming the origin and line of a line that is not NAME=VALUE.
std::vector<FileSetting> ParseSettings(const std::string& text, const std::string& origin);

// Reads and parses a settings file; throws ToolError when it cannot be read.
std::vector<FileSetting> ReadSettingsFile(const std::string& path);

// A camera's or a user's text (a value, a name, a serial number) as settings files and PNG texts
// carry it: as it is when it can stand on one line, else quoted ("...", with \\ \" \n \r \t \xHH),
// so that it can never end a line or start one; a settings file reads a quoted value back as that
// exact text.
std::string SettingsText(const std::string& text);

// One line of a settings file: "name = value".
std::string SettingLine(const std::string& name, const std::vector<host::Value>& values);

// Every published parameter of the open camera that can be read, as a settings text in the order
// of the parameter list: read-write ones as lines; read-only ones, and those that cannot be read,
// as comments. Starts with the comment lines of `header`.
std::string CurrentSettings(FGInstance* handle, const std::string& header);

// Writes the text to the file, replacing it; throws ToolError naming the file on failure.
void WriteTextFile(const std::string& path, const std::string& text);

// The time now, UTC, as 2024-05-01T12:34:56.789Z.
std::string UtcTimeText();

}  // namespace qmgrab
