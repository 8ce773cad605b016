// Simulated SDK: failure injection, call log and counters, aligned blocks, state keys, limits, I/O.
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/unit/simcam/simcam_fixture.h"

namespace qmtest {
namespace {

using ControlTest = SimTest;

// Fault caught: injected failures firing on the wrong call, doing the work anyway, or never ending.
TEST_F(ControlTest, InjectedFailureHitsTheNthCallOnly) {
  const int h = Open(0);
  // The count runs from this call, so the second CameraSetGamma after it fails: 110 is stored, 120
  // gets -7, and 130 passes again because the injection is used up once it has fired.
  QmSimFailCall("CameraSetGamma", 2, -7);
  EXPECT_EQ(CameraSetGamma(h, 110), 0);
  EXPECT_EQ(CameraSetGamma(h, 120), -7);
  int g = 0;
  CameraGetGamma(h, &g);
  EXPECT_EQ(g, 110);  // the failed call changed nothing
  EXPECT_EQ(CameraSetGamma(h, 130), 0);
  // "*" counts calls of any operation.
  QmSimFailCall("*", 3, CAMERA_STATUS_TIME_OUT);
  // Counted from the arming: CameraGetGamma is 1, CameraSetContrast is 2 and CameraPlay is 3,
  // which times out. The camera was opened before that, so its calls do not shift the count. The
  // repeated CameraPlay shows that "*" also fires once.
  EXPECT_EQ(CameraGetGamma(h, &g), 0);
  EXPECT_EQ(CameraSetContrast(h, 90), 0);
  EXPECT_EQ(CameraPlay(h), CAMERA_STATUS_TIME_OUT);
  EXPECT_EQ(CameraPlay(h), 0);
  // Cancelled before it is due.
  QmSimFailCall("CameraPause", 1, -1);
  // A count of 0 withdraws the failure still pending for that name, so the next CameraPause
  // succeeds.
  QmSimFailCall("CameraPause", 0, 0);
  EXPECT_EQ(CameraPause(h), 0);
  // The allocator fails by returning null and allocates nothing.
  const int64_t live = QmSimLiveAlignedBlocks();
  QmSimFailCall("CameraAlignMalloc", 1, -1);
  EXPECT_EQ(CameraAlignMalloc(64, 16), nullptr);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), live);
  // An injected open failure leaves the camera closed.
  QmSimFailCall("CameraInit", 1, CAMERA_STATUS_FAILED);
  // The failure is already armed here but bound to CameraInit, so listing the cameras does not use
  // it up.
  std::vector<CameraDeviceInfo> list = Enumerate();
  int h2 = 0;
  EXPECT_EQ(CameraInit(&list[1], -1, -1, &h2), CAMERA_STATUS_FAILED);
  // Both effects of a half-done open are checked: no handle is handed out, and the open count
  // stays at 1, which is camera 0 from the start of the test.
  EXPECT_EQ(h2, 0);
  EXPECT_EQ(QmSimOpenCameras(), 1);
}

