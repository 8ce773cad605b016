// Tests of qmgrab's parts that need no camera: value typing and printing, result texts, text
// conversion, JSON output, image conversion and both PNG writers (files decoded independently).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "host/host_app.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_value.h"
#include "tests/tools/png_reader.h"
#include "tools/qmgrab/commands.h"
#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/grab.h"
#include "tools/qmgrab/json_writer.h"
#include "tools/qmgrab/png_writer.h"
#include "tools/qmgrab/result_text.h"
#include "tools/qmgrab/settings_file.h"
#include "tools/qmgrab/values.h"

namespace {

using qmgrab::ValueKind;

// ---- Values typed from the command line --------------------------------------------------------

TEST(QmgrabValues, NumbersParseOnlyWhenTheWholeTextIsANumber) {
  // value is compared only where integer is true; the 0 in the other rows is a filler.
  struct Case {
    const char* text;
    bool integer;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"-17", true, -17},
      {"+5", true, 5},
      {"0x1F", true, 31},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},  // one past the largest
      {"12abc", false, 0},
      {" 12", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"0x", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = qmgrab::ParseInteger(c.text);
    EXPECT_EQ(parsed.has_value(), c.integer) << c.text;
    // The parsed test keeps a wrongly refused text from being dereferenced; the line above has
    // already reported it.
    if (c.integer && parsed) {
      EXPECT_EQ(*parsed, c.value) << c.text;
    }
  }
  EXPECT_DOUBLE_EQ(*qmgrab::ParseReal("2.5e3"), 2500.0);
  EXPECT_DOUBLE_EQ(*qmgrab::ParseReal("-0.125"), -0.125);
  // Refused for different reasons: nothing there, trailing text, names of non-finite values, a
  // number beyond the range of double, and a leading blank.
  for (const char* bad : {"", "1.5x", "inf", "nan", "1e999", " 1"}) EXPECT_FALSE(qmgrab::ParseReal(bad)) << bad;
}

TEST(QmgrabValues, ValueIsTypedAsTheParameterExpects) {
  // type is the tag the value must carry, and shown is its printed form. The two are checked apart
  // because "90" can be a text, an integer, or a real that prints as "90.0".
  struct Case {
    const char* text;
    ValueKind expected;
    int32_t type;
    const char* shown;
  } cases[] = {
      {"90", ValueKind::kText, STRING_PAR, "90"},  // a text list such as rotate's
      {"90", ValueKind::kInteger, LONG_PAR, "90"},
      {"90", ValueKind::kReal, DOUBLE_PAR, "90.0"},
      {"1.25", ValueKind::kReal, DOUBLE_PAR, "1.25"},
      {"12", ValueKind::kUnknown, LONG_PAR, "12"},  // by its form
      {"1.5", ValueKind::kUnknown, DOUBLE_PAR, "1.5"},
      {"enable", ValueKind::kUnknown, STRING_PAR, "enable"},
      {"text:12", ValueKind::kInteger, STRING_PAR, "12"},  // a prefix wins
      {"int:7", ValueKind::kText, LONG_PAR, "7"},
      {"real:2", ValueKind::kInteger, DOUBLE_PAR, "2.0"},
      {"", ValueKind::kText, STRING_PAR, ""},
  };
  // A prefix overrides the expected kind and is not part of the value: "int:7" where text is
  // expected gives the integer 7. Without a prefix an expected kind decides, and the text's own
  // form counts only for kUnknown.
  for (const Case& c : cases) {
    const host::Value v = qmgrab::ParseValue("p", c.text, c.expected);
    EXPECT_EQ(v.type, c.type) << c.text;
    EXPECT_EQ(qmgrab::FormatValue(v), c.shown) << c.text;
  }
}

