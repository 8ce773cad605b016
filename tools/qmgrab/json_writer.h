// A small JSON writer for the tool's machine-readable output (two-space indentation).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_app.h"

namespace qmgrab {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(const std::string& key);      // inside an object, before its value
  void String(const std::string& text);  // text shown as UTF-8 (see DisplayText)
  void Integer(int64_t value);
  void Real(double value);
  void Bool(bool value);
  void Null();
  void Value(const host::Value& value);                 // an integer, real or text host value
  void Values(const std::vector<host::Value>& values);  // as an array

 private:
  void BeforeValue();
  struct Level {
    bool isObject;
    int count;
  };
  std::ostream& out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// Escapes a UTF-8 text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& utf8);

}  // namespace qmgrab
