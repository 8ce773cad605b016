// The viewer page's files, embedded into the program at build time from tools/qmgrab/viewer/.
#pragma once

#include <cstddef>
#include <string>

namespace qmgrab {

struct ViewFile {
  const char* path;  // as requested: "/index.html", "/viewer.js", ...
  const char* contentType;
  const unsigned char* data;
  size_t size;
};

// The embedded file served at this path ("/" is "/index.html"), or null.
const ViewFile* FindViewFile(const std::string& path);

}  // namespace qmgrab
