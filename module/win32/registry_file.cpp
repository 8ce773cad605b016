// Parser and writer helpers for the registry text file of the Linux emulation.
#include "module/win32/registry_file.h"

#include <algorithm>

namespace win32::registry {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

constexpr std::string_view kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS",
                                       "HKEY_CURRENT_CONFIG"};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

void PutUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16LE code units (after the byte order mark) as UTF-8. False with the reason for an odd byte
// count or a surrogate without its partner.
bool Utf16LeToUtf8(std::string_view units, std::string& out, std::string& why) {
  if (units.size() % 2 != 0) {
    why = "UTF-16 file of an odd number of bytes";
    return false;
  }
  out.reserve(units.size() / 2);
  for (size_t i = 0; i < units.size(); i += 2) {
    uint32_t u = static_cast<uint8_t>(units[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(units[i + 1])) << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      uint32_t low = 0;
      if (i + 3 < units.size()) {
        low = static_cast<uint8_t>(units[i + 2]) | (static_cast<uint32_t>(static_cast<uint8_t>(units[i + 3])) << 8);
      }
      if (low < 0xDC00 || low > 0xDFFF) {
        why = "UTF-16 file with a lone surrogate";
        return false;
      }
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      why = "UTF-16 file with a lone surrogate";
      return false;
    }
    PutUtf8(u, out);
  }
  return true;
}

// The data of a string value stored as hex(1) or hex(2): UTF-16LE code units, turned into the 8-bit
// text (UTF-8 here) that the A-functions answer, terminator included when the data has one. What
// has no character (a lone surrogate) becomes '?', as an A-function's default character; an odd
// last byte is no code unit and is dropped.
std::string StringDataToText(std::string_view units) {
  std::string out;
  out.reserve(units.size() / 2);
  auto unitAt = [&units](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(units[i])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(units[i + 1])) << 8);
  };
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    uint32_t u = unitAt(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < units.size() && unitAt(i + 2) >= 0xDC00 && unitAt(i + 2) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unitAt(i + 2) - 0xDC00);
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = '?';
    }
    PutUtf8(u, out);
  }
  return out;
}

// UTF-8 text as UTF-16LE code units; false for bytes that are not UTF-8.
bool Utf8ToUtf16Le(std::string_view text, std::string& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp = 0;
    size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    auto unit = [&out](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  return true;
}

// A key path is a known root followed by non-empty components.
bool ValidKeyPath(std::string_view path) {
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) return false;
    if (first) {
      bool known = std::any_of(std::begin(kRoots), std::end(kRoots),
                               [&](std::string_view root) { return EqualNoCase(root, part); });
      if (!known) return false;
      first = false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool IsAtOrBelow(std::string_view path, std::string_view key) {
  if (path.size() == key.size()) return EqualNoCase(path, key);
  return path.size() > key.size() && path[key.size()] == '\\' && EqualNoCase(path.substr(0, key.size()), key);
}

// Reads a quoted text starting at s[pos] == '"'; on success pos is past the closing quote.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  ++pos;
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (pos + 1 >= s.size()) return false;
      char n = s[pos + 1];
      if (n != '\\' && n != '"') return false;
      out.push_back(n);
      pos += 2;
      continue;
    }
    out.push_back(c);
    ++pos;
  }
  return false;
}

// Parses "xx,xx,..." (possibly empty) into bytes.
bool ParseHexBytes(std::string_view s, std::string& out) {
  s = TrimBlanks(s);
  if (s.empty()) return true;
  size_t pos = 0;
  while (true) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos + 2 > s.size()) return false;
    int hi = HexDigit(s[pos]);
    int lo = HexDigit(s[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    pos += 2;
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos == s.size()) return true;
    if (s[pos] != ',') return false;
    ++pos;
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos == s.size()) return true;  // a trailing comma before a continuation
  }
}

struct Parser {
  std::string_view text;
  size_t pos = 0;
  size_t lineNo = 0;
  ParseResult result;
  Key* current = nullptr;
  bool deletedSection = false;
  std::string decoded;  // the text of a UTF-16 file