TEST(QmgrabValues, ValueOfTheWrongFormIsAUsageErrorNamingParameterAndValue) {
  // The last row shows that the message quotes the value without its prefix: "int:x" is reported
  // as 'x'.
  struct Case {
    const char* text;
    ValueKind expected;
    const char* message;
  } cases[] = {
      {"fast", ValueKind::kInteger, "value 'fast' for 'shutter' is not an integer"},
      {"1.5", ValueKind::kInteger, "value '1.5' for 'shutter' is not an integer"},
      {"high", ValueKind::kReal, "value 'high' for 'shutter' is not a number"},
      {"int:x", ValueKind::kText, "value 'x' for 'shutter' is not an integer"},
  };
  for (const Case& c : cases) {
    // A try block instead of EXPECT_THROW, because the exact message is checked too. ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
      qmgrab::ParseValue("shutter", c.text, c.expected);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const qmgrab::UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(QmgrabValues, AssignmentSplitsAtTheFirstEqualsSign) {
  const qmgrab::Assignment a = qmgrab::ParseAssignment("In0Mod=a=b");
  EXPECT_EQ(a.name, "In0Mod");
  EXPECT_EQ(a.value, "a=b");
  // An empty value is allowed, while the loop below shows that an empty name or a missing equals
  // sign is not.
  EXPECT_EQ(qmgrab::ParseAssignment("gain=").value, "");
  for (const char* bad : {"gain", "=5", ""}) {
    EXPECT_THROW(qmgrab::ParseAssignment(bad), qmgrab::UsageError) << bad;
  }
}

TEST(QmgrabValues, RealsPrintInTheirShortestExactForm) {
  // Widened to double, the float 1.2 is about 1.2000000477. Printing "1.2" means finding the
  // shortest text that gives the same float, while the 0.1 below is a full double.
  EXPECT_EQ(qmgrab::FormatValue(host::Value::Real(static_cast<float>(1.2))), "1.2");  // single precision
  EXPECT_EQ(qmgrab::FormatValue(host::Value::Real(0.1)), "0.1");
  // The ".0" stays, so a real can be told from the integer 5 in print.
  EXPECT_EQ(qmgrab::FormatValue(host::Value::Real(5.0)), "5.0");
  EXPECT_EQ(qmgrab::FormatValue(host::Value::Real(1e300)), "1e+300");
  EXPECT_EQ(qmgrab::FormatValue(host::Value::Int(-3)), "-3");
  EXPECT_EQ(qmgrab::FormatValues({host::Value::Int(1), host::Value::Text("x")}), "1, x");
}

// ---- Texts -------------------------------------------------------------------------------------

TEST(QmgrabText, InterfaceTextsBecomeUtf8) {
  // The full-width comma of a GBK text, as in the resolution_mod description.
  EXPECT_EQ(qmgrab::DisplayText("pixels\xA3\xAC 'BIN'"), "pixels\xEF\xBC\x8C 'BIN'");
  EXPECT_EQ(qmgrab::DisplayText("plain ASCII"), "plain ASCII");
  // Bytes that already form valid UTF-8 must not be converted a second time as GBK.
  EXPECT_EQ(qmgrab::DisplayText("caf\xC3\xA9"), "caf\xC3\xA9");  // UTF-8 stays
  // Neither UTF-8 nor GBK: shown byte by byte, nothing dropped.
  EXPECT_EQ(qmgrab::DisplayText(std::string("a\xFF", 2)), "a\\xFF");
}

// Fault caught: Traditional Chinese messages (Big5) shown as GBK garbage.
TEST(QmgrabText, MessagesAreConvertedFromTheCodePageOfTheChosenLanguage) {
  // "沒有可用的設備" (no device) in Big5 and in UTF-8; the same bytes read as GBK give other characters.
  const std::string big5 = "\xA8\x53\xA6\xB3\xA5\x69\xA5\xCE\xAA\xBA\xB3\x5D\xB3\xC6";
  // Seven characters: 14 bytes in Big5, 21 in UTF-8.
  const std::string utf8 = "\xE6\xB2\x92\xE6\x9C\x89\xE5\x8F\xAF\xE7\x94\xA8\xE7\x9A\x84\xE8\xA8\xAD\xE5\x82\x99";
  // The code page is a setting that outlives this call and affects later DisplayMessage calls, so
  // the test works in steps: Big5 first, then GBK, which stays set when the test ends.
  qmgrab::SetMessageCodePage(qmgrab::MessageCodePage::kBig5);
  EXPECT_EQ(qmgrab::DisplayMessage(big5), utf8);
  // ASCII reads the same in either code page and must pass through unchanged.
  EXPECT_EQ(qmgrab::DisplayMessage("Cameras available:3"), "Cameras available:3");
  // Parameter descriptions stay GBK whatever the language.
  EXPECT_EQ(qmgrab::DisplayText("pixels\xA3\xAC"), "pixels\xEF\xBC\x8C");
  qmgrab::SetMessageCodePage(qmgrab::MessageCodePage::kGbk);
  // The same bytes under the other code page must give another text, which proves that the setting
  // is used and the encoding is not guessed from the bytes.
  EXPECT_NE(qmgrab::DisplayMessage(big5), utf8);
  // "没有可用的设备" in GBK.
  EXPECT_EQ(qmgrab::DisplayMessage("\xC3\xBB\xD3\xD0\xBF\xC9\xD3\xC3\xB5\xC4\xC9\xE8\xB1\xB8"),
            "\xE6\xB2\xA1\xE6\x9C\x89\xE5\x8F\xAF\xE7\x94\xA8\xE7\x9A\x84\xE8\xAE\xBE\xE5\xA4\x87");
}

// Fault caught: a clamped or ignored set reported as done, or a float-stored real called different.
TEST(QmgrabValues, ReadBackComparisonKnowsWhatTheCameraHolds) {
  using host::Value;
  // asked is what was set and held what was read back. Equality goes by meaning: 1.1 equals its
  // single precision copy, 2 equals 2.0, texts ignore case, and the text "90" equals the integer
  // 90. But 1.55 against 1.5 is a real difference.
  const struct {
    Value asked, held;
    bool same;
  } cases[] = {
      {Value::Int(3), Value::Int(2), false},
      {Value::Int(20000), Value::Int(20000), true},
      {Value::Real(1.1), Value::Real(static_cast<float>(1.1)), true},
      {Value::Real(1.55), Value::Real(1.5), false},
      {Value::Int(2), Value::Real(2.0), true},
      {Value::Text("Enable"), Value::Text("enable"), true},
      {Value::Text("90"), Value::Text("180"), false},
      {Value::Text("90"), Value::Int(90), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qmgrab::SameValue(c.asked, c.held), c.same)
        << qmgrab::FormatValue(c.asked) << " vs " << qmgrab::FormatValue(c.held);
  }
  // The worse status wins in either argument position: not-held outranks success, while failure
  // and usage errors outrank not-held.
  EXPECT_EQ(qmgrab::WorseStatus(qmgrab::kExitNotHeld, qmgrab::kExitOk), qmgrab::kExitNotHeld);
  EXPECT_EQ(qmgrab::WorseStatus(qmgrab::kExitNotHeld, qmgrab::kExitFailed), qmgrab::kExitFailed);
  EXPECT_EQ(qmgrab::WorseStatus(qmgrab::kExitUsage, qmgrab::kExitNotHeld), qmgrab::kExitUsage);
}

// Fault caught: comments or blanks taken as settings, or a bad line applied instead of named.
TEST(QmgrabSettingsFile, LinesAreNameValueInOrderWithCommentsAndBlanks) {
  const auto settings = qmgrab::ParseSettings(
      "# saved\n\nshutter = 20000\n  rotate=180\n# gain = 9\nstrobe_mode =  text:AUTO # not a comment\r\n", "s.txt");
  // ASSERT, because the lines below index into the list and must not run on a shorter one.
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0].origin, "s.txt line 3");
  EXPECT_EQ(settings[0].assignment.name, "shutter");
  EXPECT_EQ(settings[0].assignment.value, "20000");
  EXPECT_EQ(settings[1].assignment.name, "rotate");
  // Everything after the equals sign is kept, "#" included, but the blanks around it and the
  // carriage return of a Windows line end are gone.
  EXPECT_EQ(settings[2].assignment.value, "text:AUTO # not a comment");
  EXPECT_EQ(settings[2].origin, "s.txt line 6");
  try {
    // The first line is good, yet the call throws as a whole, so the caller gets no partial list
    // to apply.
    qmgrab::ParseSettings("shutter = 1\nno value here\n", "s.txt");
    ADD_FAILURE() << "a line without '=' was accepted";
  } catch (const qmgrab::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("s.txt line 2: 'no value here' is not NAME=VALUE"), std::string::npos)
        << e.what();
  }
  // The name is empty once its blank is trimmed.
  EXPECT_THROW(qmgrab::ParseSettings(" = 5\n", "s.txt"), qmgrab::UsageError);
  // An unreadable file is a ToolError, unlike a badly written line, which is a UsageError.
  EXPECT_THROW(qmgrab::ReadSettingsFile("/no/such/settings.txt"), qmgrab::ToolError);
}

