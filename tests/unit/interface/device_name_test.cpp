// Device names of enumerated cameras: the port-text rule, unterminated SDK fields, bounded output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/interface/hAcqQuelmar.h"

namespace {

// Writes text into a 32-byte SDK field; a text of exactly 32 bytes leaves the field unterminated.
template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

CameraDeviceInfo Entry(const std::string& name, const std::string& port) {
  CameraDeviceInfo e;
  std::memset(&e, 0, sizeof(e));
  SetField(e.acFriendlyName, name);
  SetField(e.acPortType, port);
  SetField(e.acProductName, "QM-MODEL");
  return e;
}

std::string NameOf(const CameraDeviceInfo& e) {
  char out[kDeviceNameSize];
  std::memset(out, 'x', sizeof(out));
  BuildDeviceName(e, out, sizeof(out));
  return out;
}

// The port rule: a wrong cut selects the wrong camera or none at all.
TEST(BuildDeviceName, PortTextRule) {
  struct Case {
    const char* name;
    const char* port;
    const char* expected;
  };
  const Case cases[] = {
      {"Line3", "PORT@A12", "Line3@ETH12"},  // letters after "@" are skipped
      {"Line3", "PORT@12", "Line3@ETH12"},
      {"Cam", "USB3.0", "Cam"},  // no "@": the name alone
      {"Cam", "", "Cam"},
      {"Cam", "NET@", "Cam@ETH"},                            // ends in "@"
      {"Cam", "NET@ABC", "Cam@ETH"},                         // no digit after the last "@"
      {"Cam", "A@1@B7", "Cam@ETH7"},                         // the last "@" counts
      {"Cam", "GIGE@X192.168.1.20", "Cam@ETH192.168.1.20"},  // the rest is kept from the first digit
      {"Cam", "@5x", "Cam@ETH5x"},
      {"", "PORT@A12", "@ETH12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.port);
    EXPECT_EQ(NameOf(Entry(c.name, c.port)), c.expected);
  }
}

// SDK texts may fill their 32 bytes without a terminator: the name stops at the field's end.
TEST(BuildDeviceName, UnterminatedFieldsAreReadWithinTheirBytes) {
  const std::string name32(32, 'N');
  const std::string port32 = std::string(28, 'p') + "@E45";
  CameraDeviceInfo e = Entry(name32, port32);
  // The bytes after each field are not part of it.
  SetField(e.acLinkName, "LINK");
  SetField(e.acSn, "SERIAL");
  EXPECT_EQ(NameOf(e), name32 + "@ETH45");

  CameraDeviceInfo noAt = Entry(name32, std::string(32, 'q'));
  EXPECT_EQ(NameOf(noAt), name32);
}

// The output is bounded by its size and always terminated.
TEST(BuildDeviceName, OutputIsCutToItsBuffer) {
  const CameraDeviceInfo e = Entry("Line3", "PORT@A12");
  char small[8];
  std::memset(small, 'x', sizeof(small));
  BuildDeviceName(e, small, sizeof(small));
  EXPECT_STREQ(small, "Line3@E");

  char one[1] = {'x'};
  BuildDeviceName(e, one, sizeof(one));
  EXPECT_EQ(one[0], '\0');

  BuildDeviceName(e, nullptr, 0);  // nothing to write into: no effect, no crash
}

// The longest possible name (32-byte name, "@ETH", 31 port bytes) fits kDeviceNameSize.
TEST(BuildDeviceName, LongestNameFitsTheNameSize) {
  const std::string name32(32, 'N');
  const CameraDeviceInfo e = Entry(name32, "@" + std::string(31, '9'));
  const std::string expected = name32 + "@ETH" + std::string(31, '9');
  ASSERT_LT(expected.size(), kDeviceNameSize);
  EXPECT_EQ(NameOf(e), expected);
}

}  // namespace
