// Files the tool reads (the registry file, settings files): opened once without waiting, taken only
// when they are regular files, and read within a limit, so that a FIFO, a device or a folder named
// in their place is refused by name instead of blocking the tool or reading without end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qmgrab {

// The bytes of the regular file at `path`, at most `limit` of them. Throws ToolError naming the
// file (as "the <what> <path>") when it cannot be opened, is not a regular file (a FIFO, a device,
// a folder, ...), or is larger than the limit.
std::string ReadInputFile(const std::string& path, const std::string& what, size_t limit);

// Null when the file at `path` is a regular file that can be opened for reading (without waiting),
// else the reason ("it is a FIFO, not a regular file", the system's error text).
std::optional<std::string> InputFileFault(const std::string& path);

}  // namespace qmgrab
