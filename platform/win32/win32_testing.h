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

// Reads every record of a capture file (empty when the file does not exist); a cut-off last record
// is left out.
std::vector<CapturedMessageBox> ReadCapturedMessageBoxes(const std::string& path);

#if !defined(_WIN32)
// The UTF-8 form of a message box text in the given code page (936 GBK, 950 Big5, anything else:
// the bytes as they are), as the Linux emulation writes it to standard error. A byte sequence that
// is not valid in the code page becomes U+FFFD.
std::string MessageBoxTextToUtf8(const std::string& text, unsigned codePage);
#endif

}  // namespace win32::testing
