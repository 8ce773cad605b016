// The interface's information queries: every query number, the host-owned value lists, the defaults
// query, and the camera list in the three languages with 0, 2 and many cameras.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host_testing.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/parameters/parameters.h"
#include "module/sdk/sdk_loader.h"

namespace {

// A scripted enumeration in place of the SDK's: the cameras it reports and the status it returns.
struct ScriptedEnumeration {
  std::vector<CameraDeviceInfo> cameras;
  int reportedCount = -1;  // -1: the number of cameras
  CameraSdkStatus status = CAMERA_STATUS_SUCCESS;
  int calls = 0;
  int capacitySeen = 0;
};
ScriptedEnumeration g_script;

CameraSdkStatus ScriptedEnumerate(CameraDeviceInfo* list, int* count) {
  ++g_script.calls;
  g_script.capacitySeen = *count;
  const int n = static_cast<int>(g_script.cameras.size());
  for (int i = 0; i < n && i < *count; ++i) list[i] = g_script.cameras[i];
  *count = g_script.reportedCount >= 0 ? g_script.reportedCount : n;
  return g_script.status;
}

CameraDeviceInfo Camera(const std::string& name, const std::string& port) {
  CameraDeviceInfo c;
  std::memset(&c, 0, sizeof(c));
  // A text as long as its field fills it without a terminator, as the SDK may write it.
  std::memcpy(c.acFriendlyName, name.data(), std::min(name.size(), sizeof(c.acFriendlyName)));
  std::memcpy(c.acPortType, port.data(), std::min(port.size(), sizeof(c.acPortType)));
  return c;
}

const char kNoDevice[3][64] = {"No device was found!", "\xC3\xBB\xD3\xD0\xBF\xC9\xD3\xC3\xB5\xC4\xC9\xE8\xB1\xB8",
                               "\xA8\x53\xA6\xB3\xA5\x69\xA5\xCE\xAA\xBA\xB3\x5D\xB3\xC6"};
// "Cameras available:" in the three languages, before the count.
const char kCamerasAvailable[3][64] = {
    "Cameras available:", "\xBF\xC9\xD3\xC3\xB5\xC4\xCF\xE0\xBB\xFA\xB8\xF6\xCA\xFD\x3A",
    "\xA5\x69\xA5\xCE\xAA\xBA\xAC\xDB\xBE\xF7\xAD\xD3\xBC\xC6\x3A"};

class Info : public ::testing::Test {
 protected:
  void SetUp() override {
    host::testing::Reset();
    g_script = ScriptedEnumeration{};
    savedEnumerate_ = g_Sdk.CameraEnumerateDevice;
    g_Sdk.CameraEnumerateDevice = ScriptedEnumerate;
    savedLanguage_ = giLanguage;
    giLanguage = 0;
    cls_ = std::make_unique<FGClass>();
    std::memset(static_cast<void*>(cls_.get()), 0, sizeof(FGClass));
    giSdkLoaded = 1;
    ASSERT_EQ(FGInit(nullptr, cls_.get()), H_MSG_OK);
  }
  void TearDown() override {
    g_Sdk.CameraEnumerateDevice = savedEnumerate_;
    giLanguage = savedLanguage_;
    EXPECT_EQ(host::testing::LiveAllocations(), 0);
  }

  // Runs a query; the value list (if any) is copied out and given back to the host.
  Herror Query(int32_t query) {
    info_ = nullptr;
    values_ = kUntouched;
    num_ = -99;
    const Herror r = FGInfo(nullptr, query, &info_, &values_, &num_);
    list_.clear();
    if (values_ != nullptr && values_ != kUntouched) {
      list_.assign(values_, values_ + num_);
      texts_.clear();
      for (const Hcpar& v : list_) texts_.push_back(v.type == STRING_PAR ? v.par.s : "");
      EXPECT_EQ(HXFree(nullptr, values_), H_MSG_OK);
    }
    return r;
  }

