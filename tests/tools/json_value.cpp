// A strict JSON reader for checking the tool's JSON output.
#include "tests/tools/json_value.h"

#include <cstdlib>

namespace qmtest {

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // One shared null value serves every missing key, so the returned reference stays valid after
  // the call. Lookups can be chained: root["a"]["b"] with no "a" searches the empty members of the
  // null value and gives null again, and nothing is inserted into the map.
  static const JsonValue kNull;
  const auto it = members.find(key);
  return it == members.end() ? kNull : it->second;
}

namespace {

// Recursive descent over one text. pos_ is the only cursor, each method leaves it just past what
// it accepted, and a false return stops the whole parse.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  bool Parse(JsonValue& out, std::string& error) {
    // The comma operator skips trailing blanks before the end test, so "1 \n" passes while "1 2"
    // fails at byte 2.
    const bool ok = Value(out, 0) && (SkipSpace(), pos_ == s_.size() || Fail("text after the value"));
    if (!ok) error = "at byte " + std::to_string(pos_) + ": " + error_;
    return ok;
  }

 private:
  // The first reason is kept. It returns false so that callers can fail in one expression.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }
  bool Literal(const char* word) {
    const std::string w = word;
    // compare() clips at the end of the text, so a cut word such as "tru" is unequal and nothing
    // is read out of range.
    if (s_.compare(pos_, w.size(), w) != 0) return Fail("unknown literal");
    pos_ += w.size();
    return true;
  }
  // Example: 0xE9 is below 0x800 and gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. 0xFF0C takes
  // the three-byte branch and gives EF BC 8C.
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Expects pos_ on the opening quote and appends to out, so callers pass an empty string. On
  // success pos_ is past the closing quote.
  bool String(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      // Unsigned, because with a signed char the bytes of UTF-8 sequences would be negative and
      // fail the control character test below.
      const auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as an unterminated string.
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Checked first, since substr would quietly return fewer than four characters near the
          // end of the text.
          if (pos_ + 4 > s_.size()) return Fail("short \\u escape");
          char* end = nullptr;
          const std::string hex = s_.substr(pos_, 4);
          const unsigned long cp = std::strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return Fail("bad \\u escape");
          pos_ += 4;
          AppendUtf8(out, static_cast<unsigned>(cp));
          break;
        }
        default:
          return Fail("unknown escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Number(JsonValue& out) {
    const size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    // The start of the digits, past any sign, so that "-" fails as empty and "-01" fails for its
    // leading zero, while "0" and "-0" pass.
    const size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return Fail("number without digits");
    if (s_[digits] == '0' && pos_ - digits > 1) return Fail("number with a leading zero");
    // Stays true only if neither a fraction nor an exponent follows: 5 is integral, 5.0 and 5e0
    // are not.
    out.integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      out.integral = false;
      const size_t fraction = ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == fraction) return Fail("fraction without digits");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      out.integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      const size_t exponent = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == exponent) return Fail("exponent without digits");
    }
    out.kind = JsonValue::Kind::kNumber;
    // strtod sees only the span checked above, so forms it would accept by itself, such as "inf"
    // or hexadecimal, never reach it.
    out.number = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }
  bool Value(JsonValue& out, int depth) {
    // Bounds the recursion, and with it the stack: the outermost value has depth 0, and a value at
    // depth 65 is refused.
    if (depth > 64) return Fail("nested too deeply");
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("value expected");
    const char c = s_[pos_];
    if (c == '{') {
      out.kind = JsonValue::Kind::kObject;
      ++pos_;
      SkipSpace();
      // The empty object is settled here, so inside the loop a name is required after each comma
      // and {"a":1,} fails.
      if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
      while (true) {
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("member name expected");
        std::string key;
        if (!String(key)) return false;
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("':' expected");
        ++pos_;
        // Must come before members[key] below, which creates the entry and would hide a repeated
        // name.
        if (out.members.count(key) != 0) return Fail("duplicate member");
        if (!Value(out.members[key], depth + 1)) return false;
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
        return Fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      out.kind = JsonValue::Kind::kArray;
      ++pos_;
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
      while (true) {
        // The element is added first and parsed in place. It starts as a null value, which the
        // "null" literal relies on.
        out.items.emplace_back();
        if (!Value(out.items.back(), depth + 1)) return false;
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
        return Fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      out.kind = JsonValue::Kind::kString;
      return String(out.text);
    }
    if (c == 't' || c == 'f') {
      out.kind = JsonValue::Kind::kBool;
      out.boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    // No kind is set: out is still a fresh value here, and its default kind is null.
    if (c == 'n') return Literal("null");
    if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
    return Fail("unexpected character");
  }

  // Not a copy: the text has to outlive the parser, as it does in ParseJson, where the parser is a
  // temporary.
  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue& out, std::string& error) {
  // Clears what an earlier parse left, since the parser only adds to items, members and text.
  // After a failure out may hold the part read so far.
  out = JsonValue{};
  return Parser(text).Parse(out, error);
}

}  // namespace qmtest
