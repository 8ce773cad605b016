// Simulated SDK: play, pause, triggers, fetch timeouts, frame callbacks.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/unit/simcam/simcam_fixture.h"

namespace simtest {
namespace {

using AcquisitionTest = SimTest;

TEST_F(AcquisitionTest, SoftwareTriggerGivesExactlyOneFrame) {
  const int h = Open(0);
  ASSERT_EQ(CameraSetTriggerMode(h, 1), 0);
  ASSERT_EQ(CameraPlay(h), 0);
  CameraFrameHead head;
  uint8_t* raw = nullptr;
  EXPECT_EQ(CameraGetImageBuffer(h, &head, &raw, 50), CAMERA_STATUS_TIME_OUT);
  ASSERT_EQ(CameraSoftTrigger(h), 0);
  ASSERT_EQ(CameraGetImageBuffer(h, &head, &raw, 2000), 0);
  EXPECT_EQ(head.uiFrameId, 0u);
  EXPECT_EQ(CameraReleaseImageBuffer(h, raw), 0);
  EXPECT_EQ(CameraGetImageBuffer(h, &head, &raw, 100), CAMERA_STATUS_TIME_OUT);
}

}  // namespace
}  // namespace simtest