  static Hcpar* const kUntouched;
  std::unique_ptr<FGClass> cls_;
  char* info_ = nullptr;
  Hcpar* values_ = nullptr;
  int32_t num_ = 0;
  std::vector<Hcpar> list_;
  std::vector<std::string> texts_;
  CameraSdkStatus (*savedEnumerate_)(CameraDeviceInfo*, int*) = nullptr;
  int32_t savedLanguage_ = 0;
};
Hcpar* const Info::kUntouched = reinterpret_cast<Hcpar*>(static_cast<uintptr_t>(0x10));

// Queries that answer a text and no values: the unused, the unsupported (7, 24, negative, huge) and
// the description texts.
TEST_F(Info, QueriesWithoutValues) {
  struct Case {
    int32_t query;
    const char* text;
  } cases[] = {
      {0, "Unused."},
      {8, "Unused."},
      {19, "Unused."},
      {20, "Unused."},
      {23, "Unused."},
      {2, "HALCON image acquisition interface for Quelmar."},
      {7, "Unsupported query!"},
      {15, "Unsupported query!"},
      {16, "Unsupported query!"},
      {17, "Unsupported query!"},
      {18, "Unsupported query!"},
      {21, "Unsupported query!"},
      {22, "Unsupported query!"},
      {24, "Unsupported query!"},
      {1000, "Unsupported query!"},
      {-1, "Unsupported query!"},
      {INT32_MIN, "Unsupported query!"},
      {INT32_MAX, "Unsupported query!"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Query(c.query), H_MSG_OK) << c.query;
    ASSERT_NE(info_, nullptr);
    EXPECT_STREQ(info_, c.text) << c.query;
    EXPECT_EQ(values_, nullptr) << c.query;
    EXPECT_EQ(num_, 0) << c.query;
  }
  EXPECT_EQ(host::testing::AllocCalls(), 0);
  EXPECT_EQ(g_script.calls, 0);
}

// Queries with a host-owned list: the text, the values in order, their tags.
TEST_F(Info, QueriesWithValueLists) {
  struct Case {
    int32_t query;
    const char* text;
    std::vector<std::string> texts;  // tag 4 values
    std::vector<int64_t> integers;   // tag 1 values
  };
  const std::vector<Case> cases = {
      {5, "Info about installed cameras.", {""}, {}},
      {6, "Current interface revision.", {"12.0.0.0"}, {}},
      {9, "Value list for BitsPerChannel parameter.", {}, {8, 10, 12}},
      {10, "Value list for ColorSpace parameter.", {"BGR24", "Gray"}, {}},
      {11, "Value list for ExternalTrigger parameter.", {"false", "true"}, {}},
      {13,
       "Additional read-only parameters for this interface.",
       {"GPI0", "GPI1", "serial_number", "available_callback_types"},
       {}},
      {14,
       "Additional write-only parameters for this interface.",
       {"camera_play", "camera_pause", "show_camera_settings", "software_trig", "clear_buffer"},
       {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Query(c.query), H_MSG_OK) << c.query;
    EXPECT_STREQ(info_, c.text);
    if (!c.integers.empty()) {
      ASSERT_EQ(num_, static_cast<int32_t>(c.integers.size())) << c.query;
      for (size_t i = 0; i < c.integers.size(); ++i) {
        EXPECT_EQ(list_[i].type, LONG_PAR) << c.query;
        EXPECT_EQ(list_[i].par.l, c.integers[i]) << c.query;
      }
    } else {
      ASSERT_EQ(num_, static_cast<int32_t>(c.texts.size())) << c.query;
      for (size_t i = 0; i < c.texts.size(); ++i) {
        EXPECT_EQ(list_[i].type, STRING_PAR) << c.query;
        EXPECT_EQ(texts_[i], c.texts[i]) << c.query << " element " << i;
      }
    }
  }
}

// Query 4: the 60 published names in published order.
TEST_F(Info, ParameterListQuery) {
  ASSERT_EQ(Query(4), H_MSG_OK);
  EXPECT_STREQ(info_, "Additional parameters for this image acquisition interface.");
  ASSERT_EQ(num_, 60);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(list_[i].type, STRING_PAR);
    EXPECT_EQ(texts_[i], g_ParamsList[i]);
  }
  EXPECT_EQ(texts_.front(), "camera_play");
  EXPECT_EQ(texts_[44], "color_space");
  EXPECT_EQ(texts_.back(), "available_callback_types");
}

// Lists come from the host's allocator: the checked pair when memory tracing is on (tag -112).
TEST_F(Info, AllocatorFollowsMemoryTracing) {
  HTraceMemory = false;
  ASSERT_EQ(Query(10), H_MSG_OK);
  EXPECT_EQ(host::testing::PlainAllocCalls(), 1);
  EXPECT_EQ(host::testing::CheckedAllocCalls(), 0);
  HTraceMemory = true;
  ASSERT_EQ(Query(13), H_MSG_OK);
  EXPECT_EQ(host::testing::CheckedAllocCalls(), 1);
  EXPECT_EQ(host::testing::LastAllocTag(), -112);
  HTraceMemory = false;
}

// A failed allocation returns the host's error at once: the text is set, the list and count untouched.
TEST_F(Info, AllocationFailureLeavesListUntouched) {
  for (int32_t q : {4, 5, 6, 9, 10, 11, 13, 14}) {
    host::testing::FailNthAlloc(1, 6001);
    const Herror r = Query(q);
    EXPECT_EQ(r, 6001u) << q;
    EXPECT_NE(info_, nullptr) << q;
    EXPECT_EQ(values_, kUntouched) << q;
    EXPECT_EQ(num_, -99) << q;
  }
  EXPECT_FALSE(host::testing::ErrorReports().empty());
}

// Query 3: the host builds the defaults from the class record that FGInit filled.
TEST_F(Info, DefaultsQuery) {
  host::testing::SetSpySwitch(true);
  ASSERT_EQ(Query(3), H_MSG_OK);
  EXPECT_STREQ(info_, "Default values (as used for open_framegrabber).");
  ASSERT_EQ(num_, 15);
  EXPECT_EQ(list_[0].par.l, 1);  // horizontal resolution
  EXPECT_EQ(list_[7].par.l, 8);  // bits per channel
  EXPECT_EQ(texts_[8], "Gray");
  EXPECT_EQ(texts_[12], "0");  // device
  bool traced = false;
  for (const auto& c : host::testing::SpyCalls()) {
    if (c.text == "HFgGetDefaults(proc_id,fgClass,values,numValues)" && c.module == "hAcqQuelmar") traced = true;
  }
  EXPECT_TRUE(traced);

  host::testing::FailNthGetDefaults(1, 5);
  EXPECT_EQ(Query(3), 5u);
  EXPECT_STREQ(info_, "Default values (as used for open_framegrabber).");
}

// Query 1 gives the no-device text of the language, never values, whatever is connected.
TEST_F(Info, NoDeviceTextInEveryLanguage) {
  g_script.cameras = {Camera("Cam", "USB")};
  for (int32_t lang = 0; lang < 3; ++lang) {
    giLanguage = lang;
    ASSERT_EQ(Query(1), H_MSG_OK);
    EXPECT_STREQ(info_, kNoDevice[lang]) << lang;
    EXPECT_EQ(values_, nullptr);
    EXPECT_EQ(num_, 0);
  }
  EXPECT_EQ(g_script.calls, 0);
}

// Query 12 without cameras, or with a failed enumeration: the no-device text, no values, success.
TEST_F(Info, CameraListWithoutCameras) {
  struct Case {
    int cameras;
    CameraSdkStatus status;
    int reported;
  } cases[] = {{0, CAMERA_STATUS_SUCCESS, -1}, {2, CAMERA_STATUS_NO_DEVICE_FOUND, -1}, {0, CAMERA_STATUS_SUCCESS, -3}};
  for (int32_t lang = 0; lang < 3; ++lang) {
    for (const Case& c : cases) {
      giLanguage = lang;
      g_script.cameras.assign(static_cast<size_t>(c.cameras), Camera("Cam", "USB"));
      g_script.status = c.status;
      g_script.reportedCount = c.reported;
      ASSERT_EQ(Query(12), H_MSG_OK);
      EXPECT_STREQ(info_, kNoDevice[lang]);
      EXPECT_EQ(values_, nullptr);
      EXPECT_EQ(num_, 0);
      EXPECT_EQ(g_script.capacitySeen, 256);
    }
  }
  EXPECT_EQ(host::testing::AllocCalls(), 0);
}

// Two cameras: the count text in each language and the device names in enumeration order.
TEST_F(Info, CameraListWithTwoCameras) {
  g_script.cameras = {Camera("Line3", "PORT@A12"), Camera("Cam2", "USB3")};
  for (int32_t lang = 0; lang < 3; ++lang) {
    giLanguage = lang;
    ASSERT_EQ(Query(12), H_MSG_OK);
    EXPECT_EQ(std::string(info_), std::string(kCamerasAvailable[lang]) + "2") << lang;
    ASSERT_EQ(num_, 2);
    EXPECT_EQ(list_[0].type, STRING_PAR);
    EXPECT_EQ(texts_[0], "Line3@ETH12");
    EXPECT_EQ(texts_[1], "Cam2");
    EXPECT_EQ(giCameraCounts, 2);
  }
}

// More cameras than the original 32 names: every camera keeps its own bounded name; an SDK that
// reports more than the list holds is answered with the list's 256.
TEST_F(Info, CameraListWithManyCameras) {
  for (int n : {33, 40, 256}) {
    g_script.cameras.clear();
    for (int i = 0; i < n; ++i)
      g_script.cameras.push_back(Camera("Cam" + std::to_string(i), "NET@" + std::to_string(i)));
    ASSERT_EQ(Query(12), H_MSG_OK);
    EXPECT_EQ(std::string(info_), "Cameras available:" + std::to_string(n));
    ASSERT_EQ(num_, n);
    std::set<const char*> distinct;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(texts_[i], "Cam" + std::to_string(i) + "@ETH" + std::to_string(i));
      distinct.insert(list_[i].par.s);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(n));
  }

  // 32-byte texts without terminators stay within their fields.
  CameraDeviceInfo full;
  std::memset(&full, 'N', sizeof(full));
  std::memset(full.acPortType, 'P', sizeof(full.acPortType));
  full.acPortType[20] = '@';
  full.acPortType[21] = '7';
  g_script.cameras.assign(256, full);
  g_script.reportedCount = 300;
  ASSERT_EQ(Query(12), H_MSG_OK);
  EXPECT_EQ(std::string(info_), "Cameras available:256");
  ASSERT_EQ(num_, 256);
  EXPECT_EQ(texts_[255], std::string(32, 'N') + "@ETH7" + std::string(10, 'P'));
}

}  // namespace