TEST(QmgrabText, EveryCodeOfTheInterfaceHasItsOwnText) {
  const uint32_t codes[] = {2, 4, 5, 5302, 5304, 5308, 5319, 5321, 5322, 5325, 5326, 5327, 6001};
  std::vector<std::string> seen;
  for (const uint32_t code : codes) {
    const std::string text = qmgrab::ResultText(code);
    EXPECT_FALSE(text.empty()) << code;
    // Compares with the texts seen so far, so two codes with one text fail at the second of them.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << code << " shares its text";
    seen.push_back(text);
  }
  // rfind with position 0 can match only at the start, which makes this a prefix test: more text
  // may follow.
  EXPECT_EQ(qmgrab::DescribeResult(5302).rfind("error 5302: no camera found, no camera with that device name", 0), 0u);
  // 5319 is the busy test of two cameras that share a device name; an open camera answers 5302.
  EXPECT_NE(qmgrab::DescribeResult(5319).find("share"), std::string::npos);
  EXPECT_NE(qmgrab::DescribeResult(5302).find("already open"), std::string::npos);
  // A code without a text of its own still shows its number.
  EXPECT_EQ(qmgrab::DescribeResult(1234), "error 1234: unknown error");
  EXPECT_NE(qmgrab::DescribeResult(host::kErrNoInterface).find("module file"), std::string::npos);
}

