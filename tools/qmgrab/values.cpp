// Typed parameter values on the command line: parsing NAME=VALUE, typing a text as the parameter
// expects, and printing values.
#include "tools/qmgrab/values.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qmgrab {

// Everything after the first '=' belongs to the value, so "a=b=c" gives name "a" and value "b=c",
// and "a=" gives an empty value. Neither side is trimmed here.
Assignment ParseAssignment(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) throw UsageError("'" + text + "' is not NAME=VALUE");
  if (eq == 0) throw UsageError("'" + text + "' has no parameter name before '='");
  return Assignment{text.substr(0, eq), text.substr(eq + 1)};
}

std::optional<int64_t> ParseInteger(const std::string& text) {
  size_t pos = 0;
  bool negative = false;
  // The sign is taken off here because from_chars reads no sign into an unsigned number; a second
  // one, as in "+-5", therefore fails there.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int base = 10;
  // More than two characters are required so that a bare "0x" stays decimal and is refused at its
  // 'x'.
  if (text.size() - pos > 2 && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, magnitude, base);
  // Overflow past 64 bits shows in ec, trailing characters show in end; both must be tested.
  if (ec != std::errc() || end != last) return std::nullopt;
  // A negative number may reach 2^63, a positive one only 2^63 - 1. Hexadecimal text follows the
  // same limit: 0xFFFFFFFFFFFFFFFF is refused, not wrapped to -1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  // 2^63 does not fit int64_t before it is negated, so the lowest value is returned directly.
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

std::optional<double> ParseReal(const std::string& text) {
  // strtod skips leading white space by itself, so it has to be refused beforehand.
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  // strtod sets errno on a range error but does not clear it, so an older ERANGE would otherwise
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The isfinite test refuses "inf" and "nan", which strtod accepts.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

host::Value ParseValue(const std::string& name, const std::string& text, ValueKind kind) {
  std::string body = text;
  struct Prefix {
    const char* text;
    ValueKind kind;
  };
  static constexpr Prefix kPrefixes[] = {
      {"int:", ValueKind::kInteger}, {"real:", ValueKind::kReal}, {"text:", ValueKind::kText}};
  for (const Prefix& prefix : kPrefixes) {
    const std::string p = prefix.text;
    if (body.compare(0, p.size(), p) == 0) {
      body = body.substr(p.size());
      kind = prefix.kind;
      // Only one prefix is removed: "text:int:5" becomes the text "int:5".
      break;
    }
  }
  switch (kind) {
    case ValueKind::kInteger:
      if (auto v = ParseInteger(body)) return host::Value::Int(*v);
      throw UsageError("value '" + body + "' for '" + name + "' is not an integer");
    case ValueKind::kReal:
      if (auto v = ParseReal(body)) return host::Value::Real(*v);
      throw UsageError("value '" + body + "' for '" + name + "' is not a number");
    case ValueKind::kText:
      return host::Value::Text(body);
    case ValueKind::kUnknown:
      break;
  }
  // Integers go first because ParseReal would take them too. "5" becomes an integer, "5.0" and
  // "1e3" become reals, "on" becomes a text, and an integer too large for 64 bits becomes a real.
  if (auto v = ParseInteger(body)) return host::Value::Int(*v);
  if (auto v = ParseReal(body)) return host::Value::Real(*v);
  return host::Value::Text(body);
}

ValueKind KindOf(const host::Value& value) {
  switch (value.type) {
    case LONG_PAR:
      return ValueKind::kInteger;
    case DOUBLE_PAR:
      return ValueKind::kReal;
    case STRING_PAR:
      return ValueKind::kText;
    default:
      return ValueKind::kUnknown;
  }
}

KindOfNumber NumberOf(const host::Value& value) {
  if (value.type == LONG_PAR) return {true, static_cast<double>(value.i)};
  if (value.type == DOUBLE_PAR) return {true, value.d};
  return {};
}

bool SameValue(const host::Value& asked, const host::Value& held) {
  const KindOfNumber a = NumberOf(asked), h = NumberOf(held);
  if (a.is && h.is) {
    // A real asked as 0.1 and held as the single-precision 0.1, widened to 0.10000000149, differs
    // as a double but matches after both are narrowed.
    return a.value == h.value || static_cast<float>(a.value) == static_cast<float>(h.value);
  }
  // With a text on either side the printed forms decide: integer 5 equals text "5", while real 5.0
  // prints as "5.0" and does not.
  const std::string x = FormatValue(asked), y = FormatValue(held);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
}

const char* KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kInteger:
      return "integer";
    case ValueKind::kReal:
      return "real";
    case ValueKind::kText:
      return "text";
    case ValueKind::kUnknown:
      break;
  }
  return "unknown";
}

namespace {

// Shortest text that reads back as the same number; a value that is exactly a single-precision
// number (the interface keeps its gains as such) is written in that precision's shortest form.
std::string FormatReal(double d) {
  char buffer[64];
  std::to_chars_result r{};
  const float f = static_cast<float>(d);
  // A single-precision 0.1 widened to double prints as "0.1" this way, not as 0.10000000149011612.
  if (std::isfinite(d) && static_cast<double>(f) == d) {
    r = std::to_chars(buffer, buffer + sizeof buffer, f);
  } else {
    r = std::to_chars(buffer, buffer + sizeof buffer, d);
  }
  // to_chars writes no terminator; r.ptr marks the end of the text.
  std::string out(buffer, r.ptr);
  // Mark a whole number as a real so that it reads back as one.
  if (std::isfinite(d) && out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string FormatValue(const host::Value& value) {
  switch (value.type) {
    case LONG_PAR:
      return std::to_string(value.i);
    case DOUBLE_PAR:
      return FormatReal(value.d);
    case STRING_PAR:
      return DisplayText(value.s);
    default:
      return "<value of type " + std::to_string(value.type) + ">";
  }
}

std::string FormatValues(const std::vector<host::Value>& values, const char* separator) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += separator;
    out += FormatValue(values[i]);
  }
  return out;
}

}  // namespace qmgrab