// Fault caught: a call log whose lines cannot be matched by tests (format, order, counts).
TEST_F(ControlTest, CallLogRecordsEveryCallWithItsArguments) {
  // Open first, then clear, so that the log begins with the exposure call below and can be
  // compared as a whole text.
  const int h = Open(0);
  QmSimClearCallLog();
  // The total is compared as a difference, so calls counted while the camera was opened do not
  // matter.
  const int64_t before = QmSimCallCount("*");
  char title[] = "[Line \"3\"]\\Camera\tSettings";
  CameraSetExposureTime(h, 0.1);
  CameraSetMirror(h, 1, 0);
  int r = 0, g = 0, b = 0;
  CameraGetGain(h, &r, &g, &b);
  CameraCreateSettingPage(h, nullptr, title, nullptr, nullptr, 0);
  CameraSetTriggerDelayTime(h, 4000000000u);
  const std::string hs = std::to_string(h);
  // Reals are logged with 17 significant digits, enough to tell any two doubles apart, hence 0.1
  // as 0.10000000000000001. Pointers appear as ptr or null, since addresses differ from run to
  // run. 4000000000 is above the signed 32-bit range and would come out negative if it were logged
  // as an int.
  const std::string expect = "CameraSetExposureTime(" + hs + ", 0.10000000000000001)\n" + "CameraSetMirror(" + hs +
                             ", 1, 0)\n" + "CameraGetGain(" + hs + ", ptr, ptr, ptr)\n" + "CameraCreateSettingPage(" +
                             hs + ", null, \"[Line \\\"3\\\"]\\\\Camera\\x09Settings\", null, null, 0)\n" +
                             "CameraSetTriggerDelayTime(" + hs + ", 4000000000)\n";
  EXPECT_EQ(Log(), expect);
  // Five camera calls were made. The QmSim functions called in between belong to the test
  // interface and do not count.
  EXPECT_EQ(QmSimCallCount("*") - before, 5);
  EXPECT_EQ(QmSimCallCount("CameraSetMirror"), 1);
  EXPECT_EQ(QmSimCallCount("CameraSetSharpness"), 0);
  // A short buffer gets a terminated prefix; the result is the whole length.
  char small[8];
  // Eight bytes hold seven characters and the terminator, so the prefix is "CameraS". The returned
  // length leaves out the terminator, which lets a caller size a second, larger buffer.
  EXPECT_EQ(QmSimCallLog(small, sizeof small), static_cast<int64_t>(expect.size()));
  EXPECT_STREQ(small, expect.substr(0, 7).c_str());
  QmSimClearCallLog();
  EXPECT_EQ(QmSimCallLog(nullptr, 0), 0);
  // Reset clears the counters too.
  Close(h);
  // The camera has to be closed before this: while one is open, QmSimReset returns -2 and changes
  // nothing.
  ASSERT_EQ(QmSimReset(), 0);
  EXPECT_EQ(QmSimCallCount("*"), 0);
}

// Fault caught: misaligned blocks, a live count that drifts, or frees of foreign pointers.
TEST_F(ControlTest, AlignedBlocksAreCounted) {
  // Blocks may already be live when the test starts, so later counts are compared with this one
  // and not with zero.
  const int64_t live = QmSimLiveAlignedBlocks();
  // The alignment field is what the address is checked against, not what was asked for: the row
  // asking for 4 still expects 16, the smallest alignment given. Sizes of zero or less, and an
  // alignment of 3, which is no power of two, must yield null.
  struct Row {
    int size, align;
    bool ok;
    uintptr_t alignment;
  } rows[] = {{1, 16, true, 16}, {1000, 16, true, 16}, {64, 64, true, 64}, {10, 4, true, 16},
              {0, 16, false, 0}, {-5, 16, false, 0},   {10, 3, false, 0}};
  std::vector<uint8_t*> blocks;
  for (const Row& r : rows) {
    uint8_t* p = CameraAlignMalloc(r.size, r.align);
    EXPECT_EQ(p != nullptr, r.ok) << r.size << "/" << r.align;
    if (p != nullptr) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % r.alignment, 0u);
      // Writing the full requested size makes a block that is too short show up as heap damage,
      // which the address check alone would miss.
      std::memset(p, 0xAB, static_cast<size_t>(r.size));
      blocks.push_back(p);
    }
  }
  EXPECT_EQ(QmSimLiveAlignedBlocks(), live + static_cast<int64_t>(blocks.size()));
  // A stack address did not come from the allocator, so the free must leave it alone and count it.
  // The null that follows is not counted, hence exactly 1. The counter is read before the repeated
  // free further down, so this value says nothing about how that one is counted.
  uint8_t local[32];
  CameraAlignFree(local);
  CameraAlignFree(nullptr);
  int64_t foreign = 0;
  ASSERT_EQ(QmSimGetState(-1, "foreign_frees", &foreign), 0);
  EXPECT_EQ(foreign, 1);
  for (uint8_t* p : blocks) CameraAlignFree(p);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), live);
  CameraAlignFree(blocks[0]);  // a second free is ignored, not a double free
  EXPECT_EQ(QmSimLiveAlignedBlocks(), live);
}