TEST(QmgrabText, WidthCountsCharactersNotBytes) {
  EXPECT_EQ(qmgrab::TextWidth("abc"), 3u);
  // Four bytes but two characters: "a" and the three-byte full-width comma, which counts as one
  // although it is drawn wider.
  EXPECT_EQ(qmgrab::TextWidth("a\xEF\xBC\x8C"), 2u);
}

TEST(QmgrabJson, OutputParsesBackWithEveryKindOfValue) {
  std::ostringstream text;
  qmgrab::JsonWriter json(text);
  json.BeginObject();
  json.Key("name");
  // Mixes what has to be escaped (quote, backslash, tab, newline, the control byte 01) with two
  // GBK bytes that must come out as UTF-8.
  json.String("quote \" backslash \\ tab \t newline \n ctrl \x01 gbk \xA3\xAC");
  json.Key("values");
  json.Values({host::Value::Int(-7), host::Value::Real(0.5), host::Value::Text("x")});
  json.Key("empty");
  json.BeginArray();
  json.EndArray();
  json.Key("nothing");
  json.Null();
  json.Key("flag");
  json.Bool(true);
  json.EndObject();

  qmtest::JsonValue root;
  std::string error;
  // The reader refuses raw control characters and text after the value, so a missing escape or a
  // bad bracket fails here. ASSERT, since the checks below need the parsed tree.
  ASSERT_TRUE(qmtest::ParseJson(text.str(), root, error)) << error << "\n" << text.str();
  EXPECT_EQ(root["name"].text, "quote \" backslash \\ tab \t newline \n ctrl \x01 gbk \xEF\xBC\x8C");
  ASSERT_EQ(root["values"].items.size(), 3u);
  EXPECT_EQ(root["values"].items[0].number, -7);
  // Shows that -7 was written as an integer and not as -7.0, which has the same numeric value.
  EXPECT_TRUE(root["values"].items[0].integral);
  EXPECT_EQ(root["values"].items[1].number, 0.5);
  EXPECT_EQ(root["values"].items[2].text, "x");
  // The kind matters here: a missing key would read as a null value, whose items are empty as
  // well.
  EXPECT_EQ(root["empty"].kind, qmtest::JsonValue::Kind::kArray);
  EXPECT_TRUE(root["empty"].items.empty());
  EXPECT_EQ(root["nothing"].kind, qmtest::JsonValue::Kind::kNull);
  EXPECT_TRUE(root["flag"].boolean);
}

// ---- Grabbed images to PNG images ----------------------------------------------------------------

host::Image NewImage(int32_t kind, int32_t width, int32_t height) {
  Himage img{};
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(HNewImage(nullptr, &img, kind, width, height), H_MSG_OK);
  return host::Image(img);
}

TEST(QmgrabImages, GreyImagesKeepTheirSamples) {
  std::vector<host::Image> images;
  images.push_back(NewImage(BYTE_IMAGE, 3, 2));
  // Six different values up to 250, all within a byte, so a swapped or skipped pixel shows in the
  // comparison below.
  for (int i = 0; i < 6; ++i) images[0].img.pixel.b[i] = static_cast<uint8_t>(i * 50);
  const qmgrab::PngImage png = qmgrab::ToPngImage(images, 8);
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.channels, 1);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.samples8, (std::vector<uint8_t>{0, 50, 100, 150, 200, 250}));
  EXPECT_EQ(qmgrab::DescribeImage(png), "grey 8-bit");
}