  bool NextLine(std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      pos = end + 1;
    }
    ++lineNo;
    return true;
  }

  void Fail(std::string what) {
    result.well_formed = false;
    result.error_line = lineNo;
    result.error = std::move(what);
  }

  Key* FindOrAddKey(std::string_view path) {
    for (Key& k : result.keys) {
      if (EqualNoCase(k.path, path)) return &k;
    }
    result.keys.push_back(Key{std::string(path), {}});
    return &result.keys.back();
  }

  void DeleteKeys(std::string_view path) {
    result.keys.erase(
        std::remove_if(result.keys.begin(), result.keys.end(), [&](const Key& k) { return IsAtOrBelow(k.path, path); }),
        result.keys.end());
  }

  bool Section(std::string_view line) {
    if (line.size() < 2 || line.back() != ']') {
      Fail("section line without a closing ']'");
      return false;
    }
    std::string_view path = line.substr(1, line.size() - 2);
    bool remove = !path.empty() && path.front() == '-';
    if (remove) path.remove_prefix(1);
    if (!ValidKeyPath(path)) {
      Fail("section names no key under a known root");
      return false;
    }
    current = nullptr;
    deletedSection = remove;
    if (remove) {
      DeleteKeys(path);
    } else {
      current = FindOrAddKey(path);
    }
    return true;
  }

  bool ValueLine(std::string_view line) {
    if (current == nullptr) {
      Fail(deletedSection ? "value under a removed key" : "value before any section");
      return false;
    }
    size_t p = 0;
    std::string name;
    if (line[0] == '@') {
      p = 1;
    } else if (!ReadQuoted(line, p, name)) {
      Fail("value name without a closing quote");
      return false;
    }
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p >= line.size() || line[p] != '=') {
      Fail("value name not followed by '='");
      return false;
    }
    ++p;
    while (p < line.size() && IsBlank(line[p])) ++p;
    std::string_view rest = line.substr(p);
    Value value;
    value.name = name;
    if (!rest.empty() && rest[0] == '"') {
      size_t q = 0;
      if (!ReadQuoted(rest, q, value.data) || !TrimBlanks(rest.substr(q)).empty()) {
        Fail("string value not closed, badly escaped or followed by text");
        return false;
      }
      value.data.push_back('\0');
      value.type = kRegSz;
    } else if (rest == "-") {
      auto& vals = current->values;
      vals.erase(std::remove_if(vals.begin(), vals.end(), [&](const Value& v) { return EqualNoCase(v.name, name); }),
                 vals.end());
      return true;
    } else if (StartsWithNoCase(rest, "dword:")) {
      std::string_view digits = rest.substr(6);
      if (digits.empty() || digits.size() > 8) {
        Fail("dword value needs 1 to 8 hex digits");
        return false;
      }
      uint32_t v = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) {
          Fail("dword value needs 1 to 8 hex digits");
          return false;
        }
        v = v * 16 + static_cast<uint32_t>(d);
      }
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      value.type = kRegDword;
    } else if (StartsWithNoCase(rest, "hex")) {
      std::string_view h = rest.substr(3);
      value.type = kRegBinary;
      if (!h.empty() && h[0] == '(') {
        size_t close = h.find(')');
        if (close == std::string_view::npos || close < 2 || close > 9) {
          Fail("hex(type) value with a bad type");
          return false;
        }
        uint32_t t = 0;
        for (char c : h.substr(1, close - 1)) {
          int d = HexDigit(c);
          if (d < 0) {
            Fail("hex(type) value with a bad type");
            return false;
          }
          t = t * 16 + static_cast<uint32_t>(d);
        }
        value.type = t;
        h.remove_prefix(close + 1);
      }
      if (h.empty() || h[0] != ':') {
        Fail("hex value without ':'");
        return false;
      }
      h.remove_prefix(1);
      // Continuation lines: a line ending in '\' goes on with the next line.
      std::string joined;
      std::string_view piece = TrimBlanks(h);
      while (!piece.empty() && piece.back() == '\\') {
        joined.append(piece.substr(0, piece.size() - 1));
        std::string_view next;
        if (!NextLine(next)) {
          Fail("hex value continued past the end of the file");
          return false;
        }
        piece = TrimBlanks(next);
      }
      joined.append(piece);
      if (!ParseHexBytes(joined, value.data)) {
        Fail("hex value with a bad byte list");
        return false;
      }
      if (value.type == kRegSz || value.type == kRegExpandSz) value.data = StringDataToText(value.data);
    } else {
      Fail("value of an unknown form");
      return false;
    }
    for (Value& v : current->values) {
      if (EqualNoCase(v.name, value.name)) {
        v = std::move(value);
        return true;
      }
    }
    current->values.push_back(std::move(value));
    return true;
  }

  void Run() {
    if (text.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
      result.encoding = TextEncoding::kUtf16Le;
      std::string why;
      if (!Utf16LeToUtf8(text.substr(kUtf16LeBom.size()), decoded, why)) {
        lineNo = 1;
        Fail(std::move(why));
        return;
      }
      text = decoded;
    } else if (text.substr(0, kUtf16BeBom.size()) == kUtf16BeBom) {
      lineNo = 1;
      Fail("UTF-16 big-endian file: only UTF-8 and UTF-16LE are read");
      return;
    } else if (text.substr(0, kBom.size()) == kBom) {
      text.remove_prefix(kBom.size());
    }
    std::string_view line;
    if (!NextLine(line)) {
      lineNo = 1;
      Fail("empty file: no header line");
      return;
    }
    bool terminated = text[pos - 1] == '\n';
    bool crlf = !line.empty() && line.back() == '\r';
    result.line_ending = (terminated && !crlf) ? "\n" : "\r\n";
    if (TrimBlanks(line) != kHeader && TrimBlanks(line) != kOldHeader) {
      Fail("first line is not the registry editor header");
      return;
    }
    result.well_formed = true;
    while (NextLine(line)) {
      std::string_view t = TrimBlanks(line);
      if (t.empty() || t[0] == ';') continue;
      bool ok = false;
      if (t[0] == '[') {
        ok = Section(t);
      } else if (t[0] == '"' || t[0] == '@') {
        ok = ValueLine(t);
      } else {
        Fail("line is neither a section, a value nor a comment");
      }
      if (!ok) return;
    }
  }
};

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

