// Typed parameter values on the command line: parsing NAME=VALUE, typing a text as the parameter
// expects, and printing values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_app.h"
#include "tools/qmgrab/errors.h"

namespace qmgrab {

// A NAME=VALUE assignment as typed; the value may start with "int:", "real:" or "text:" to force
// its type.
struct Assignment {
  std::string name;
  std::string value;
};

// Splits "NAME=VALUE" at the first '='. Throws UsageError when there is no '=' or no name.
Assignment ParseAssignment(const std::string& text);

// What a parameter expects, as far as the interface tells it.
enum class ValueKind { kUnknown, kInteger, kReal, kText };

// Parses value text into a host value of the given kind. kUnknown types it by its form: an integer,
// else a real, else a text. A type prefix ("int:", "real:", "text:") wins over the kind. Throws
// UsageError naming the parameter when the text is not of the kind.
host::Value ParseValue(const std::string& name, const std::string& text, ValueKind kind);

// Strict number parsing of a whole text (no spaces, no trailing characters).
std::optional<int64_t> ParseInteger(const std::string& text);
std::optional<double> ParseReal(const std::string& text);

ValueKind KindOf(const host::Value& value);
const char* KindName(ValueKind kind);  // "integer", "real", "text", "unknown"

// A value for people: integers in decimal, reals in their shortest exact form, texts as UTF-8.
std::string FormatValue(const host::Value& value);
std::string FormatValues(const std::vector<host::Value>& values, const char* separator = ", ");

// The interface's texts are ASCII or, for its Chinese texts, GBK. Returns valid UTF-8: UTF-8 input
// unchanged, GBK converted, and any byte that is neither shown as \xNN.
std::string DisplayText(const std::string& bytes);

}  // namespace qmgrab
