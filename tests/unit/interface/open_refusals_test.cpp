// Refused opens: each refusal's code, its message box in each language (exact bytes), and that the
// refusal leaves nothing behind: no camera initialised, no aligned block or host memory held, the
// slot free for the next open.
#include <climits>
#include <functional>
#include <string>

#include "cameras/simulator/camera_api.h"
#include "tests/support/open_fixture.h"

namespace qmtest {
namespace {

constexpr int kNoMessage = -1;

// Maximum sensor size that the capability reports instead of the simulated camera's own, so that
// frame-buffer sizes beyond any real sensor can be tried without configuring one.
int32_t g_ForcedWidth = 0;
int32_t g_ForcedHeight = 0;
CameraSdkStatus ForcedSizeCapability(CameraHandle h, CameraCapability* cap) {
  const CameraSdkStatus status = ::CameraGetCapability(h, cap);
  cap->iWidthMax = g_ForcedWidth;
  cap->iHeightMax = g_ForcedHeight;
  return status;
}

struct Refusal {
  const char* what;
  std::function<void(OpenFixture&, HostInstance*)> arrange;
  Herror code;
  int message;  // MessageId shown, or kNoMessage
};

class OpenRefusal : public OpenFixture {
 public:
  void ForceSensorSize(int32_t width, int32_t height) {
    g_ForcedWidth = width;
    g_ForcedHeight = height;
    g_Sdk.CameraGetCapability = &ForcedSizeCapability;
  }
  void TearDown() override {
    BindSdkToSimulator();
    OpenFixture::TearDown();
  }
};

void SetDevice(HostInstance* inst, const char* device) {
  std::snprintf(inst->rec.device, sizeof(inst->rec.device), "%s", device);
}

// Every refusal of the open, in the order the open tests its conditions.
const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> rows = {
      {"enumeration fails",
       [](OpenFixture&, HostInstance*) { QmSimFailCall("CameraEnumerateDevice", 1, CAMERA_STATUS_NO_DEVICE_FOUND); },
       H_ERR_FGNV, kNoMessage},
      {"no camera connected", [](OpenFixture& f, HostInstance*) { f.Configure(""); }, H_ERR_FGNV, kNoMessage},
      {"no camera of that name", [](OpenFixture&, HostInstance* i) { SetDevice(i, "Nobody@ETH1"); }, H_ERR_FGNV,
       kNoMessage},
      {"camera cannot be initialised",
       [](OpenFixture&, HostInstance*) { QmSimFailCall("CameraInit", 1, CAMERA_STATUS_FAILED); }, H_ERR_FGNV,
       kNoMessage},
      {"port 4", [](OpenFixture&, HostInstance* i) { i->rec.port = 4; }, H_ERR_FGWPV, kNoMessage},
      {"port -1", [](OpenFixture&, HostInstance* i) { i->rec.port = -1; }, H_ERR_FGWPV, kNoMessage},
      {"line in 1", [](OpenFixture&, HostInstance* i) { i->rec.line_in = 1; }, H_ERR_FGWPV, kNoMessage},
      {"no media type with 10 bits", [](OpenFixture&, HostInstance* i) { i->rec.bits_per_channel = 10; }, H_ERR_FGWPV,
       MsgBitsPerChannel},
      {"grey with 16 bits on a camera offering 16-bit grey",
       [](OpenFixture&, HostInstance* i) {
         SetDevice(i, "Mono16@ETH7");
         i->rec.bits_per_channel = 16;
       },
       H_ERR_FGWPV, MsgBitsPerChannel},
      {"BGR24 with 12 bits",
       [](OpenFixture&, HostInstance* i) {
         OpenFixture::SetColorSpace(i, "BGR24");
         i->rec.bits_per_channel = 12;
       },
       H_ERR_FGWPV, MsgBitsPerChannel},
      {"colour space YUV", [](OpenFixture&, HostInstance* i) { OpenFixture::SetColorSpace(i, "YUV"); }, H_ERR_FGWPV,
       kNoMessage},
      {"external trigger with two trigger modes",
       [](OpenFixture&, HostInstance* i) {
         SetDevice(i, "Edge@ETH");
         i->rec.external_trigger = true;
       },
       H_ERR_FGWPV, MsgNoExternalTrigger},
      {"board cannot be allocated", [](OpenFixture&, HostInstance*) { host::testing::FailNthAlloc(1, H_ERR_NOMEM); },
       H_ERR_NOMEM, kNoMessage},
      {"generic integer 5", [](OpenFixture&, HostInstance* i) { OpenFixture::SetGenericInts(i, {5}); }, H_ERR_FGWPT,
       kNoMessage},
      {"window 1280 from column 1",
       [](OpenFixture&, HostInstance* i) {
         i->rec.image_width = 1280;
         i->rec.start_col = 1;
       },
       H_ERR_FGWR, kNoMessage},
      {"window filled in to width -120 from column 700", [](OpenFixture&, HostInstance* i) { i->rec.start_col = 700; },
       H_ERR_FGWR, kNoMessage},
      {"window filled in to height -176 from row 600", [](OpenFixture&, HostInstance* i) { i->rec.start_row = 600; },
       H_ERR_FGWR, kNoMessage},
      {"window starting before the sensor",
       [](OpenFixture&, HostInstance* i) {
         i->rec.image_width = 100;
         i->rec.start_col = -1;
       },
       H_ERR_FGWR, kNoMessage},
      {"frame buffer cannot be allocated",
       [](OpenFixture&, HostInstance*) { QmSimFailCall("CameraAlignMalloc", 1, 0); }, H_ERR_NOMEM, kNoMessage},
      {"frame buffer beyond the allocator's range",
       [](OpenFixture& f, HostInstance*) { static_cast<OpenRefusal&>(f).ForceSensorSize(32768, 21846); }, H_ERR_NOMEM,
       kNoMessage},
      {"frame buffer size overflows",
       [](OpenFixture& f, HostInstance*) { static_cast<OpenRefusal&>(f).ForceSensorSize(INT_MAX, INT_MAX); },
       H_ERR_NOMEM, kNoMessage},
      // The window filled in from it is negative before any buffer is sized.
      {"negative sensor size",
       [](OpenFixture& f, HostInstance*) { static_cast<OpenRefusal&>(f).ForceSensorSize(-1, 1024); }, H_ERR_FGWR,
       kNoMessage},
  };
  return rows;
}

// Each refusal in each language: the code, the message box or none, and nothing left behind.
TEST_F(OpenRefusal, EveryRefusalReleasesEverythingAndShowsItsMessage) {
  for (const Refusal& row : Refusals()) {
    for (int lang = 0; lang < kLanguageCount; ++lang) {
      SCOPED_TRACE(testing::Message() << row.what << ", language " << lang);
      giLanguage = lang;
      ClearBoxes();
      Configure(CameraConfig("four_cameras_selection_rules.conf"));
      HostInstance* inst = NewInstance();
      row.arrange(*this, inst);
      const int64_t mallocsBefore = QmSimCallCount("CameraAlignMalloc");

      EXPECT_EQ(Open(inst), row.code);

      const auto boxes = Boxes();
      if (row.message == kNoMessage) {
        EXPECT_TRUE(boxes.empty());
      } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, AsShown(g_MessageTable[row.message][lang], lang == 1 ? 936 : lang == 2 ? 950 : 0));
        EXPECT_EQ(boxes[0].title, "");
#if defined(_WIN32)
        EXPECT_EQ(boxes[0].type, MB_OK);
        EXPECT_TRUE(boxes[0].owner_null);
#endif
      }
      if (row.code == H_ERR_NOMEM && g_Sdk.CameraGetCapability == &ForcedSizeCapability) {
        // A size that does not fit is never handed to the allocator cut down.
        EXPECT_EQ(QmSimCallCount("CameraAlignMalloc"), mallocsBefore);
      }
      ExpectNothingHeld();
      EXPECT_EQ(giOpenCount, 0);
      EXPECT_EQ(Slot(inst)->board, nullptr);
      EXPECT_EQ(Slot(inst)->cameraHandle, 0);
      EXPECT_EQ(SlotNumber(inst), 0);

      // The slot is free: the next open request is offered it and an open there succeeds.
      host::testing::FailNthAlloc(0);
      QmSimFailCall("CameraAlignMalloc", 0, 0);
      QmSimFailCall("CameraEnumerateDevice", 0, 0);
      QmSimFailCall("CameraInit", 0, 0);
      BindSdkToSimulator();
      Configure(CameraConfig("four_cameras_selection_rules.conf"));
      HostInstance* next = NewInstance();
      ASSERT_EQ(Open(next), H_MSG_OK);
      EXPECT_EQ(SlotNumber(next), 0);
      ASSERT_EQ(Close(next), H_MSG_OK);
      ExpectNothingHeld();
    }
  }
}