TEST(QmgrabImages, SixteenBitSamplesAreScaledToTheFullRangeByBitReplication) {
  // bits is the camera's depth, stored the expected 16-bit sample, and sbit the expected count of
  // significant bits, 0 when the samples are left unscaled.
  struct Case {
    int32_t bits;
    uint16_t sample;
    uint16_t stored;
    int sbit;
  } cases[] = {
      {12, 0x0FFF, 0xFFFF, 12}, {12, 0x0ABC, 0xABCA, 12}, {12, 0, 0, 12},
      {10, 0x03FF, 0xFFFF, 10}, {10, 0x0200, 0x8020, 10}, {16, 0x1234, 0x1234, 0},  // all bits significant: unchanged
      {12, 0x1000, 0x1000, 0},  // a sample beyond 12 bits: the frame is kept as it is
  };
  // Replication fills the low bits with the top bits of the sample. For 12 bits, 0xABC gives
  // 0xABC0 | 0xA = 0xABCA; for 10 bits, 0x200 gives 0x8000 | 0x20 = 0x8020. The largest sample
  // thus becomes 0xFFFF, which a plain shift would miss.
  for (const Case& c : cases) {
    std::vector<host::Image> images;
    images.push_back(NewImage(UINT2_IMAGE, 2, 1));
    images[0].img.pixel.u.p[0] = c.sample;
    images[0].img.pixel.u.p[1] = 0;
    const qmgrab::PngImage png = qmgrab::ToPngImage(images, c.bits);
    EXPECT_EQ(png.bitDepth, 16);
    EXPECT_EQ(png.samples16[0], c.stored) << c.bits << " bits, sample " << c.sample;
    EXPECT_EQ(png.significantBits, c.sbit) << c.bits << " bits, sample " << c.sample;
  }
}

TEST(QmgrabImages, ThreePlanesInterleaveAsRedGreenBlue) {
  std::vector<host::Image> images;
  // The tens digit tells the pixel and the units digit the plane, so the expected 10, 11, 12, 20,
  // 21, 22 shows one pixel's three colours side by side.
  for (int p = 0; p < 3; ++p) {
    images.push_back(NewImage(BYTE_IMAGE, 2, 1));
    images[p].img.pixel.b[0] = static_cast<uint8_t>(10 + p);
    images[p].img.pixel.b[1] = static_cast<uint8_t>(20 + p);
  }
  const qmgrab::PngImage png = qmgrab::ToPngImage(images, 8);
  EXPECT_EQ(png.channels, 3);
  EXPECT_EQ(png.samples8, (std::vector<uint8_t>{10, 11, 12, 20, 21, 22}));
  EXPECT_EQ(qmgrab::DescribeImage(png), "RGB 8-bit");
}

TEST(QmgrabImages, ImagesThatCannotBeStoredAreRefused) {
  std::vector<host::Image> none;
  EXPECT_THROW(qmgrab::ToPngImage(none, 8), qmgrab::ToolError);

  std::vector<host::Image> two;
  // Neither grey (one plane) nor RGB (three planes).
  two.push_back(NewImage(BYTE_IMAGE, 2, 2));
  two.push_back(NewImage(BYTE_IMAGE, 2, 2));
  EXPECT_THROW(qmgrab::ToPngImage(two, 8), qmgrab::ToolError);

  std::vector<host::Image> mixed;
  mixed.push_back(NewImage(BYTE_IMAGE, 2, 2));
  // Only the middle plane differs, by one row, so comparing just the first and last planes would
  // not be enough.
  mixed.push_back(NewImage(BYTE_IMAGE, 2, 3));
  mixed.push_back(NewImage(BYTE_IMAGE, 2, 2));
  EXPECT_THROW(qmgrab::ToPngImage(mixed, 8), qmgrab::ToolError);

  std::vector<host::Image> colour16;
  colour16.reserve(3);
  for (int p = 0; p < 3; ++p) colour16.push_back(NewImage(UINT2_IMAGE, 2, 2));
  // Three equal planes are fine at 8 bits; here the 16-bit depth is the reason for the refusal.
  EXPECT_THROW(qmgrab::ToPngImage(colour16, 12), qmgrab::ToolError);

  std::vector<host::Image> empty;
  empty.push_back(NewImage(BYTE_IMAGE, 0, 0));
  EXPECT_THROW(qmgrab::ToPngImage(empty, 8), qmgrab::ToolError);
}