// Fault caught: state keys that do not reach what the SDK reports, or accept unknown names.
TEST_F(ControlTest, StateKeysChangeWhatTheCameraReports) {
  const int h = Open(0);
  // The test interface writes the state directly, past the checks of the SDK's setters. That is
  // how a camera can be made to report values a setter would refuse or clamp, such as signal type
  // 7, trigger count -1 or a denoise count of 12.
  ASSERT_EQ(QmSimSetState(0, "trigger_signal_type", 7), 0);
  ASSERT_EQ(QmSimSetState(0, "trigger_count", -1), 0);
  // 3000000000 does not fit a signed 32-bit integer, so it also shows that the delay stays
  // unsigned on its way to CameraGetTriggerDelayTime.
  ASSERT_EQ(QmSimSetState(0, "trigger_delay_us", 3000000000LL), 0);
  ASSERT_EQ(QmSimSetState(0, "gain_g", 115), 0);
  ASSERT_EQ(QmSimSetStateReal(0, "exposure_us", 99.9), 0);
  ASSERT_EQ(QmSimSetState(0, "denoise3d_enable", 1), 0);
  ASSERT_EQ(QmSimSetState(0, "denoise3d_count", 12), 0);
  ASSERT_EQ(QmSimSetState(0, "final_width", 777), 0);
  int v = 0;
  uint32_t u = 0;
  double e = 0;
  CameraGetExtTrigSignalType(h, &v);
  EXPECT_EQ(v, 7);
  CameraGetTriggerCount(h, &v);
  EXPECT_EQ(v, -1);
  CameraGetTriggerDelayTime(h, &u);
  EXPECT_EQ(u, 3000000000u);
  int r = 0, g = 0, b = 0;
  CameraGetGain(h, &r, &g, &b);
  EXPECT_EQ(g, 115);
  CameraGetExposureTime(h, &e);
  EXPECT_DOUBLE_EQ(e, 99.9);
  int en = 0, cnt = 0;
  // The last two outputs may be null; the enable flag and the count are still delivered.
  CameraGetDenoise3DParams(h, &en, &cnt, nullptr, nullptr);
  EXPECT_EQ(en, 1);
  EXPECT_EQ(cnt, 12);
  CameraResolution res{};
  CameraGetImageResolution(h, &res);
  EXPECT_EQ(res.iWidthZoomSw, 777);
  int64_t s = 0;
  EXPECT_EQ(QmSimGetState(0, "handle", &s), 0);
  EXPECT_EQ(s, h);
  EXPECT_EQ(QmSimCameraOfHandle(h), 0);
  EXPECT_EQ(QmSimCameraOfHandle(h + 100), -1);
  EXPECT_EQ(QmSimGetState(0, "no_such_key", &s), -1);
  EXPECT_EQ(QmSimSetState(0, "playing", 1), -1);  // read-only
  EXPECT_EQ(QmSimGetState(99, "gamma", &s), -1);
  // Camera -1 addresses the state of the SDK as a whole, whereas an index beyond the list, such as
  // 99, is an error.
  EXPECT_EQ(QmSimGetState(-1, "sdk_init_count", &s), 0);
  char text[64];
  EXPECT_EQ(QmSimGetStateText(0, "name", text, sizeof text), 5);
  EXPECT_STREQ(text, "Line3");
  EXPECT_EQ(QmSimGetStateText(0, "bogus", text, sizeof text), -1);
}

