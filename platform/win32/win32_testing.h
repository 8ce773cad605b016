// Test view of the platform layer: message boxes captured instead of shown.
//
// When the environment variable QM_MSGBOX_CAPTURE names a file, every MessageBoxA call of the
// platform layer appends one record to it and returns IDOK without showing anything. A record is:
// "QMBOX" magic (5 bytes), owner-is-null flag (1 byte), type (uint32 LE), text length (uint32 LE),
// text bytes, title length (uint32 LE), title bytes. The bytes are exactly those passed.
#pragma once

#include <string>
#include <vector>

namespace win32::testing {

struct CapturedMessageBox {
  std::string text;
  std::string title;
  unsigned type = 0;
  bool owner_null = true;
};

// Reads every record of a capture file (empty when the file does not exist).
std::vector<CapturedMessageBox> ReadCapturedMessageBoxes(const std::string& path);

}  // namespace win32::testing