// ---- PNG writers ---------------------------------------------------------------------------------

qmgrab::PngImage TestImage(int channels, int bitDepth, int significantBits) {
  qmgrab::PngImage image;
  image.width = 37;  // odd sizes: no row lines up with anything
  image.height = 11;
  image.channels = channels;
  image.bitDepth = bitDepth;
  image.significantBits = significantBits;
  const size_t samples = size_t{image.width} * image.height * static_cast<size_t>(channels);
  for (size_t i = 0; i < samples; ++i) {
    if (bitDepth == 8) {
      // Wraps at 256. The i / 37 term adds one more step after every 37 samples, which for grey is
      // once per row.
      image.samples8.push_back(static_cast<uint8_t>(i * 7 + i / 37));
    } else {
      // The high and low bytes differ in most samples, so swapped bytes would show: sample 1 is
      // 0x8407. The sum wraps at 65536.
      image.samples16.push_back(static_cast<uint16_t>(i * 1031 + 0x8000));
    }
  }
  // significantBits is only recorded: the samples are not limited to that depth, so a writer has
  // to store them as they are.
  return image;
}

// The ASSERT leaves only this helper, not the calling test, so a caller that needs a decoded file
// has to check ok itself.
void ExpectSame(const qmgrab::PngImage& image, const qmtest::DecodedPng& png) {
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_EQ(png.width, image.width);
  EXPECT_EQ(png.height, image.height);
  EXPECT_EQ(png.bitDepth, image.bitDepth);
  // Colour types as PNG numbers them: 2 is RGB and 0 is grey.
  EXPECT_EQ(png.colourType, image.channels == 3 ? 2 : 0);
  EXPECT_EQ(png.channels, image.channels);
  // Both sides use 0 for "no sBIT chunk", so this also fails if a writer adds one that was not
  // asked for.
  EXPECT_EQ(png.sbit, image.significantBits);
  // The decoder returns 16-bit elements for either depth, so 8-bit samples are widened, value for
  // value, before the comparison.
  const std::vector<uint16_t> expected =
      image.bitDepth == 8 ? std::vector<uint16_t>(image.samples8.begin(), image.samples8.end()) : image.samples16;
  EXPECT_EQ(png.samples, expected);
}

struct WriterCase {
  const char* label;
  int channels;
  int bitDepth;
  int significantBits;
};
// The combinations the writers accept. 16-bit RGB is left out because it is refused, as a later
// test checks.
constexpr WriterCase kWriterCases[] = {
    {"grey 8-bit", 1, 8, 0},
    {"grey 16-bit", 1, 16, 0},
    {"grey 16-bit of 12 significant bits", 1, 16, 12},
    {"RGB 8-bit", 3, 8, 0},
};

TEST(QmgrabPng, BuiltInEncoderWritesFilesThatDecodeToTheSameSamples) {
  for (const WriterCase& c : kWriterCases) {
    SCOPED_TRACE(c.label);
    const qmgrab::PngImage image = TestImage(c.channels, c.bitDepth, c.significantBits);
    // Encoded and decoded in memory, so a failure here lies in the encoding and not in file
    // handling.
    ExpectSame(image, qmtest::DecodePng(qmgrab::EncodePng(image)));
  }
}

TEST(QmgrabPng, TheBuildsWriterWritesFilesThatDecodeToTheSameSamples) {
  qmtest::TempDir dir;
  for (const WriterCase& c : kWriterCases) {
    SCOPED_TRACE(c.label);
    const qmgrab::PngImage image = TestImage(c.channels, c.bitDepth, c.significantBits);
    // One path for all cases and both writers, so each write after the first has to replace an
    // existing file completely.
    const std::string path = dir.File("image.png");
    qmgrab::WritePng(path, image);
    ExpectSame(image, qmtest::ReadPngFile(path));
    qmgrab::WritePngWithEncoder(path, image);
    ExpectSame(image, qmtest::ReadPngFile(path));
  }
}