// Fault caught: values the camera should clamp or refuse being stored as given.
TEST_F(ControlTest, SettersClampOrRefuseLikeTheCamera) {
  const int h = Open(0);
  using Set = std::function<int(int)>;
  using Get = std::function<int64_t()>;
  // Wraps a getter so that the table can call it without arguments. The starting value -12345 is
  // expected by no row, so a getter that fails or writes nothing is noticed although its status is
  // dropped. The handle and function are captured by value because the inner lambda outlives this
  // call.
  auto getInt = [h](int (*fn)(CameraHandle, int*)) {
    return [h, fn]() -> int64_t {
      int v = -12345;
      fn(h, &v);
      return v;
    };
  };
  auto getU = [h](int (*fn)(CameraHandle, uint32_t*)) {
    return [h, fn]() -> int64_t {
      uint32_t v = 12345;
      fn(h, &v);
      return v;
    };
  };
  // The rows share one camera and run in order. A clamped value returns 0 and reads back as the
  // nearest limit, for example gamma 5000 as 1000. A refused one returns an error and reads back
  // as the camera's value from before.
  struct Row {
    const char* what;
    Set set;
    Get get;
    int value;
    int status;
    int64_t expect;  // for a refusal: the value before
  } rows[] = {
      {"gamma low", [h](int v) { return CameraSetGamma(h, v); }, getInt(CameraGetGamma), 0, 0, 1},
      {"gamma high", [h](int v) { return CameraSetGamma(h, v); }, getInt(CameraGetGamma), 5000, 0, 1000},
      {"contrast", [h](int v) { return CameraSetContrast(h, v); }, getInt(CameraGetContrast), 500, 0, 200},
      {"saturation", [h](int v) { return CameraSetSaturation(h, v); }, getInt(CameraGetSaturation), -5, 0, 0},
      {"sharpness", [h](int v) { return CameraSetSharpness(h, v); }, getInt(CameraGetSharpness), 101, 0, 100},
      {"frame speed", [h](int v) { return CameraSetFrameSpeed(h, v); }, getInt(CameraGetFrameSpeed), 7, 0, 2},
      {"analog gain low", [h](int v) { return CameraSetAnalogGain(h, v); }, getInt(CameraGetAnalogGain), 0, 0, 8},
      {"analog gain high", [h](int v) { return CameraSetAnalogGain(h, v); }, getInt(CameraGetAnalogGain), 1000, 0, 128},
      {"trigger count", [h](int v) { return CameraSetTriggerCount(h, v); }, getInt(CameraGetTriggerCount), 0, 0, 1},
      {"trigger delay", [h](int v) { return CameraSetTriggerDelayTime(h, static_cast<uint32_t>(v)); },
       getU(CameraGetTriggerDelayTime), 20000000, 0, 10000000},
      {"ae target", [h](int v) { return CameraSetAeTarget(h, v); }, getInt(CameraGetAeTarget), 300, 0, 250},
      {"monochrome", [h](int v) { return CameraSetMonochrome(h, v); }, getInt(CameraGetMonochrome), 5, 0, 1},
      {"strobe polarity", [h](int v) { return CameraSetStrobePolarity(h, v); }, getInt(CameraGetStrobePolarity), 2,
       CAMERA_STATUS_PARAMETER_INVALID, 0},
      {"strobe mode", [h](int v) { return CameraSetStrobeMode(h, v); }, getInt(CameraGetStrobeMode), -1,
       CAMERA_STATUS_PARAMETER_INVALID, 0},
      {"signal type", [h](int v) { return CameraSetExtTrigSignalType(h, v); }, getInt(CameraGetExtTrigSignalType), 5,
       CAMERA_STATUS_PARAMETER_INVALID, 0},
      {"shutter type", [h](int v) { return CameraSetExtTrigShutterType(h, v); }, getInt(CameraGetExtTrigShutterType), 2,
       CAMERA_STATUS_PARAMETER_INVALID, 0},
      {"light frequency", [h](int v) { return CameraSetLightFrequency(h, v); }, getInt(CameraGetLightFrequency), 2,
       CAMERA_STATUS_PARAMETER_INVALID, 0},
      {"colour preset", [h](int v) { return CameraSetPresetClrTemp(h, v); }, getInt(CameraGetPresetClrTemp), 4,
       CAMERA_STATUS_PARAMETER_INVALID, 2},
      {"rotation", [h](int v) { return CameraSetRotate(h, v); }, getInt(CameraGetRotate), 4,
       CAMERA_STATUS_PARAMETER_INVALID, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.set(r.value), r.status) << r.what;
    EXPECT_EQ(r.get(), r.expect) << r.what;
  }
  double e = 0;
  // Real limits are checked apart from the integer table: 0.25 rises to 1 and 1e12 falls to
  // 5000000. NaN compares false with both limits, so it needs a refusal of its own and cannot be
  // left to the clamping.
  CameraSetExposureTime(h, 0.25);
  CameraGetExposureTime(h, &e);
  EXPECT_EQ(e, 1.0);
  CameraSetExposureTime(h, 1e12);
  CameraGetExposureTime(h, &e);
  EXPECT_EQ(e, 5000000.0);
  EXPECT_EQ(CameraSetExposureTime(h, std::nan("")), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetDenoise3DParams(h, 1, 9, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetDenoise3DParams(h, 1, 5, nullptr), 0);
  int en = 0, cnt = 0;
  CameraGetDenoise3DParams(h, &en, &cnt, nullptr, nullptr);
  // Packs both outputs into one number: enabled 1 and count 5 give 1 * 10 + 5 = 15.
  EXPECT_EQ(en * 10 + cnt, 15);
  // Unknown handles and missing outputs.
  int v = 0;
  EXPECT_EQ(CameraGetGamma(h + 1000, &v), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraGetGamma(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraGetCapability(h, nullptr), CAMERA_STATUS_PARAMETER_INVALID);
}

// Fault caught: I/O levels, modes and PWM lost between the test interface and the SDK.
TEST_F(ControlTest, DigitalLinesReachTheTestInterface) {
  const int h = Open(0);
  ASSERT_EQ(QmSimSetInputLevel(0, 1, 1), 0);
  // Starts at 7, which is no line level, so a call that reports success without writing is caught.
  uint32_t level = 7;
  ASSERT_EQ(CameraGetIOState(h, 1, &level), 0);
  EXPECT_EQ(level, 1u);
  ASSERT_EQ(CameraGetIOState(h, 0, &level), 0);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(CameraGetIOState(h, 2, &level), CAMERA_STATUS_PARAMETER_INVALID);  // two inputs
  ASSERT_EQ(CameraSetIOState(h, 2, 1), 0);
  EXPECT_EQ(CameraSetIOState(h, 4, 1), CAMERA_STATUS_PARAMETER_INVALID);  // four outputs
  ASSERT_EQ(CameraSetOutPutIOMode(h, 1, 4), 0);
  ASSERT_EQ(CameraSetInPutIOMode(h, 0, 2), 0);
  ASSERT_EQ(CameraSetOutPutPWM(h, 1, 2000, 30), 0);
  ASSERT_EQ(CameraSetStrobePolarity(h, 1), 0);
  // The digit ending a key is the line's index. io_out0 was not set above and must still be 0,
  // which shows that setting output 2 left its neighbour alone.
  struct Row {
    const char* key;
    int64_t value;
  } rows[] = {{"io_out2", 1},       {"io_out0", 0},    {"io_out_mode1", 4},   {"io_in_mode0", 2},
              {"pwm_cycle1", 2000}, {"pwm_duty1", 30}, {"strobe_polarity", 1}};
  for (const Row& r : rows) {
    int64_t v = -1;
    ASSERT_EQ(QmSimGetState(0, r.key, &v), 0) << r.key;
    EXPECT_EQ(v, r.value) << r.key;
  }
}

// Fault caught: the settings window not recorded, or shown before it exists.
TEST_F(ControlTest, SettingsWindowIsRecordedWithItsTitle) {
  const int h = Open(0);
  // Showing must fail until the page has been created, so this call has to stay ahead of
  // CameraCreateSettingPage.
  EXPECT_EQ(CameraShowSettingPage(h, 1), CAMERA_STATUS_FAILED);
  char title[] = "[Line3@ETH192168001021]Camera Settings";
  ASSERT_EQ(CameraCreateSettingPage(h, nullptr, title, nullptr, nullptr, 0), 0);
  ASSERT_EQ(CameraShowSettingPage(h, 1), 0);
  int64_t created = 0, shown = 0;
  QmSimGetState(0, "settings_page_created", &created);
  QmSimGetState(0, "settings_page_shown", &shown);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(shown, 1);
  char text[128];
  EXPECT_EQ(QmSimGetStateText(0, "settings_title", text, sizeof text), static_cast<int64_t>(std::strlen(title)));
  EXPECT_STREQ(text, title);
}

// Fault caught: the camera list replaced under an open camera; a language outside the three.
TEST_F(ControlTest, ReconfigurationWaitsForClosedCamerasAndLanguagesAreChecked) {
  const int h = Open(0);
  char error[64];
  const std::string tiny = qmtest::CameraConfig("one_8x8_camera.conf");
  // -2 means that a camera is open, as distinct from -1 for a bad text. The same text is accepted
  // after the close below, so the refusal does not come from its content.
  EXPECT_EQ(QmSimConfigure(tiny.c_str(), error, sizeof error), -2);
  EXPECT_EQ(QmSimReset(), -2);
  EXPECT_EQ(QmSimCameraCount(), 3);
  std::vector<CameraDeviceInfo> list = Enumerate();
  int again = 0;
  EXPECT_EQ(CameraInit(&list[0], -1, -1, &again), CAMERA_STATUS_FAILED);  // already open
  Close(h);
  // The handle ended with the close, so using it again gets the same status as an unknown handle.
  EXPECT_EQ(CameraUnInit(h), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(QmSimConfigure(tiny.c_str(), error, sizeof error), 0);
  EXPECT_EQ(QmSimCameraCount(), 1);
  for (int lang : {0, 1, 2}) EXPECT_EQ(CameraSdkInit(lang), 0);
  int64_t v = 0;
  // The loop ends with language 2, so that is the value stored when the key is read.
  QmSimGetState(-1, "language", &v);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(CameraSdkInit(3), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSdkInit(-1), CAMERA_STATUS_PARAMETER_INVALID);
}

}  // namespace
}  // namespace qmtest
