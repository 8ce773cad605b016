// The registry text file of the Linux emulation: a parser that takes any bytes, and the text of a new key.
//
// The file is in the registry export format:
//   Windows Registry Editor Version 5.00        (or REGEDIT4, the older header)
//
//   [HKEY_LOCAL_MACHINE\Software\Quelmar\Settings]
//   "Language"="Chinese"
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,\   (a line ending in a backslash goes on in the next line)
//     03
//   @="default value"
// The text is UTF-8 (a byte order mark before the header is allowed; other bytes are kept as they
// are), or UTF-16LE with its byte order mark as the registry editor exports it, read as UTF-8. Lines
// may end in LF or CRLF; blank lines and lines starting with ';' are ignored. String values unescape
// \\ and \" and keep every other byte as it is. String data stored as hex(1) (REG_SZ) or hex(2)
// (REG_EXPAND_SZ) is UTF-16LE, and is held as the 8-bit text (UTF-8) an A-function answers; every
// other type keeps its bytes. "Name"=- removes a value; a section line [-KEY] removes a key and the
// keys below it.
// A file with any line that is not well formed holds nothing: it has no keys, the first fault is
// reported, and no key is ever added to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win32::registry {

struct Value {
  std::string name;   // empty for the default value (@)
  uint32_t type = 0;  // REG_SZ for strings, REG_DWORD, REG_BINARY or hex(N)'s N
  std::string data;   // the bytes read back; strings include their terminator (hex(1) and hex(2)
                      // as 8-bit text, with a terminator when the stored data has one)
};

struct Key {
  std::string path;  // as written in the file, e.g. "HKEY_LOCAL_MACHINE\Software\Quelmar"
  std::vector<Value> values;
};

enum class TextEncoding { kUtf8, kUtf16Le };

struct ParseResult {
  std::vector<Key> keys;                        // in the order of their first section; repeated sections merge; none
                                                // when the file is not well formed
  bool well_formed = false;                     // the whole input was read without a fault
  size_t error_line = 0;                        // 1-based line of the first fault (0 when well formed)
  std::string error;                            // what the fault was
  std::string line_ending;                      // "\r\n" or "\n", as the header line ends ("\r\n" when unknown)
  TextEncoding encoding = TextEncoding::kUtf8;  // as the byte order mark says
};

// Parses a registry file held in memory; never fails, never reads outside the input.
ParseResult Parse(std::string_view bytes);

// ASCII case-insensitive equality of key paths and value names.
bool EqualNoCase(std::string_view a, std::string_view b);

// The key with the given full path, or null. A key that only has sections below it is not listed.
const Key* FindKey(const ParseResult& parsed, std::string_view path);

// True when the key exists: it has a section, or a section lies below it.
bool KeyExists(const ParseResult& parsed, std::string_view path);

// The file with a new, empty key appended: `original` kept byte for byte, a line ending added if its
// last line lacks one, then a blank line and the section line. An empty `original` gets the header.
std::string AppendKey(std::string_view original, std::string_view path, std::string_view lineEnding);

// AppendKey in the file's own encoding and line ending (`parsed` is the parse of `original`). False
// when the key's path cannot be written in that encoding (bytes that are not UTF-8 in a UTF-16 file).
bool AppendKeyToFile(std::string_view original, const ParseResult& parsed, std::string_view path, std::string* out);

// A string escaped for a "Name"="value" line (\\ and \").
std::string EscapeString(std::string_view text);

}  // namespace win32::registry