// Fault caught: metadata lost, cut, or written so that a PNG reader does not find it.
TEST(QmgrabPng, BothWritersStoreTextChunksThatReadersFind) {
  qmtest::TempDir dir;
  qmgrab::PngImage image = TestImage(3, 8, 0);
  // Line breaks inside a text have to survive as they are.
  const std::string settings = "shutter = 20000\nrotate = 180\n";
  const std::string utf8 = "Kamera \xE7\x9B\xB8\xE6\x9C\xBA";  // not ASCII: an iTXt chunk
  image.text = {{"Frame", "17"}, {"Settings", settings}, {"Source", utf8}};
  const std::string path = dir.File("texts.png");
  for (int writer = 0; writer < 2; ++writer) {
    SCOPED_TRACE(writer == 0 ? "the build's writer" : "the built-in encoder");
    if (writer == 0) {
      qmgrab::WritePng(path, image);
    } else {
      qmgrab::WritePngWithEncoder(path, image);
    }
    const qmtest::DecodedPng png = qmtest::ReadPngFile(path);
    // Checked here as well as in ExpectSame, whose own ASSERT would not stop this test.
    ASSERT_TRUE(png.ok) << png.error;
    ExpectSame(image, png);
    // Compared as maps, so the order of the chunks does not matter, but a text too many or too few
    // does.
    EXPECT_EQ(png.texts,
              (std::map<std::string, std::string>{{"Frame", "17"}, {"Settings", settings}, {"Source", utf8}}));
#if defined(QMTEST_HAVE_LIBPNG)
    std::string error;
    // This reader stops before the image data, so it also shows that the texts are stored ahead of
    // the pixels, where a reader of the header alone finds them.
    const auto texts = qmtest::ReadPngTextWithLibpng(path, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(texts, png.texts);
#endif
  }
  // A tab is not allowed in a PNG keyword.
  image.text = {{"Bad\tkeyword", "x"}};
  EXPECT_THROW(qmgrab::EncodePng(image), qmgrab::ToolError);
  // One character over PNG's limit of 79 for a keyword.
  image.text = {{std::string(80, 'k'), "x"}};
  EXPECT_THROW(qmgrab::EncodePng(image), qmgrab::ToolError);
}

TEST(QmgrabPng, ImagesWritersCannotStoreAreRefusedBeforeAnyFileIsMade) {
  // Each row breaks one rule and keeps the others. The sample count fits the size and channels,
  // except in the last row, which has 15 samples for 16 pixels.
  struct Case {
    const char* label;
    uint32_t width, height;
    int channels, bitDepth;
    size_t samples;
  } cases[] = {
      {"no width", 0, 4, 1, 8, 0},        {"no height", 4, 0, 1, 8, 0},
      {"two channels", 2, 2, 2, 8, 8},    {"12 bits per sample", 2, 2, 1, 12, 4},
      {"16-bit colour", 2, 2, 3, 16, 12}, {"fewer samples than pixels", 4, 4, 1, 8, 15},
  };
  qmtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    qmgrab::PngImage image;
    image.width = c.width;
    image.height = c.height;
    image.channels = c.channels;
    image.bitDepth = c.bitDepth;
    // Both vectors are filled whatever the depth, so an image is not refused merely because the
    // vector for its depth is empty.
    image.samples8.assign(c.samples, 1);
    image.samples16.assign(c.samples, 1);
    EXPECT_THROW(qmgrab::EncodePng(image), qmgrab::ToolError);
    const std::string path = dir.File("refused.png");
    EXPECT_THROW(qmgrab::WritePng(path, image), qmgrab::ToolError);
    // The check has to come before the file is opened: a failed write must not leave even an empty
    // file behind.
    EXPECT_FALSE(std::ifstream(path).good());
  }
}

