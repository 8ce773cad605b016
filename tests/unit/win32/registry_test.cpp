// Registry calls as the module makes them: open, create, query and close, on the registry of the
// platform (the registry file on Linux, the real registry on Windows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/win32/win32.h"
#include "tests/support/test_support.h"

namespace {

// This name begins with the whole of kSettings. CreateMakesAMissingKeyAndOpensAnExistingOne relies
// on that: the shorter key exists there, and creating the longer one must still count as a new
// key.
const std::string kSettingsX64 = "Software\\Quelmar\\Settings_X64";
const std::string kSettings = "Software\\Quelmar\\Settings";

class Registry : public ::testing::Test {
 protected:
  // The handle starts as null, so tests that expect a failed open can check that nothing was
  // handed out. GoogleTest's ASSERT macros need a void function, so this one uses EXPECT, and
  // callers that go on to use the handle assert that it is not null. The caller closes the handle
  // with Close.
  HKEY Open(const std::string& key, LONG expected = ERROR_SUCCESS) {
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h), expected) << key;
    return h;
  }
  void Close(HKEY h) { EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS); }

  qmtest::TestRegistry reg_;
};

// One call of RegQueryValueExA: bufferSize is what the size argument holds going in, reportedSize
// what it must hold afterwards.
struct QueryCase {
  const char* what;
  // False passes a null data pointer, which is a question about the size and succeeds. That
  // differs from a real buffer of size 0, which answers ERROR_MORE_DATA.
  bool withBuffer;
  DWORD bufferSize;
  LONG result;
  DWORD reportedSize;
  bool copied;
};

// The size always includes the string's terminator; a buffer one byte short is too small.
TEST_F(Registry, QueryAnswersSizesAndShortBuffersAsWindows) {
  reg_.SetValue(kSettingsX64, "SdkPath", "C:\\sdk");  // 6 characters + terminator
  // The value takes 7 bytes, so a size of 7 succeeds and 6 does not. The short cases still report
  // 7, which lets a caller allocate that much and ask again.
  const std::vector<QueryCase> cases = {
      {"size only", false, 0, ERROR_SUCCESS, 7, false},       {"exact buffer", true, 7, ERROR_SUCCESS, 7, true},
      {"one byte short", true, 6, ERROR_MORE_DATA, 7, false}, {"empty buffer", true, 0, ERROR_MORE_DATA, 7, false},
      {"large buffer", true, 260, ERROR_SUCCESS, 7, true},
  };
  HKEY h = Open(kSettingsX64);
  ASSERT_NE(h, nullptr);
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is larger than the biggest size passed (260), and its filler byte differs from
    // the value's bytes, so a write beyond the 7 expected bytes shows up at buf[7].
    std::vector<BYTE> buf(300, 0xAB);
    DWORD size = c.bufferSize;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(h, "SdkPath", nullptr, &type, c.withBuffer ? buf.data() : nullptr, &size), c.result);
    EXPECT_EQ(size, c.reportedSize);
    if (c.result == ERROR_SUCCESS) {
      EXPECT_EQ(type, REG_SZ);
    }
    if (c.copied) {
      // Seven bytes take in the literal's own terminator, so a missing one fails here.
      EXPECT_EQ(std::memcmp(buf.data(), "C:\\sdk", 7), 0);
      EXPECT_EQ(buf[7], 0xAB) << "nothing written past the value";
    }
  }
  Close(h);
}

