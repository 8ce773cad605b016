// A strict JSON reader for checking the tool's JSON output: a parse either succeeds completely or
// reports where it failed.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qmtest {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0.0;
  bool integral = false;  // the number was written without fraction or exponent
  std::string text;       // string contents (UTF-8)
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  const JsonValue& operator[](const std::string& key) const;  // a null value when absent
};

// Parses the whole text; on failure returns false with the byte offset and reason in error.
bool ParseJson(const std::string& text, JsonValue& out, std::string& error);

}  // namespace qmtest