TEST(QmgrabPng, UnwritablePathIsAnErrorNamingTheFile) {
  qmtest::TempDir dir;
  // The folder is never created, so the failure comes from the path and not from the image, which
  // is a valid one.
  const std::string path = qmtest::PathJoin(dir.File("no-such-folder"), "x.png");
  try {
    qmgrab::WritePng(path, TestImage(1, 8, 0));
    ADD_FAILURE() << "written";
  } catch (const qmgrab::ToolError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// ---- Output files ----------------------------------------------------------------------------------

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to make two listings
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Slurp(const std::string& path) {
  // Binary, so that the bytes are compared without newline conversion. A file that cannot be
  // opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fault caught: a link planted where an output file goes makes the tool overwrite the link's target,
// or something else at the target is written into. Each row: what lies at the target; both writers
// refuse it with a message naming the target, leave it and what it points to as they were, and
// leave no temporary file; a regular file there is replaced by the complete new one.
TEST(QmgrabOutputFiles, AnythingButARegularFileAtTheTargetIsRefused) {
  struct Case {
    const char* what;
    // Puts the object under test at target. elsewhere is a path in another folder for rows that
    // need something for a link to point to.
    std::function<void(const std::string& target, const std::string& elsewhere)> arrange;
    // A phrase the message must contain, not the whole message.
    const char* refusal;  // null: written
  };
  std::vector<Case> cases = {
    {"nothing", [](const std::string&, const std::string&) {}, nullptr},
    {"a regular file", [](const std::string& t, const std::string&) { std::ofstream(t, std::ios::binary) << "old"; },
     nullptr},
    {"a folder", [](const std::string& t, const std::string&) { std::filesystem::create_directory(t); }, "a folder"},
#if !defined(_WIN32)
    {"a symbolic link to another file",
     [](const std::string& t, const std::string& e) {
       // Gives the link's target known contents, so that writing through the link can be noticed.
       std::ofstream(e, std::ios::binary) << "victim";
       std::filesystem::create_symlink(e, t);
     },
     "a symbolic link"},
    {"a symbolic link to nothing",
     [](const std::string& t, const std::string& e) { std::filesystem::create_symlink(e, t); }, "a symbolic link"},
    {"a symbolic link to a folder",
     [](const std::string& t, const std::string& e) {
       std::filesystem::create_directory(e);
       std::filesystem::create_symlink(e, t);
     },
     "a symbolic link"},
    {"a FIFO", [](const std::string& t, const std::string&) { ASSERT_EQ(mkfifo(t.c_str(), 0644), 0); }, "a FIFO"},
#endif
  };
  using Writer = void (*)(const std::string&, const qmgrab::PngImage&);
  // Both writers have the same signature, so every row runs through each of them.
  const std::pair<const char*, Writer> writers[] = {{"the build's writer", &qmgrab::WritePng},
                                                    {"the built-in encoder", &qmgrab::WritePngWithEncoder}};
  const qmgrab::PngImage image = TestImage(1, 8, 0);
  for (const auto& [writerName, write] : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writerName) + ", " + c.what);
      qmtest::TempDir out;
      // A folder of its own for the link's target, so the listing of out shows only the output
      // file and anything a writer leaves beside it.
      qmtest::TempDir other;
      const std::string target = out.File("frame_000000.png");
      const std::string elsewhere = other.File("victim");
      c.arrange(target, elsewhere);
      // Taken after arrange, so the listing includes the object placed at the target.
      const std::vector<std::string> before = NamesIn(out.path());
      // False for a link to nothing, where the check after the write then shows that no file was
      // created through the link.
      const bool hadVictim = std::filesystem::exists(elsewhere);
      // Only a regular file has contents to compare; for a link to a folder the string stays empty
      // and the comparison below is skipped.
      const std::string victim = hadVictim && std::filesystem::is_regular_file(elsewhere) ? Slurp(elsewhere) : "";
      if (c.refusal == nullptr) {
        write(target, image);
        ExpectSame(image, qmtest::ReadPngFile(target));
        EXPECT_EQ(NamesIn(out.path()), std::vector<std::string>{"frame_000000.png"}) << "no temporary file left";
        // Also keeps the null refusal of these rows away from the string searches and the
        // comparison below.
        continue;
      }
      try {
        write(target, image);
        ADD_FAILURE() << "written";
      } catch (const qmgrab::ToolError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(target), std::string::npos) << message;
        EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      }
      EXPECT_EQ(NamesIn(out.path()), before) << "nothing added, nothing removed";
      EXPECT_EQ(std::filesystem::exists(elsewhere), hadVictim) << "nothing made where a link points";
      if (!victim.empty()) {
        EXPECT_EQ(Slurp(elsewhere), victim);
      }
      // symlink_status looks at the target itself without following it, so this fails if a link
      // was replaced by a file, even one with the same name.
      EXPECT_EQ(std::filesystem::symlink_status(target).type() == std::filesystem::file_type::symlink,
                std::string(c.refusal) == "a symbolic link");
    }
  }
}

}  // namespace