// The English texts of the two open messages, byte for byte.
TEST_F(OpenRefusal, EnglishMessageTexts) {
  HostInstance* bits = NewInstance();
  bits->rec.bits_per_channel = 10;
  ASSERT_EQ(Open(bits), H_ERR_FGWPV);
  HostInstance* trigger = NewInstance("Edge@ETH");
  trigger->rec.external_trigger = true;
  ASSERT_EQ(Open(trigger), H_ERR_FGWPV);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "The bit per channel is not set correctly!For RGB24 bit per channel is 8.");
  EXPECT_EQ(boxes[1].text, "External trigger is not surpported by this camera");
}

// A refused board allocation is reported through the host's checked call under the module's name,
// as a call of the allocation service, traced before it was made; the checked allocation pair
// carries the board's tag.
TEST_F(OpenRefusal, BoardAllocationGoesThroughTheCheckedCall) {
  host::testing::SetSpySwitch(true);
  host::testing::FailNthAlloc(1, 4711);
  HostInstance* inst = NewInstance();
  EXPECT_EQ(Open(inst), 4711u);
  const auto reports = host::testing::ErrorReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].err, 4711u);
  EXPECT_EQ(reports[0].module, "hAcqQuelmar");
  EXPECT_EQ(reports[0].text.rfind("HXAlloc(", 0), 0u) << reports[0].text;  // the arguments are the source's own
  const auto spies = host::testing::SpyCalls();
  ASSERT_FALSE(spies.empty());
  EXPECT_EQ(spies.back().text, reports[0].text);
  EXPECT_EQ(spies.back().line, reports[0].line);
  ExpectNothingHeld();

  // The host's error handler may replace the error number.
  host::testing::SetProcessErrResult(9999);
  host::testing::FailNthAlloc(1, 4711);
  HostInstance* second = NewInstance();
  EXPECT_EQ(Open(second), 9999u);
  host::testing::SetProcessErrResult(0);
  ExpectNothingHeld();

  // With memory tracing the checked pair is used, tagged -112, and the board is given back on refusal.
  HTraceMemory = true;
  HostInstance* traced = NewInstance();
  traced->rec.image_width = 4096;  // refused after the board was allocated
  EXPECT_EQ(Open(traced), H_ERR_FGWR);
  EXPECT_EQ(host::testing::CheckedAllocCalls(), 1);
  EXPECT_EQ(host::testing::LastAllocTag(), -112);
  EXPECT_EQ(host::testing::LastAllocFile(), "hAcqQuelmar");
  HTraceMemory = false;
  ExpectNothingHeld();
}

// Each open enumerates again: the camera list and its count follow the cameras now connected.
TEST_F(OpenRefusal, EachOpenEnumeratesAgain) {
  Configure("");
  HostInstance* none = NewInstance();
  EXPECT_EQ(Open(none), H_ERR_FGNV);
  Configure(CameraConfig("four_cameras_selection_rules.conf"));
  HostInstance* some = NewInstance("Mono16@ETH7");
  ASSERT_EQ(Open(some), H_MSG_OK);
  EXPECT_EQ(giCameraCounts, 4);
  EXPECT_STREQ(g_CameraList[3].acFriendlyName, "Mono16");
}

}  // namespace
}  // namespace qmtest