ParseResult Parse(std::string_view bytes) {
  Parser parser;
  parser.text = bytes;
  parser.result.line_ending = "\r\n";
  parser.Run();
  if (!parser.result.well_formed) {
    // Nothing of a file with a fault counts: what a reader would see depends on where the fault lies.
    parser.result.keys.clear();
    if (parser.result.error_line == 0) parser.result.error_line = 1;
  }
  return std::move(parser.result);
}

const Key* FindKey(const ParseResult& parsed, std::string_view path) {
  for (const Key& k : parsed.keys) {
    if (EqualNoCase(k.path, path)) return &k;
  }
  return nullptr;
}

bool KeyExists(const ParseResult& parsed, std::string_view path) {
  return std::any_of(parsed.keys.begin(), parsed.keys.end(), [&](const Key& k) { return IsAtOrBelow(k.path, path); });
}

std::string AppendKey(std::string_view original, std::string_view path, std::string_view lineEnding) {
  std::string out;
  if (original.empty()) {
    out.append(kHeader);
    out.append(lineEnding);
  } else {
    out.append(original);
    if (out.back() != '\n') out.append(lineEnding);
  }
  out.append(lineEnding);
  out.push_back('[');
  out.append(path);
  out.push_back(']');
  out.append(lineEnding);
  return out;
}

bool AppendKeyToFile(std::string_view original, const ParseResult& parsed, std::string_view path, std::string* out) {
  if (original.empty() || parsed.encoding == TextEncoding::kUtf8) {
    *out = AppendKey(original, path, parsed.line_ending);
    return true;
  }
  std::string added;
  const bool lineEnded = original.size() >= 2 && original.substr(original.size() - 2) == std::string_view("\n\0", 2);
  if (!lineEnded) added.append(parsed.line_ending);
  added.append(parsed.line_ending);
  added.push_back('[');
  added.append(path);
  added.push_back(']');
  added.append(parsed.line_ending);
  std::string units;
  if (!Utf8ToUtf16Le(added, units)) return false;
  out->assign(original);
  out->append(units);
  return true;
}

std::string EscapeString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace win32::registry