TEST_F(Registry, QueryFindsNamesWithoutRegardToCaseAndReportsMissingOnes) {
  reg_.SetValue(kSettings, "Language", "TradChinese");
  // The empty name stands for the key's default value, which is read below by passing a null name.
  reg_.SetValue(kSettings, "", "default text");
  HKEY h = Open(kSettings);
  ASSERT_NE(h, nullptr);
  char buf[64];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(h, "LANGUAGE", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "TradChinese");
  // The size is both input and output, so it must be set again before each call. After the first
  // query it holds 12 ("TradChinese" and its terminator), one less than the 13 bytes "default
  // text" needs.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(h, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "default text");
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExA(h, "SdkPath", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_FILE_NOT_FOUND);
  // With neither buffer nor size the call just tells whether the value exists.
  EXPECT_EQ(RegQueryValueExA(h, "Language", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  Close(h);
}

TEST_F(Registry, BinaryValuesAreReadAsTheirBytes) {
  // The explicit length keeps the embedded zero: 3 + 1 + 4 = 8 bytes. Built from the literal
  // alone, the string would end after "Chi".
  const std::string bytes("Chi\0nese", 8);
  reg_.SetBinaryValue(kSettings, "Language", bytes);
  HKEY h = Open(kSettings);
  ASSERT_NE(h, nullptr);
  BYTE buf[260] = {};
  DWORD size = sizeof buf;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(h, "Language", nullptr, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // Binary data gets no terminator, so the size is 8 and not 9.
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(buf, bytes.data(), 8), 0);
  Close(h);
}

// Each value's type is reported, and texts stored as REG_SZ or REG_EXPAND_SZ in any form answer
// their 8-bit text with its terminator, as the A-functions do.
TEST_F(Registry, QueryReportsTheTypeAndAnswersTextTypesAsText) {
  reg_.SetValue(kSettings, "Quoted", "C:\\sdk");
  reg_.SetTypedText(kSettings, "Plain", "C:\\sdk", REG_SZ);
  reg_.SetTypedText(kSettings, "Expand", "C:\\sdk", REG_EXPAND_SZ);
  // Stored with the low byte first, the number is the bytes 2E 2F 73 00, which is the "./s" and
  // zero byte expected below.
  reg_.SetDwordValue(kSettings, "Number", 0x00732f2e);
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  };
  const std::string kTerminatedPath = std::string("C:\\sdk") + std::string(1, '\0');
  const Case cases[] = {
      {"Quoted", REG_SZ, kTerminatedPath},
      {"Plain", REG_SZ, kTerminatedPath},
      {"Expand", REG_EXPAND_SZ, kTerminatedPath},
      {"Number", REG_DWORD, std::string("./s\0", 4)},
  };
  HKEY h = Open(kSettings);
  ASSERT_NE(h, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buf[64] = {};
    DWORD size = sizeof buf;
    // None of the cases has this type, so a match proves that the call wrote it.
    DWORD type = 0xFFFF;
    ASSERT_EQ(RegQueryValueExA(h, c.name, nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.data.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.data);
  }
  Close(h);
}

TEST_F(Registry, ValuesKeepBytesOutsideAscii) {
  const std::string company = "\xC8\xF0\xBF\xB5";  // not ASCII, as a GBK company name could be
  reg_.SetValue(qmtest::kCompanyKey, "Company", company);
  EXPECT_EQ(reg_.Value(qmtest::kCompanyKey, "Company"), company);
}

TEST_F(Registry, KeysOpenWithoutRegardToCaseAndParentsExist) {
  reg_.SetLanguage("Chinese");
  HKEY h = Open("SOFTWARE\\quelmar\\SETTINGS");
  EXPECT_NE(h, nullptr);
  Close(h);
  // No value was set directly in this key; it has to exist because a key below it does.
  h = Open("Software\\Quelmar");
  EXPECT_NE(h, nullptr);
  // A sub-key opened relative to an opened key.
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExA(h, "Settings", 0, KEY_READ, &child), ERROR_SUCCESS);
  EXPECT_NE(child, nullptr);
  Close(child);
  Close(h);
}

TEST_F(Registry, MissingKeysDoNotOpen) {
  reg_.SetCompany();
  HKEY h = Open("Software\\Quelmar\\Settings_X64", ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(h, nullptr);
  // The lookup must compare whole key names, so the beginning of a longer name finds nothing.
  h = Open("Software\\Duduzoza Rirez", ERROR_FILE_NOT_FOUND);  // a prefix of a key's name
  EXPECT_EQ(h, nullptr);
}

TEST_F(Registry, CreateMakesAMissingKeyAndOpensAnExistingOne) {
  // These two entries are there to be read back after the create call, which must leave them as
  // they were.
  reg_.SetCompany();
  reg_.SetLanguage("Chinese");
  HKEY h = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsX64.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h, &disposition),
      ERROR_SUCCESS);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  Close(h);
  EXPECT_TRUE(reg_.KeyExists(kSettingsX64));
  // Everything else is still there.
  EXPECT_EQ(reg_.Value(qmtest::kCompanyKey, "Company"), std::string("Quelmar"));
  EXPECT_EQ(reg_.Value(kSettings, "Language"), std::string("Chinese"));

  // The disposition still holds REG_CREATED_NEW_KEY from the first call, so the check below passes
  // only if this call overwrites it.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  char buf[32];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(h, "Language", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "Chinese");
  Close(h);
}

// The module passes no disposition pointer and only looks at the handle.
TEST_F(Registry, CreateWithoutDispositionGivesAHandle) {
  HKEY h = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr);
  ASSERT_NE(h, nullptr);
  Close(h);
  EXPECT_TRUE(reg_.KeyExists(kSettings));
}

}  // namespace
