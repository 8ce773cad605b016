// Opening and closing through the host's operators: the module file loaded from the registry's
// installation, driving the simulated SDK that this program shares with it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cameras/simulator/simcam_control.h"
#include "host/host_app.h"
#include "host/host_testing.h"
#include "tests/support/test_data.h"
#include "tests/support/test_support.h"

namespace {

// The Simplified Chinese trigger message, as GBK bytes: 当前相机不支持外触发模式
const char kTriggerMessageGbk[] =
    "\xB5\xB1\xC7\xB0\xCF\xE0\xBB\xFA\xB2\xBB\xD6\xA7\xB3\xD6\xCD\xE2\xB4\xA5\xB7\xA2\xC4\xA3\xCA\xBD";

class HostOperators : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[256] = {0};
    ASSERT_EQ(QmSimConfigure(qmtest::CameraConfig("line3_and_edge_two_modes.conf").c_str(), error, sizeof(error)), 0)
        << error;
    registry_.SetCompany();
    registry_.SetSdkPath(qmtest::BinDir());
    registry_.SetLanguage("Chinese");
    host::SetInterfaceDirectory(qmtest::ModuleDir());
    ASSERT_EQ(host::LoadInterface("Quelmar"), H_MSG_OK);
  }
  void TearDown() override { host::CloseAllFramegrabbers(); }

  qmtest::TestRegistry registry_;
  qmtest::MessageBoxCapture boxes_;
};

// The open parameters as an application gives them reach the module; a close gives back the
// camera, its frame buffer and the board.
TEST_F(HostOperators, OpenAndCloseThroughTheOperators) {
  host::OpenParams params;
  FGInstance* a = nullptr;
  ASSERT_EQ(host::OpenFramegrabber(params, &a), H_MSG_OK);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->device, "Line3@ETH12");
  EXPECT_EQ(a->image_width, 640);
  EXPECT_EQ(a->num_channels, 1);

  params.device = "edge@eth";
  params.image_width = 300;
  params.start_column = 10;
  FGInstance* b = nullptr;
  ASSERT_EQ(host::OpenFramegrabber(params, &b), H_MSG_OK);
  EXPECT_EQ(b->image_width, 300);
  EXPECT_EQ(QmSimOpenCameras(), 2);
  EXPECT_EQ(host::testing::LiveAllocations(), 2);

  ASSERT_EQ(host::CloseFramegrabber(a), H_MSG_OK);
  EXPECT_EQ(QmSimOpenCameras(), 1);
  host::CloseAllFramegrabbers();
  EXPECT_EQ(QmSimOpenCameras(), 0);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 0);
  EXPECT_EQ(host::testing::LiveAllocations(), 0);
  EXPECT_EQ(host::OpenFramegrabberCount("Quelmar"), 0);
  EXPECT_TRUE(boxes_.Records().empty());
}

// A refusal reaches the application with its code and the message in the registry's language, and
// the host keeps no instance of it.
TEST_F(HostOperators, RefusedOpenShowsTheMessageInTheChosenLanguage) {
  host::OpenParams params;
  params.device = "Edge@ETH";
  params.external_trigger = "true";
  FGInstance* inst = nullptr;
  EXPECT_EQ(host::OpenFramegrabber(params, &inst), H_ERR_FGWPV);
  EXPECT_EQ(inst, nullptr);
  const auto records = boxes_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, qmtest::AsShown(kTriggerMessageGbk, 936));
  EXPECT_EQ(records[0].title, "");
  EXPECT_EQ(host::OpenFramegrabberCount("Quelmar"), 0);
  EXPECT_EQ(QmSimOpenCameras(), 0);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 0);
  EXPECT_EQ(host::testing::LiveAllocations(), 0);

  params.device = "Nobody";
  params.external_trigger = "false";
  EXPECT_EQ(host::OpenFramegrabber(params, &inst), H_ERR_FGNV);
  EXPECT_EQ(boxes_.Records().size(), 1u);
}

}  // namespace
