// Simulated SDK: enumeration, identity texts, capability and media types, open and close.
#include <cstring>

#include "tests/unit/simcam/simcam_fixture.h"

namespace qmtest {
namespace {

using EnumTest = SimTest;

// The bound matters when a text fills all 32 bytes and leaves no room for a terminator.
std::string Field(const char (&f)[32]) { return std::string(f, strnlen(f, sizeof f)); }

// The built-in set: what the module's open and its tests rely on.
TEST_F(EnumTest, BuiltInCamerasHaveTheAdvertisedIdentities) {
  std::vector<CameraDeviceInfo> list = Enumerate();
  // An assertion, because entries 0 to 2 are indexed below.
  ASSERT_GE(list.size(), 3u);
  ASSERT_EQ(QmSimCameraCount(), static_cast<int>(list.size()));
  const std::string port = Field(list[0].acPortType);
  // Takes the last '@' and needs a digit right after it; the length assertion makes sure there is
  // a character to read.
  const size_t at = port.rfind('@');
  ASSERT_NE(at, std::string::npos);
  ASSERT_LT(at + 1, port.size());
  EXPECT_TRUE(port[at + 1] >= '0' && port[at + 1] <= '9') << port;
  EXPECT_NE(Field(list[1].acProductName).find("UB"), std::string::npos);
  EXPECT_EQ(Field(list[2].acProductName).find("UB"), std::string::npos);

  struct Expect {
    bool mono;
    int minTriggerModes;
  } expect[3] = {{true, 3}, {false, 1}, {false, 1}};
  int sizes[3][2];
  for (int i = 0; i < 3; ++i) {
    // The cameras stay open together until the fixture closes them after the test.
    const int h = Open(i);
    ASSERT_NE(h, 0);
    CameraCapability cap;
    ASSERT_EQ(CameraGetCapability(h, &cap), 0);
    EXPECT_EQ(cap.bMonoSensor != 0, expect[i].mono) << i;
    EXPECT_GE(cap.iTriggerDesc, expect[i].minTriggerModes);
    EXPECT_GT(cap.fAnalogGainStep, 0.0f);
    sizes[i][0] = cap.iWidthMax;
    sizes[i][1] = cap.iHeightMax;
    if (i == 0) {
      bool has8 = false, has12 = false;
      for (int k = 0; k < cap.iMediaTypeDesc; ++k) {
        const uint32_t code = cap.pMediaTypeDesc[k].iMediaType;
        has8 |= code == CAMERA_MEDIA_TYPE_MONO8;
        has12 |= code == CAMERA_MEDIA_TYPE_MONO12;
      }
      EXPECT_TRUE(has8 && has12);
      int64_t bits = 0;
      ASSERT_EQ(QmSimGetState(0, "bits", &bits), 0);
      EXPECT_EQ(bits, 12);
    }
    CameraDeviceInfo info;
    ASSERT_EQ(CameraGetEnumInfo(h, &info), 0);
    // Compares whole structures, so bytes after the end of each text must match too, against a
    // list taken before any of these opens.
    EXPECT_EQ(std::memcmp(&info, &list[static_cast<size_t>(i)], sizeof info), 0);
  }
  // Cameras 1 and 2 must differ in width or height; one differing dimension is enough.
  EXPECT_TRUE(sizes[1][0] != sizes[2][0] || sizes[1][1] != sizes[2][1]);
}

}  // namespace
}  // namespace qmtest
