// A small JSON writer for the tool's machine-readable output (two-space indentation).
#include "tools/qmgrab/json_writer.h"

#include <cmath>
#include <cstdio>

#include "tools/qmgrab/values.h"

namespace qmgrab {

// Streams JSON to an ostream as calls arrive, keeping only a stack of open objects and arrays plus
// a flag for a key that awaits its value. Values and openings first pass through BeforeValue,
// which places commas, line breaks and indentation. Callers must pair each Begin with its End, and
// inside an object call Key before each value. The quoting function works on its own and keeps no
// state.
std::string JsonQuote(const std::string& utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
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
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// A value after a key stays on the key's line and adds no comma, since the key was already counted
// as the element. Otherwise the count picks the separator: the first element gets a line break,
// later ones a comma too, then two spaces per open level.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!levels_.empty()) {
    Level& level = levels_.back();
    out_ << (level.count++ > 0 ? ",\n" : "\n") << std::string(levels_.size() * 2, ' ');
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ << '{';
  levels_.push_back({true, 0});
}

// The count is read before the level is popped, and the indentation is computed after it, so the
// brace lines up with the line that opened the object. An empty object stays "{}". Closing the
// outermost level ends the document with a newline.
void JsonWriter::EndObject() {
  const bool empty = levels_.back().count == 0;
  levels_.pop_back();
  if (!empty) out_ << '\n' << std::string(levels_.size() * 2, ' ');
  out_ << '}';
  if (levels_.empty()) out_ << '\n';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ << '[';
  levels_.push_back({false, 0});
}

void JsonWriter::EndArray() {
  const bool empty = levels_.back().count == 0;
  levels_.pop_back();
  if (!empty) out_ << '\n' << std::string(levels_.size() * 2, ' ');
  out_ << ']';
  if (levels_.empty()) out_ << '\n';
}

void JsonWriter::Key(const std::string& key) {
  BeforeValue();
  out_ << JsonQuote(key) << ": ";
  afterKey_ = true;
}

void JsonWriter::String(const std::string& text) {
  BeforeValue();
  out_ << JsonQuote(DisplayText(text));
}

void JsonWriter::Integer(int64_t value) {
  BeforeValue();
  out_ << value;
}

void JsonWriter::Real(double value) {
  BeforeValue();
  // JSON has no notation for infinity or NaN, so these become null.
  if (std::isfinite(value)) {
    out_ << FormatValue(host::Value::Real(value));
  } else {
    out_ << "null";
  }
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ << (value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_ << "null";
}

// Calls no BeforeValue itself, because the method it picks does; a second call would write a
// second separator.
void JsonWriter::Value(const host::Value& value) {
  switch (value.type) {
    case LONG_PAR:
      Integer(value.i);
      break;
    case DOUBLE_PAR:
      Real(value.d);
      break;
    case STRING_PAR:
      String(value.s);
      break;
    default:
      Null();
      break;
  }
}

void JsonWriter::Values(const std::vector<host::Value>& values) {
  BeginArray();
  for (const host::Value& v : values) Value(v);
  EndArray();
}

}  // namespace qmgrab
