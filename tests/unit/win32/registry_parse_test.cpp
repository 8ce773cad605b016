// Registry text file parser: well-formed files, faults, partial reads and the appended key.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "module/win32/registry_file.h"

namespace reg = win32::registry;

namespace {

// Passes text straight to the registry parser, with no file involved, and compares keys, values,
// error lines and encodings with what each table expects. Well-formed, faulty, cut-off and
// randomly damaged texts go through Parse, and a text with any fault must come back without keys.
// The later tests build new text with AppendKey, AppendKeyToFile or EscapeString and parse it
// again, so that writing and reading are checked against each other. Expected string data ends in
// Z, because the parser keeps the terminator as part of the value.
const std::string kHead = "Windows Registry Editor Version 5.00\r\n";

// The type is the registry's own number: the tables use 1 for strings, 2 for expandable strings, 3
// for binary, 4 for dword, 7 for string lists and 11 for qword. The data is raw bytes and may
// contain NULs.
struct ValueRow {
  std::string name;
  uint32_t type;
  std::string data;
};

struct KeyRow {
  std::string path;
  std::vector<ValueRow> values;
};

// Order counts, for keys and for values. The size checks are fatal because the loops index both
// sides; a failure leaves this function, and the calling loop goes on with its next case.
void ExpectKeys(const reg::ParseResult& r, const std::vector<KeyRow>& want) {
  ASSERT_EQ(r.keys.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.keys[i].path, want[i].path);
    ASSERT_EQ(r.keys[i].values.size(), want[i].values.size()) << want[i].path;
    for (size_t j = 0; j < want[i].values.size(); ++j) {
      EXPECT_EQ(r.keys[i].values[j].name, want[i].values[j].name);
      EXPECT_EQ(r.keys[i].values[j].type, want[i].values[j].type) << want[i].values[j].name;
      EXPECT_EQ(r.keys[i].values[j].data, want[i].values[j].data) << want[i].values[j].name;
    }
  }
}

// Built from a count and a character, since a string made from the literal "\0" alone would be
// empty.
const std::string Z(1, '\0');  // a string value's terminator

