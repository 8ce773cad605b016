// The module's language index: the language rule and where the module reads its language from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "module/sdk/sdk_loader.h"
#include "tests/support/sdk_test_env.h"

namespace {

using qmtest::RegValue;

// Only the two exact words count; case, blanks, extra words and empty texts all mean English.
TEST(LanguageRule, ExactWordsOnly) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  // Each wrong text sits close to an accepted word: "Chinese " would pass a prefix compare,
  // "Simplified Chinese" a substring search and "chinese" a compare that ignores case.
  const Case cases[] = {
      {"Chinese", 1},
      {"TradChinese", 2},
      {"English", 0},
      {"chinese", 0},
      {"CHINESE", 0},
      {"tradchinese", 0},
      {"Chinese ", 0},
      {" Chinese", 0},
      {"TradChinese ", 0},
      {"Chinese\n", 0},
      {"Simplified Chinese", 0},
      {"Traditional TradChinese", 0},
      {"Chin", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageFromText(c.text), c.expected) << '"' << c.text << '"';
  // Null must give 0 without being compared as text.
  EXPECT_EQ(LanguageFromText(nullptr), 0);
}

// The module's language comes from "Settings", never from "Settings_X64"; every failure is English.
TEST(ReadSdkLanguage, FromTheSettingsKey) {
  const std::string company = qmtest::kSdkTestCompany;
  const RegValue companyValue = {qmtest::kCompanyKey, "Company", company};
  struct Case {
    const char* what;
    std::vector<RegValue> values;
    int32_t expected;
  };
  const Case cases[] = {
      {"Chinese", {companyValue, {qmtest::kSettingsKey, "Language", "Chinese"}}, 1},
      {"Traditional Chinese", {companyValue, {qmtest::kSettingsKey, "Language", "TradChinese"}}, 2},
      {"English", {companyValue, {qmtest::kSettingsKey, "Language", "English"}}, 0},
      {"lower case", {companyValue, {qmtest::kSettingsKey, "Language", "tradchinese"}}, 0},
      {"independent of Settings_X64",
       {companyValue,
        {qmtest::kSettingsX64Key, "Language", "Chinese"},
        {qmtest::kSettingsKey, "Language", "TradChinese"}},
       2},
      {"only Settings_X64 has a language", {companyValue, {qmtest::kSettingsX64Key, "Language", "Chinese"}}, 0},
      {"settings key without the value", {companyValue, {qmtest::kSettingsKey, "Other", "Chinese"}}, 0},
      {"no settings key", {companyValue}, 0},
      {"value too long to read", {companyValue, {qmtest::kSettingsKey, "Language", std::string(300, 'C')}}, 0},
      // Only a text type is a language: binary bytes or a number that spell a word are not.
      {"binary bytes of the word", {companyValue, {qmtest::kSettingsKey, "Language", "TradChinese", true}}, 0},
      {"binary bytes with a terminator",
       {companyValue, {qmtest::kSettingsKey, "Language", std::string("Chinese\0", 8), true}},
       0},
      {"number", {companyValue, {qmtest::kSettingsKey, "Language", std::string("Chi\0", 4), false, 4}}, 0},
      {"REG_SZ stored as UTF-16 (hex(1))", {companyValue, {qmtest::kSettingsKey, "Language", "Chinese", false, 1}}, 1},
      {"REG_EXPAND_SZ stored as UTF-16 (hex(2))",
       {companyValue, {qmtest::kSettingsKey, "Language", "TradChinese", false, 2}},
       2},
      {"company stored as a number",
       {{qmtest::kCompanyKey, "Company", std::string("QmT\0", 4), false, 4},
        {"Software\\QmT\\Settings", "Language", "Chinese"}},
       0},
      {"company stored as REG_EXPAND_SZ",
       {{qmtest::kCompanyKey, "Company", company, false, 2}, {qmtest::kSettingsKey, "Language", "Chinese"}},
       1},
      {"no company key", {{qmtest::kSettingsKey, "Language", "Chinese"}}, 0},
      {"company fills its buffer",
       {{qmtest::kCompanyKey, "Company", std::string(64, 'Q')},
        {"Software\\" + std::string(64, 'Q') + "\\Settings", "Language", "Chinese"}},
       0},
  };
  std::string dir = qmtest::MakeTempDir();
  qmtest::Registry registry(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    registry.Write(c.values);
    EXPECT_EQ(ReadSdkLanguage(), c.expected);
  }
}

// Reading the language creates a missing "Settings" key.
TEST(ReadSdkLanguage, CreatesAMissingSettingsKey) {
  std::string dir = qmtest::MakeTempDir();
  qmtest::Registry registry(dir);
  registry.Write({{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany}});
  // Without this check, a key that was already there would let the last expectation pass.
  ASSERT_FALSE(registry.KeyExists(qmtest::kSettingsKey));
  // A newly created key holds no "Language" value, hence English.
  EXPECT_EQ(ReadSdkLanguage(), 0);
  EXPECT_TRUE(registry.KeyExists(qmtest::kSettingsKey));
}

}  // namespace
