// Typed parameter values on the command line: parsing NAME=VALUE, typing a text as the parameter
// expects, and printing values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_app.h"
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

// Whether the camera holds what was asked: numbers equal (reals as the single-precision numbers the
// interface keeps), texts equal without regard to ASCII case, a text and a number by their forms.
bool SameValue(const host::Value& asked, const host::Value& held);

// A value as a number, where it is one.
struct KindOfNumber {
  bool is = false;
  double value = 0.0;
};
KindOfNumber NumberOf(const host::Value& value);
const char* KindName(ValueKind kind);  // "integer", "real", "text", "unknown"

// A value for people: integers in decimal, reals in their shortest exact form, texts as UTF-8.
std::string FormatValue(const host::Value& value);
std::string FormatValues(const std::vector<host::Value>& values, const char* separator = ", ");

// The interface's texts (parameter descriptions, values) are ASCII or, for its Chinese texts, GBK.
// Returns valid UTF-8: UTF-8 input unchanged, GBK converted, and any byte that is neither shown as
// \xNN.
std::string DisplayText(const std::string& bytes);

// The interface's messages (the texts of information queries 1 and 12, "Cameras available:%d") are
// in the language the registry chooses: GBK for "Chinese", Big5 for "TradChinese".
enum class MessageCodePage { kGbk, kBig5 };
void SetMessageCodePage(MessageCodePage page);
// A message as valid UTF-8, converted from the code page set (GBK until one is set), as DisplayText.
std::string DisplayMessage(const std::string& bytes);

}  // namespace qmgrab