// The text as the registry editor exports it: UTF-16LE after its byte order mark (ASCII and the
// two-byte UTF-8 forms are enough here).
std::string Utf16(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned cp = static_cast<unsigned char>(utf8[i]);
    // A two-byte form is joined into one code point and its second byte consumed: C3 A9 gives (3
    // << 6) | 29 hex = E9. The length test keeps a lead byte at the very end from reading further.
    if (cp >= 0xC0 && i + 1 < utf8.size()) cp = ((cp & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    // Low byte first, as little-endian asks: E9 becomes E9 00.
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
  }
  return out;
}

struct GoodCase {
  const char* what;
  std::string text;
  // In order of first appearance: a section that is repeated later stays at its first place.
  std::vector<KeyRow> keys;
};

// Each row: a well-formed file and exactly the keys and values it holds.
TEST(RegistryParse, WellFormedFilesGiveTheirKeysAndValues) {
  // Some rows fix less obvious rules. A dword is stored low byte first, so 0000010a becomes 0a 01
  // 00 00. A repeated section keeps the first spelling of its path, while a repeated value takes
  // the last spelling and data. Removing B also removes B\C but not Bx, since whole components are
  // compared. In hex(2) text a lone surrogate becomes "?" and an odd last byte is dropped. Data
  // with NULs inside is given with its length, because a bare literal would end at the first one.
  const std::vector<GoodCase> cases = {
      {"header only", kHead, {}},
      {"header without line end", "Windows Registry Editor Version 5.00", {}},
      {"one string value",
       kHead + "\r\n[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings]\r\n\"Language\"=\"Chinese\"\r\n",
       {{"HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings", {{"Language", 1, "Chinese" + Z}}}}},
      {"LF line ends, no final line end",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"",
       {{"HKEY_LOCAL_MACHINE\\A", {{"x", 1, "1" + Z}}}}},
      {"escapes in names and values",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"a\\\"b\\\\c\"=\"C:\\\\sdk\\\\\"\r\n\"q\"=\"say \\\"hi\\\"\"\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"a\"b\\c", 1, "C:\\sdk\\" + Z}, {"q", 1, "say \"hi\"" + Z}}}}},
      {"empty string and default value",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"e\"=\"\"\r\n@=\"dflt\"\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"e", 1, Z}, {"", 1, "dflt" + Z}}}}},
      {"bytes outside ASCII kept (GBK text)",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"t\"=\"\xB4\xED\xCE\xF3\"\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"t", 1, "\xB4\xED\xCE\xF3" + Z}}}}},
      {"dword little-endian",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"d\"=dword:0000010a\r\n\"s\"=dword:F\r\n",
       {{"HKEY_LOCAL_MACHINE\\A",
         {{"d", 4, std::string("\x0a\x01\x00\x00", 4)}, {"s", 4, std::string("\x0f\0\0\0", 4)}}}}},
      {"hex, hex(N) and continuation lines",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"b\"=hex:01,ff,\\\r\n  00,7f\r\n\"x\"=hex(2):41,00\r\n\"n\"=hex:\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"b", 3, std::string("\x01\xff\x00\x7f", 4)}, {"x", 2, "A"}, {"n", 3, ""}}}}},
      // String data in the export's UTF-16LE form is held as the 8-bit text an A-function answers:
      // UTF-8 here, the terminator kept when the data has one; other types keep their bytes.
      {"hex(1) and hex(2) strings as 8-bit text",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"p\"=hex(2):2f,00,6f,00,70,00,74,00,00,00\r\n"
               "\"s\"=hex(1):63,00,61,00,66,00,e9,00,00,00\r\n\"m\"=hex(7):41,00,00,00,00,00\r\n"
               "\"q\"=hex(b):01,00,00,00,00,00,00,00\r\n",
       {{"HKEY_LOCAL_MACHINE\\A",
         {{"p", 2, "/opt" + Z},
          {"s", 1, "caf\xC3\xA9" + Z},
          {"m", 7, std::string("A\0\0\0\0\0", 6)},
          {"q", 11, std::string("\x01\0\0\0\0\0\0\0", 8)}}}}},
      {"hex(2) edge cases: a pair of surrogates, a lone one, an odd last byte, no terminator",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"e\"=hex(2):3d,d8,00,de,00,00\r\n\"l\"=hex(2):00,dc,41,00\r\n"
               "\"o\"=hex(2):41,00,42\r\n\"z\"=hex(2):\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"e", 2, "\xF0\x9F\x98\x80" + Z}, {"l", 2, "?A"}, {"o", 2, "A"}, {"z", 2, ""}}}}},
      {"comments, blank lines, blanks around lines",
       kHead + "; a comment\r\n\r\n  [HKEY_LOCAL_MACHINE\\A]  \r\n\t\"x\" = \"1\"\t\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"x", 1, "1" + Z}}}}},
      {"UTF-8 byte order mark before the header",
       "\xEF\xBB\xBF" + kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {}}}},
      {"repeated section merges, last value wins, case-insensitive",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\B]\r\n[hkey_local_machine\\a]\r\n\"X\"="
               "\"2\"\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"X", 1, "2" + Z}}}, {"HKEY_LOCAL_MACHINE\\B", {}}}},
      {"value removal and key removal",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"\r\n\"y\"=\"2\"\r\n\"x\"=-\r\n[HKEY_LOCAL_MACHINE\\B\\C]\r\n"
               "[HKEY_LOCAL_MACHINE\\Bx]\r\n[-HKEY_LOCAL_MACHINE\\B]\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"y", 1, "2" + Z}}}, {"HKEY_LOCAL_MACHINE\\Bx", {}}}},
      {"other roots",
       kHead + "[HKEY_CURRENT_USER\\A]\r\n[HKEY_USERS\\B]\r\n",
       {{"HKEY_CURRENT_USER\\A", {}}, {"HKEY_USERS\\B", {}}}},
      {"']' inside a key name", kHead + "[HKEY_LOCAL_MACHINE\\a]b]\r\n", {{"HKEY_LOCAL_MACHINE\\a]b", {}}}},
      {"older REGEDIT4 header",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"\r\n",
       {{"HKEY_LOCAL_MACHINE\\A", {{"x", 1, "1" + Z}}}}},
      {"UTF-16LE export with its byte order mark, read as UTF-8",
       Utf16(kHead + "\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"SdkPath\"=\"C:\\\\sdk\"\r\n\"t\"=\"caf\xC3\xA9\"\r\n"),
       {{"HKEY_LOCAL_MACHINE\\A", {{"SdkPath", 1, "C:\\sdk" + Z}, {"t", 1, "caf\xC3\xA9" + Z}}}}},
      {"UTF-16LE with a character outside the basic plane",
       "\xFF\xFE" + Utf16(kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"t\"=\"").substr(2) +
           std::string("\x3D\xD8\x00\xDE", 4) + Utf16("\"\r\n").substr(2),
       {{"HKEY_LOCAL_MACHINE\\A", {{"t", 1, "\xF0\x9F\x98\x80" + Z}}}}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    reg::ParseResult r = reg::Parse(c.text);
    EXPECT_TRUE(r.well_formed) << "line " << r.error_line << ": " << r.error;
    EXPECT_EQ(r.error_line, 0u);
    ExpectKeys(r, c.keys);
  }
}

// A faulty text, the line the fault must be reported at, and the keys that must not be found
// although they may stand before it.
struct BadCase {
  const char* what;
  std::string text;
  size_t line;               // the first line at fault
  std::vector<KeyRow> keys;  // what a reader would have seen before it: never given
};

// Each row: a fault and the line it is reported at. Nothing of such a file counts, whatever lies before
// the fault: a value missing its closing quote before "SdkPath" must not leave the key looking whole.
TEST(RegistryParse, AFileWithAnyFaultHoldsNothing) {
  const std::string a = "[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"\r\n";
  const KeyRow keyA = {"HKEY_LOCAL_MACHINE\\A", {{"x", 1, "1" + Z}}};
  const std::vector<BadCase> cases = {
      {"empty input", "", 1, {}},
      {"wrong header", "REGEDIT5\r\n" + a, 1, {}},
      {"header of another version", "Windows Registry Editor Version 4.00\r\n" + a, 1, {}},
      {"UTF-16 big-endian file", std::string("\xFE\xFF\0W\0i\0n", 8), 1, {}},
      {"UTF-16 file of an odd length", Utf16(kHead + a) + "x", 1, {}},
      {"UTF-16 file with a lone surrogate", Utf16(kHead + a) + std::string("\x00\xD8", 2), 1, {}},
      {"UTF-16 file with a fault", Utf16(kHead + a + "\"y\"=\"2\r\n"), 4, {keyA}},
      {"quote missing before the SDK folder",
       kHead +
           "[HKEY_LOCAL_MACHINE\\Software\\Q\\Settings_X64]\r\n\"Language\"=\"Chinese\r\n\"SdkPath\"=\"/opt/sdk\"\r\n",
       3,
       {{"HKEY_LOCAL_MACHINE\\Software\\Q\\Settings_X64", {}}}},
      {"unclosed section", kHead + a + "[HKEY_LOCAL_MACHINE\\B\r\n\"y\"=\"2\"\r\n", 4, {keyA}},
      {"unknown root", kHead + a + "[HKEY_NOWHERE\\B]\r\n", 4, {keyA}},
      {"empty key component", kHead + a + "[HKEY_LOCAL_MACHINE\\\\B]\r\n", 4, {keyA}},
      {"empty section", kHead + a + "[]\r\n", 4, {keyA}},
      {"value before any section", kHead + "\"x\"=\"1\"\r\n" + a, 2, {}},
      {"value under a removed key", kHead + a + "[-HKEY_LOCAL_MACHINE\\A]\r\n\"y\"=\"2\"\r\n", 5, {}},
      {"unterminated string", kHead + a + "\"y\"=\"2\r\n\"z\"=\"3\"\r\n", 4, {keyA}},
      {"unknown escape", kHead + a + "\"y\"=\"a\\nb\"\r\n", 4, {keyA}},
      {"text after a string", kHead + a + "\"y\"=\"2\" junk\r\n", 4, {keyA}},
      {"name without '='", kHead + a + "\"y\" \"2\"\r\n", 4, {keyA}},
      {"unclosed name", kHead + a + "\"y=\"2\r\n", 4, {keyA}},
      {"bad dword digits", kHead + a + "\"d\"=dword:12345g78\r\n", 4, {keyA}},
      {"dword too long", kHead + a + "\"d\"=dword:123456789\r\n", 4, {keyA}},
      {"empty dword", kHead + a + "\"d\"=dword:\r\n", 4, {keyA}},
      {"bad hex byte", kHead + a + "\"b\"=hex:01,2\r\n", 4, {keyA}},
      {"bad hex type", kHead + a + "\"b\"=hex(zz):01\r\n", 4, {keyA}},
      {"hex continued past the end", kHead + a + "\"b\"=hex:01,\\\r\n", 4, {keyA}},
      {"unknown value form", kHead + a + "\"y\"=qword:1\r\n", 4, {keyA}},
      {"stray text line", kHead + a + "hello\r\n", 4, {keyA}},
      {"NUL byte in a line", kHead + a + std::string("\0\r\n", 3), 4, {keyA}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    reg::ParseResult r = reg::Parse(c.text);
    EXPECT_FALSE(r.well_formed);
    EXPECT_EQ(r.error_line, c.line) << r.error;
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.keys.empty());
    // The lookup must deny the keys before the fault as well, so a half-read file cannot pass for
    // a complete one.
    for (const KeyRow& k : c.keys) EXPECT_FALSE(reg::KeyExists(r, k.path)) << k.path;
  }
}

// Cutting a file anywhere never reads outside it and never invents keys: every prefix yields the
// keys of the full file in order, each with at most the full file's values.
TEST(RegistryParse, EveryPrefixOfAFileParsesToASubsetOfIt) {
  const std::string text = kHead +
                           "\r\n[HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze]\r\n\"Company\"=\"Quelmar\"\r\n"
                           "\r\n[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings_X64]\r\n\"SdkPath\"=\"C:\\\\sdk\"\r\n"
                           "\"Blob\"=hex:01,02,\\\r\n  03\r\n\"Count\"=dword:00000002\r\n";
  const reg::ParseResult full = reg::Parse(text);
  // The subset checks below mean something just when the full text parses.
  ASSERT_TRUE(full.well_formed);
  // Runs from the empty text to the whole one, both included, so the cut falls once at every
  // position, also inside escapes, line ends and the continued hex value.
  for (size_t n = 0; n <= text.size(); ++n) {
    std::string prefix = text.substr(0, n);  // a buffer of exactly n bytes
    reg::ParseResult r = reg::Parse(prefix);
    // A cut inside a line often makes the prefix faulty; it then holds no keys, which satisfies
    // these bounds too. For the other prefixes the keys must match the full file's, place by
    // place.
    ASSERT_LE(r.keys.size(), full.keys.size()) << n;
    for (size_t i = 0; i < r.keys.size(); ++i) {
      ASSERT_EQ(r.keys[i].path, full.keys[i].path) << n;
      ASSERT_LE(r.keys[i].values.size(), full.keys[i].values.size()) << n;
    }
  }
}

// Random damage to a file (bytes changed, dropped, inserted; fixed seed) never breaks the parser's
// promises: a fault has a line and a reason, every key lies under a known root, each name appears once
// in its key.
TEST(RegistryParse, DamagedFilesKeepTheParsersPromises) {
  const std::string text = kHead +
                           "[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings]\r\n\"Language\"=\"Chinese\"\r\n"
                           "\"Blob\"=hex(7):41,00,\\\r\n  00\r\n\"N\"=dword:1\r\n@=\"x\\\\y\"\r\n[-HKEY_USERS\\A]\r\n";
  // Makes sure that the damage, and not the starting text, is what causes faults in the rounds
  // below.
  ASSERT_TRUE(reg::Parse(text).well_formed);
  // Characters with a meaning in the syntax, plus NUL and a letter. It is a plain array without a
  // terminator, so sizeof gives its 14 entries and serves as the range of the index.
  const char interesting[] = {'[', ']', '"', '\\', '=', '\r', '\n', ':', ',', '@', '-', '\0', 'x', ';'};
  // The C++ standard fixes the sequence of this generator for a given seed, so a failing round
  // comes back on the next run.
  std::mt19937 rng(20240917);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = text;
    int edits = 1 + static_cast<int>(rng() % 4);
    // Each round makes one to four edits. It stops early if erasing has emptied the text, as the
    // remainder by a size of 0 below would be undefined.
    for (int e = 0; e < edits && !damaged.empty(); ++e) {
      size_t at = rng() % damaged.size();
      // About half the edits use a syntax character, which reaches deeper into the parser than
      // random bytes do.
      char c = (rng() % 2) ? interesting[rng() % sizeof interesting] : static_cast<char>(rng() % 256);
      switch (rng() % 3) {
        case 0:
          damaged[at] = c;
          break;
        case 1:
          // Removes up to eight bytes; erase stops at the end of the text when fewer are left.
          damaged.erase(at, 1 + rng() % 8);
          break;
        default:
          damaged.insert(at, 1, c);
          break;
      }
    }
    reg::ParseResult r = reg::Parse(damaged);
    if (r.well_formed) {
      EXPECT_EQ(r.error_line, 0u);
    } else {
      EXPECT_GE(r.error_line, 1u);
      EXPECT_FALSE(r.error.empty());
    }
    for (const reg::Key& k : r.keys) {
      // Searching backwards from position 0 can match just at the start, so this is a prefix test.
      EXPECT_EQ(k.path.rfind("HKEY_", 0), 0u) << k.path;
      for (size_t i = 0; i < k.values.size(); ++i) {
        // Compares every pair of names in the key without regard to case; a repeated name must
        // have replaced the earlier entry instead of adding one.
        for (size_t j = i + 1; j < k.values.size(); ++j) {
          EXPECT_FALSE(reg::EqualNoCase(k.values[i].name, k.values[j].name)) << "one entry per name";
        }
      }
    }
  }
}

TEST(RegistryParse, KeyLookupIsCaseInsensitiveAndParentsExistImplicitly) {
  reg::ParseResult r = reg::Parse(kHead + "[HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings]\r\n\"a\"=\"1\"\r\n");
  ASSERT_TRUE(r.well_formed);
  ASSERT_NE(reg::FindKey(r, "hkey_local_machine\\SOFTWARE\\quelmar\\settings"), nullptr);
  // FindKey gives a key that has a section of its own, while KeyExists also accepts the parents
  // such a section implies, as the next lines show.
  EXPECT_EQ(reg::FindKey(r, "HKEY_LOCAL_MACHINE\\Software\\Quelmar"), nullptr);  // no section of its own
  EXPECT_TRUE(reg::KeyExists(r, "HKEY_LOCAL_MACHINE\\Software\\Quelmar"));
  EXPECT_TRUE(reg::KeyExists(r, "HKEY_LOCAL_MACHINE\\software"));
  EXPECT_FALSE(reg::KeyExists(r, "HKEY_LOCAL_MACHINE\\Software\\Quel"));  // a prefix of a name is not a key
  EXPECT_FALSE(reg::KeyExists(r, "HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings\\X"));
}

// The line ending is both the argument for AppendKey and what Parse must detect in the result.
struct AppendCase {
  const char* what;
  std::string original;
  std::string lineEnding;
  std::string expected;
};

// The original bytes stay in front, untouched; the new section follows in the file's line ending.
TEST(RegistryParse, AppendKeyKeepsTheOriginalBytes) {
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings";
  // The LF row gains two line ends, one to finish its last line and one for the blank line. The
  // empty original gains the header first, since a section without it would not parse.
  const std::vector<AppendCase> cases = {
      {"CRLF file", kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n", "\r\n",
       kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\r\n[" + key + "]\r\n"},
      {"LF file without final line end", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]", "\n",
       "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\n[" + key + "]\n"},
      {"empty file gets the header", "", "\r\n", kHead + "\r\n[" + key + "]\r\n"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = reg::AppendKey(c.original, key, c.lineEnding);
    EXPECT_EQ(out, c.expected);
    // Reading the result back shows that the new section is valid, not merely that the bytes
    // match.
    reg::ParseResult r = reg::Parse(out);
    EXPECT_TRUE(r.well_formed);
    EXPECT_NE(reg::FindKey(r, key), nullptr);
    EXPECT_EQ(r.line_ending, c.lineEnding);
  }
}

// A UTF-16 file gets its new key in UTF-16, after the original bytes; a path that is not UTF-8 cannot
// be written into it.
TEST(RegistryParse, AppendKeyToFileWritesInTheFilesEncoding) {
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Quelmar\\Settings";
  struct Case {
    const char* what;
    std::string original;
    std::string expected;
  };
  // In the UTF-16 rows the byte order mark must appear once, at the front; the appended part is
  // encoded without another one.
  const Case cases[] = {
      {"UTF-8 file", kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n", kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\r\n[" + key + "]\r\n"},
      {"UTF-16 file", Utf16(kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n"),
       Utf16(kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\r\n[" + key + "]\r\n")},
      {"UTF-16 file without a final line end", Utf16(kHead + "[HKEY_LOCAL_MACHINE\\A]"),
       Utf16(kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\r\n[" + key + "]\r\n")},
      {"UTF-16 file, key with a letter outside ASCII", Utf16(kHead), Utf16(kHead + "\r\n[" + key + "\xC3\xA9]\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const reg::ParseResult parsed = reg::Parse(c.original);
    ASSERT_TRUE(parsed.well_formed) << parsed.error;
    // The row's label chooses the path: the row with "outside" in its text gets the extra letter,
    // the others the plain key. Rewording a label can therefore change what its row tests.
    const std::string path = std::string(c.what).find("outside") != std::string::npos ? key + "\xC3\xA9" : key;
    std::string out;
    ASSERT_TRUE(reg::AppendKeyToFile(c.original, parsed, path, &out));
    EXPECT_EQ(out, c.expected);
    const reg::ParseResult again = reg::Parse(out);
    EXPECT_TRUE(again.well_formed) << again.error;
    // Appending must not change how the file is read: a UTF-16 file stays UTF-16.
    EXPECT_EQ(again.encoding, parsed.encoding);
    EXPECT_NE(reg::FindKey(again, path), nullptr);
  }
  const std::string utf16 = Utf16(kHead);
  std::string out = "untouched";
  // B4 cannot begin a UTF-8 character, so the path has no UTF-16 form. The call must fail and
  // leave the output string as it was.
  EXPECT_FALSE(reg::AppendKeyToFile(utf16, reg::Parse(utf16), key + "\xB4\xED", &out)) << "GBK bytes are not UTF-8";
  EXPECT_EQ(out, "untouched");
}

TEST(RegistryParse, EscapedStringsReadBackAsTheyWere) {
  const std::string values[] = {"", "plain", "C:\\sdk\\", "\"quoted\"", "\\\\\"\\", "\xB4\xED\xCE\xF3"};
  for (const std::string& v : values) {
    reg::ParseResult r = reg::Parse(kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"" + reg::EscapeString(v) + "\"\r\n");
    ASSERT_TRUE(r.well_formed) << v;
    ASSERT_EQ(r.keys.at(0).values.size(), 1u);
    // The terminator is added by parsing, so even the empty value comes back as one NUL byte.
    EXPECT_EQ(r.keys[0].values[0].data, v + Z);
  }
}

}  // namespace
