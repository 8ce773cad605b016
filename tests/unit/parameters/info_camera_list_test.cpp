// The camera-list query against the simulated SDK: the names by which an open selects each camera,
// in enumeration order, for 0, 2 and more than 32 cameras, and the count text in the three languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/parameters/parameters.h"
#include "tests/support/open_fixture.h"

namespace {

// Builds configuration text for n simulated cameras, which each test passes to Configure before
// asking for the list. The fixture's Query then runs information query 12 and hands back its text
// and names as strings of its own. Port numbers start at 100, so a name paired with the wrong
// camera's port shows up: camera 1 has port NET@101 and is listed as Cam1@ETH101.
std::string Cameras(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text +=
        "[camera]\nname = Cam" + std::to_string(i) + "\nsensor = 64x48\nport = NET@" + std::to_string(100 + i) + "\n";
  }
  return text;
}

class CameraList : public qmtest::OpenFixture {
 protected:
  Herror Query(std::string* info, std::vector<std::string>* names) {
    char* text = nullptr;
    Hcpar* values = nullptr;
    // Starts at -1 so that a query which never writes the count fails the check for 0 below.
    int32_t num = -1;
    const Herror r = FGInfo(nullptr, 12, &text, &values, &num);
    *info = text != nullptr ? text : "(null)";
    names->clear();
    for (int32_t i = 0; i < num && values != nullptr; ++i) {
      EXPECT_EQ(values[i].type, STRING_PAR);
      // Copies the text into a std::string, so the names stay usable after the list is freed.
      names->push_back(values[i].par.s);
    }
    if (values != nullptr) {
      EXPECT_EQ(HXFree(nullptr, values), H_MSG_OK);
    } else {
      EXPECT_EQ(num, 0);
    }
    return r;
  }
};

TEST_F(CameraList, TwoCamerasInEveryLanguage) {
  Configure(Cameras(2));
  // The digit is a literal of its own because a hex escape takes every hex digit that follows:
  // "\x3A2" would be read as one escape.
  const char* const counts[3] = {"Cameras available:2",
                                 "\xBF\xC9\xD3\xC3\xB5\xC4\xCF\xE0\xBB\xFA\xB8\xF6\xCA\xFD\x3A"
                                 "2",
                                 "\xA5\x69\xA5\xCE\xAA\xBA\xAC\xDB\xBE\xF7\xAD\xD3\xBC\xC6\x3A"
                                 "2"};
  for (int lang = 0; lang < 3; ++lang) {
    giLanguage = lang;
    std::string info;
    std::vector<std::string> names;
    ASSERT_EQ(Query(&info, &names), H_MSG_OK);
    EXPECT_EQ(info, counts[lang]) << lang;
    EXPECT_EQ(names, (std::vector<std::string>{"Cam0@ETH100", "Cam1@ETH101"}));
  }
}

// Every listed name opens its camera.
TEST_F(CameraList, NamesOpenTheirCameras) {
  Configure(Cameras(3));
  std::string info;
  std::vector<std::string> names;
  ASSERT_EQ(Query(&info, &names), H_MSG_OK);
  // Stops the test here on a short list, since the loop indexes names up to 2.
  ASSERT_EQ(names.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    qmtest::HostInstance* inst = NewInstance(names[i]);
    ASSERT_EQ(Open(inst), H_MSG_OK) << names[i];
    EXPECT_EQ(CameraOf(inst), i);
    // Closed before the next open, so one instance is open at a time.
    ASSERT_EQ(Close(inst), H_MSG_OK);
  }
}

TEST_F(CameraList, NoCameraInEveryLanguage) {
  Configure("");
  const char* const noDevice[3] = {"No device was found!", "\xC3\xBB\xD3\xD0\xBF\xC9\xD3\xC3\xB5\xC4\xC9\xE8\xB1\xB8",
                                   "\xA8\x53\xA6\xB3\xA5\x69\xA5\xCE\xAA\xBA\xB3\x5D\xB3\xC6"};
  for (int lang = 0; lang < 3; ++lang) {
    giLanguage = lang;
    std::string info;
    std::vector<std::string> names;
    ASSERT_EQ(Query(&info, &names), H_MSG_OK);
    EXPECT_EQ(info, noDevice[lang]);
    EXPECT_TRUE(names.empty());
  }
}

// More cameras than 32: each keeps its own name.
TEST_F(CameraList, ManyCameras) {
  // 33 is the first count past 32; the second pass expects exactly 100, so Configure must replace
  // the earlier cameras, not add to them.
  for (int n : {33, 100}) {
    Configure(Cameras(n));
    std::string info;
    std::vector<std::string> names;
    ASSERT_EQ(Query(&info, &names), H_MSG_OK);
    EXPECT_EQ(info, "Cameras available:" + std::to_string(n));
    ASSERT_EQ(names.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(names[i], "Cam" + std::to_string(i) + "@ETH" + std::to_string(100 + i));
  }
}

}  // namespace
