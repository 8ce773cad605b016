// Every parameter family against the simulated camera, opened as the host opens it: what the SDK
// receives for each set (codes, low 32 bits, conversions), what each get answers from what the camera
// reports, type and value refusals that change nothing, and the monochrome and edge cases.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module/parameters/parameters.h"
#include "tests/support/open_fixture.h"

namespace {

using qmtest::Int;
using qmtest::Real;
using qmtest::Text;

class Params : public qmtest::OpenFixture {
 protected:
  void SetUp() override {
    OpenFixture::SetUp();
    if (HasFatalFailure()) return;
    Configure(qmtest::CameraConfig("colour_gain_steps_and_mono12.conf"));
  }

  // Opens camera 0 ("Colour@ETH5", BGR24) or camera 1 ("Mono@ETH7", Gray) and clears the call log.
  void OpenCamera(int index) {
    inst_ = NewInstance(index == 0 ? "Colour@ETH5" : "Mono@ETH7");
    SetColorSpace(inst_, index == 0 ? "BGR24" : "Gray");
    ASSERT_EQ(Open(inst_), H_MSG_OK);
    fginst_ = &inst_->rec;
    slot_ = Slot(inst_);
    handle_ = slot_->cameraHandle;
    camera_ = CameraOf(inst_);
    ASSERT_EQ(camera_, index);
    QmSimClearCallLog();
  }

  Herror Set(const char* name, Hcpar v) { return FGSetParam(nullptr, fginst_, name, &v); }
  Hcpar Get(const char* name, Herror want = H_MSG_OK) {
    Hcpar out[kMaxAnswerValues];
    std::memset(out, 0, sizeof(out));
    int32_t n = 0;
    EXPECT_EQ(FGGetParam(nullptr, fginst_, name, out, &n), want) << name;
    EXPECT_EQ(n, 1) << name;
    return out[0];
  }
  int64_t GetInt(const char* name) {
    const Hcpar a = Get(name);
    EXPECT_EQ(a.type, LONG_PAR) << name;
    return a.par.l;
  }
  double GetReal(const char* name) {
    const Hcpar a = Get(name);
    EXPECT_EQ(a.type, DOUBLE_PAR) << name;
    return a.par.f;
  }
  std::string GetText(const char* name) {
    const Hcpar a = Get(name);
    EXPECT_EQ(a.type, STRING_PAR) << name;
    return a.type == STRING_PAR && a.par.s != nullptr ? a.par.s : "(none)";
  }

  int64_t State(const char* key) {
    int64_t v = 0;
    EXPECT_EQ(QmSimGetState(camera_, key, &v), 0) << key;
    return v;
  }
  void SetState(const char* key, int64_t v) { ASSERT_EQ(QmSimSetState(camera_, key, v), 0) << key; }

  // The SDK calls since the log was last cleared, and clears it.
  static std::vector<std::string> TakeCalls() {
    std::vector<std::string> lines = qmtest::CallLogLines();
    QmSimClearCallLog();
    return lines;
  }
  // Expected call lines: "%h" stands for the camera handle.
  std::vector<std::string> Calls(std::initializer_list<const char*> lines) const {
    std::vector<std::string> v;
    for (const char* l : lines) {
      std::string s = l;
      for (size_t p; (p = s.find("%h")) != std::string::npos;) s.replace(p, 2, std::to_string(handle_));
      v.push_back(s);
    }
    return v;
  }

  // Slot and instance bytes, to show that a refused set changed nothing.
  std::string Snapshot() const {
    std::string s(reinterpret_cast<const char*>(slot_), sizeof(SlotRecord));
    s.append(reinterpret_cast<const char*>(fginst_), sizeof(FGInstance));
    return s;
  }

  qmtest::HostInstance* inst_ = nullptr;
  FGInstance* fginst_ = nullptr;
  SlotRecord* slot_ = nullptr;
  int handle_ = 0;
  int camera_ = -1;
};

// ---- Integer pass-through parameters ---------------------------------------------------------------

// What the SDK receives (low 32 bits, unsigned times), what the camera then holds, what the get answers.
TEST_F(Params, IntegerParametersSetAndReadBack) {
  OpenCamera(0);
  struct Case {
    const char* name;
    int64_t value;
    std::vector<const char*> calls;
    const char* key;
    int64_t held;  // also the answer
  };
  const int64_t k2p32 = int64_t{1} << 32;
  const std::vector<Case> cases = {
      {"contrast", 150, {"CameraSetContrast(%h, 150)"}, "contrast", 150},
      {"CONTRAST", 120, {"CameraSetContrast(%h, 120)"}, "contrast", 120},
      {"gamma", 250, {"CameraSetGamma(%h, 250)"}, "gamma", 250},
      {"exposure_mode", 0, {"CameraSetAeState(%h, 0)"}, "ae_state", 0},
      {"auto_exposure_target", 100, {"CameraSetAeTarget(%h, 100)"}, "ae_target", 100},
      {"frame_speed", 2, {"CameraSetFrameSpeed(%h, 2)"}, "frame_speed", 2},
      {"sharpness", 50, {"CameraSetSharpness(%h, 50)"}, "sharpness", 50},
      {"trigger_mode", 2, {"CameraSetTriggerMode(%h, 2)"}, "trigger_mode", 2},
      {"trigger_count", 3, {"CameraSetTriggerCount(%h, 3)"}, "trigger_count", 3},
      {"trigger_level_jitter_time", 500, {"CameraSetExtTrigJitterTime(%h, 500)"}, "trigger_jitter_us", 500},
      {"trigger_delay_time", 1000, {"CameraSetTriggerDelayTime(%h, 1000)"}, "trigger_delay_us", 1000},
      // -1 reaches the SDK as the unsigned 4294967295, which the camera clamps to its longest time.
      {"trigger_delay_time", -1, {"CameraSetTriggerDelayTime(%h, 4294967295)"}, "trigger_delay_us", 10000000},
      {"trigger_interval_time", 2000, {"CameraSetExtTrigIntervalTime(%h, 2000)"}, "trigger_interval_us", 2000},
      {"strobe_delay_time", 70, {"CameraSetStrobeDelayTime(%h, 70)"}, "strobe_delay_us", 70},
      {"strobe_pulse_width", 30, {"CameraSetStrobePulseWidth(%h, 30)"}, "strobe_pulse_us", 30},
      // The largest unsigned 32-bit value still fits, and reaches the SDK whole.
      {"trigger_delay_time", k2p32 - 1, {"CameraSetTriggerDelayTime(%h, 4294967295)"}, "trigger_delay_us", 10000000},
      {"saturation", 150, {"CameraSetSaturation(%h, 150)"}, "saturation", 150},
      {"color_temperature", 1, {"CameraSetClrTempMode(%h, 1)", "CameraSetPresetClrTemp(%h, 1)"}, "clr_temp_preset", 1},
      {"color_temperature", 3, {"CameraSetClrTempMode(%h, 1)", "CameraSetPresetClrTemp(%h, 3)"}, "clr_temp_preset", 3},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set(c.name, Int(c.value)), H_MSG_OK) << c.name;
    std::vector<std::string> want;
    for (const char* l : c.calls) want.push_back(Calls({l})[0]);
    EXPECT_EQ(TakeCalls(), want) << c.name << " " << c.value;
    EXPECT_EQ(State(c.key), c.held) << c.name;
    EXPECT_EQ(GetInt(c.name), c.held) << c.name;
    TakeCalls();
  }
}

// An integer that 32 bits cannot hold in either sign (below -2^31, above 2^32 - 1) is refused with
// 5326 before anything else, with a camera or without one: no SDK call, no slot field, no instance
// member changes. Its low 32 bits (100, 0, 1, ...) never reach the camera.
TEST_F(Params, IntegersOutside32BitsAreRefusedAndChangeNothing) {
  const int64_t k2p32 = int64_t{1} << 32;
  const int64_t kMin32 = std::numeric_limits<int32_t>::min();
  const std::vector<int64_t> outside = {k2p32 + 100,
                                        k2p32,
                                        k2p32 + 1,
                                        kMin32 - 1,
                                        -k2p32 + 100,
                                        std::numeric_limits<int64_t>::max(),
                                        std::numeric_limits<int64_t>::min()};
  const char* const names[] = {"contrast",
                               "gamma",
                               "exposure_mode",
                               "auto_exposure_target",
                               "frame_speed",
                               "sharpness",
                               "trigger_mode",
                               "trigger_count",
                               "trigger_level_jitter_time",
                               "trigger_delay_time",
                               "trigger_interval_time",
                               "strobe_delay_time",
                               "strobe_pulse_width",
                               "saturation",
                               "color_temperature",
                               "resolution",
                               "offsetX",
                               "offsetY",
                               "width",
                               "height",
                               "GPO0",
                               "GPO3",
                               "PWMOut0Cycle",
                               "PWMOut0Duty",
                               "PWMOut1Cycle",
                               "PWMOut1Duty"};
  for (bool withCamera : {false, true}) {
    OpenCamera(0);
    if (!withCamera) {
      ASSERT_EQ(Close(inst_), H_MSG_OK);
      QmSimClearCallLog();
    }
    for (const char* name : names) {
      for (int64_t v : outside) {
        SCOPED_TRACE(std::string(name) + " = " + std::to_string(v) + (withCamera ? " with a camera" : " without"));
        const std::string before = Snapshot();
        const int64_t calls = QmSimCallCount("*");
        EXPECT_EQ(Set(name, Int(v)), H_ERR_FGWPV);
        EXPECT_EQ(QmSimCallCount("*"), calls) << "the SDK was called";
        EXPECT_TRUE(Snapshot() == before) << "the slot or the instance changed";
      }
    }
  }
}

// The two ends of the span still pass: -2^31 and 2^32 - 1 reach the SDK as their 32 bits.
TEST_F(Params, IntegersAtTheEndsOf32BitsPass) {
  OpenCamera(0);
  ASSERT_EQ(Set("contrast", Int(std::numeric_limits<int32_t>::min())), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetContrast(%h, -2147483648)"}));
  ASSERT_EQ(Set("GPO1", Int(4294967295LL)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIOState(%h, 1, 4294967295)"}));
  EXPECT_EQ(GetInt("GPO1"), -1);
}

// Signed answers are sign-extended, unsigned ones zero-extended.
TEST_F(Params, SignedAndUnsignedAnswers) {
  OpenCamera(0);
  struct Case {
    const char* key;
    int64_t held;
    const char* name;
    int64_t answer;
  } cases[] = {
      {"trigger_delay_us", 3000000000LL, "trigger_delay_time", 3000000000LL},
      {"trigger_jitter_us", 4294967295LL, "trigger_level_jitter_time", 4294967295LL},
      {"trigger_interval_us", 2147483648LL, "trigger_interval_time", 2147483648LL},
      {"strobe_delay_us", 4000000000LL, "strobe_delay_time", 4000000000LL},
      {"strobe_pulse_us", 4294967295LL, "strobe_pulse_width", 4294967295LL},
      {"trigger_count", -1, "trigger_count", -1},
      {"trigger_mode", -2, "trigger_mode", -2},
      {"contrast", -7, "contrast", -7},
      {"saturation", -3, "saturation", -3},
  };
  for (const auto& c : cases) {
    SetState(c.key, c.held);
    EXPECT_EQ(GetInt(c.name), c.answer) << c.name;
  }
  ASSERT_EQ(QmSimSetInputLevel(camera_, 0, 0xFFFFFFFFu), 0);
  ASSERT_EQ(QmSimSetInputLevel(camera_, 1, 1u), 0);
  TakeCalls();
  EXPECT_EQ(GetInt("GPI0"), 4294967295LL);
  EXPECT_EQ(GetInt("gpi1"), 1);
  EXPECT_EQ(TakeCalls(), Calls({"CameraGetIOState(%h, 0, ptr)", "CameraGetIOState(%h, 1, ptr)"}));
}

// Exposure time: the whole integer as a double; the camera's double truncated toward zero.
TEST_F(Params, ShutterConversions) {
  OpenCamera(0);
  ASSERT_EQ(Set("shutter", Int(500)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetExposureTime(%h, 500)"}));
  double held = 0;
  ASSERT_EQ(QmSimGetStateReal(camera_, "exposure_us", &held), 0);
  EXPECT_EQ(held, 500.0);
  EXPECT_EQ(GetInt("shutter"), 500);
  TakeCalls();

  // The whole 64-bit value, not its low 32 bits.
  ASSERT_EQ(Set("Shutter", Int((int64_t{1} << 32) + 1)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetExposureTime(%h, 4294967297)"}));

  struct Case {
    double held;
    int64_t answer;
  } cases[] = {{99.9, 99},
               {0.5, 0},
               {-0.9, 0},
               {123456.99, 123456},
               // Beyond 32 bits the answer saturates instead of converting out of range.
               {1e12, 2147483647},
               {-1e12, -2147483648LL}};
  for (const Case& c : cases) {
    ASSERT_EQ(QmSimSetStateReal(camera_, "exposure_us", c.held), 0);
    EXPECT_EQ(GetInt("shutter"), c.answer) << c.held;
  }
}

// Anti-flicker: 0 off, 1 at 50 Hz, anything else at 60 Hz; the read-back is 0, 1 or 2.
TEST_F(Params, AntiFlick) {
  OpenCamera(0);
  struct Case {
    int64_t value;
    std::vector<const char*> calls;
    int64_t readBack;
  };
  const std::vector<Case> cases = {
      {1, {"CameraSetAntiFlick(%h, 1)", "CameraSetLightFrequency(%h, 0)"}, 1},
      {2, {"CameraSetAntiFlick(%h, 1)", "CameraSetLightFrequency(%h, 1)"}, 2},
      {7, {"CameraSetAntiFlick(%h, 1)", "CameraSetLightFrequency(%h, 1)"}, 2},
      {-1, {"CameraSetAntiFlick(%h, 1)", "CameraSetLightFrequency(%h, 1)"}, 2},
      {int64_t{1} << 32, {"CameraSetAntiFlick(%h, 1)", "CameraSetLightFrequency(%h, 1)"}, 2},  // whole value
      {0, {"CameraSetAntiFlick(%h, 0)"}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set("anti_flick", Int(c.value)), H_MSG_OK);
    std::vector<std::string> want;
    for (const char* l : c.calls) want.push_back(Calls({l})[0]);
    EXPECT_EQ(TakeCalls(), want) << c.value;
    EXPECT_EQ(GetInt("ANTI_FLICK"), c.readBack) << c.value;
    TakeCalls();
  }
  // Off reads 0 whatever frequency is stored, and the frequency is then not asked.
  SetState("light_frequency", 1);
  TakeCalls();
  EXPECT_EQ(GetInt("anti_flick"), 0);
  EXPECT_EQ(TakeCalls(), Calls({"CameraGetAntiFlick(%h, ptr)"}));
}

// ---- Text parameters -------------------------------------------------------------------------------

// Each accepted text (in any case) gives its code; the get maps the camera's code back.
TEST_F(Params, TextParametersSetAndReadBack) {
  OpenCamera(0);
  struct Case {
    const char* name;
    const char* text;
    const char* call;
    const char* key;
    int64_t held;
    const char* readBack;
  };
  const std::vector<Case> cases = {
      {"horizontal_mirror_enable", "ENABLE", "CameraSetMirror(%h, 0, 1)", "mirror_h", 1, "enable"},
      {"horizontal_mirror_enable", "disable", "CameraSetMirror(%h, 0, 0)", "mirror_h", 0, "disable"},
      {"vertical_mirror_enable", "Enable", "CameraSetMirror(%h, 1, 1)", "mirror_v", 1, "enable"},
      {"noise_reduction_2d", "enable", "CameraSetNoiseFilter(%h, 1)", "noise_filter", 1, "enable"},
      {"noise_reduction_2d", "DISABLE", "CameraSetNoiseFilter(%h, 0)", "noise_filter", 0, "disable"},
      {"noise_reduction_3d", "5", "CameraSetDenoise3DParams(%h, 1, 5, null)", "denoise3d_count", 5, "5"},
      {"noise_reduction_3d", "2", "CameraSetDenoise3DParams(%h, 1, 2, null)", "denoise3d_count", 2, "2"},
      {"noise_reduction_3d", "8", "CameraSetDenoise3DParams(%h, 1, 8, null)", "denoise3d_count", 8, "8"},
      {"noise_reduction_3d", "Disable", "CameraSetDenoise3DParams(%h, 0, 0, null)", "denoise3d_enable", 0, "disable"},
      {"rotate", "90", "CameraSetRotate(%h, 1)", "rotate", 1, "90"},
      {"rotate", "180", "CameraSetRotate(%h, 2)", "rotate", 2, "180"},
      {"rotate", "270", "CameraSetRotate(%h, 3)", "rotate", 3, "270"},
      {"ROTATE", "DISABLE", "CameraSetRotate(%h, 0)", "rotate", 0, "disable"},
      {"monochrome_enable", "enable", "CameraSetMonochrome(%h, 1)", "monochrome", 1, "enable"},
      {"monochrome_enable", "disable", "CameraSetMonochrome(%h, 0)", "monochrome", 0, "disable"},
      {"inverse_enable", "eNaBlE", "CameraSetInverse(%h, 1)", "inverse", 1, "enable"},
      {"trigger_shutter_mode", "grr", "CameraSetExtTrigShutterType(%h, 1)", "trigger_shutter_type", 1, "GRR"},
      {"trigger_shutter_mode", "Standard", "CameraSetExtTrigShutterType(%h, 0)", "trigger_shutter_type", 0, "STANDARD"},
      {"trigger_signal_type", "LeadingEdge", "CameraSetExtTrigSignalType(%h, 0)", "trigger_signal_type", 0,
       "LeadingEdge"},
      {"trigger_signal_type", "trailingedge", "CameraSetExtTrigSignalType(%h, 1)", "trigger_signal_type", 1,
       "TrailingEdge"},
      {"trigger_signal_type", "HIGHLEVEL", "CameraSetExtTrigSignalType(%h, 2)", "trigger_signal_type", 2, "HighLevel"},
      {"trigger_signal_type", "lowlevel", "CameraSetExtTrigSignalType(%h, 3)", "trigger_signal_type", 3, "LowLevel"},
      {"trigger_signal_type", "DoubleEdge", "CameraSetExtTrigSignalType(%h, 4)", "trigger_signal_type", 4,
       "DoubleEdge"},
      {"strobe_mode", "manual", "CameraSetStrobeMode(%h, 1)", "strobe_mode", 1, "MANUAL"},
      {"strobe_mode", "Auto", "CameraSetStrobeMode(%h, 0)", "strobe_mode", 0, "AUTO"},
      // "HighLevel" and "LowLevel" are codes 1 and 0 here, 2 and 3 for the signal type.
      {"strobe_polarity", "HighLevel", "CameraSetStrobePolarity(%h, 1)", "strobe_polarity", 1, "HighLevel"},
      {"strobe_polarity", "LOWLEVEL", "CameraSetStrobePolarity(%h, 0)", "strobe_polarity", 0, "LowLevel"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set(c.name, Text(c.text)), H_MSG_OK) << c.name << " " << c.text;
    EXPECT_EQ(TakeCalls(), Calls({c.call})) << c.name << " " << c.text;
    EXPECT_EQ(State(c.key), c.held) << c.name << " " << c.text;
    EXPECT_EQ(GetText(c.name), c.readBack) << c.name << " " << c.text;
    TakeCalls();
  }
}

// Codes the camera may report that no text names.
TEST_F(Params, CameraCodesWithoutText) {
  OpenCamera(0);
  struct Case {
    const char* key;
    int64_t held;
    const char* name;
    const char* answer;
  } cases[] = {
      {"trigger_signal_type", 7, "trigger_signal_type", "error"},
      {"trigger_signal_type", -1, "trigger_signal_type", "error"},
      {"trigger_shutter_type", 2, "trigger_shutter_mode", "GRR"},
      {"strobe_mode", 5, "strobe_mode", "MANUAL"},
      {"strobe_polarity", -3, "strobe_polarity", "HighLevel"},
      {"rotate", 7, "rotate", ""},
      {"rotate", -1, "rotate", ""},
      {"mirror_h", 5, "horizontal_mirror_enable", "enable"},
      {"inverse", -1, "inverse_enable", "enable"},
  };
  for (const auto& c : cases) {
    SetState(c.key, c.held);
    EXPECT_EQ(GetText(c.name), c.answer) << c.key << " " << c.held;
  }
  // 3D noise reduction: enabled with fewer than 2 frames is off; beyond the last text ("8") unknown.
  struct Denoise {
    int64_t enable, count;
    const char* answer;
  } denoise[] = {{1, 1, "disable"}, {0, 5, "disable"}, {1, 2, "2"}, {1, 8, "8"}, {1, 9, ""}, {1, 1000, ""}};
  for (const auto& d : denoise) {
    SetState("denoise3d_enable", d.enable);
    SetState("denoise3d_count", d.count);
    EXPECT_EQ(GetText("noise_reduction_3d"), d.answer) << d.enable << "/" << d.count;
  }
}

// Texts outside the accepted ones and values of the wrong type: refused, no SDK call, nothing changed.
TEST_F(Params, RefusalsWithACameraChangeNothing) {
  OpenCamera(0);
  struct Case {
    const char* name;
    Hcpar value;
    Herror want;
  };
  const Case cases[] = {
      {"rotate", Text("45"), H_ERR_FGWPV},
      {"rotate", Text("90 "), H_ERR_FGWPV},
      {"rotate", Text(nullptr), H_ERR_FGWPV},
      {"noise_reduction_3d", Text("1"), H_ERR_FGWPV},
      {"noise_reduction_3d", Text("9"), H_ERR_FGWPV},
      {"horizontal_mirror_enable", Text("on"), H_ERR_FGWPV},
      {"monochrome_enable", Text(""), H_ERR_FGWPV},
      {"trigger_signal_type", Text("Rising"), H_ERR_FGWPV},
      {"trigger_shutter_mode", Text("STANDARDX"), H_ERR_FGWPV},
      {"strobe_mode", Text("AUTO "), H_ERR_FGWPV},
      {"strobe_polarity", Text("DoubleEdge"), H_ERR_FGWPV},
      {"color_space", Text("RAW"), H_ERR_FGWPV},
      {"color_space", Text("YUV"), H_ERR_FGWPV},
      {"In0Mod", Text("GPOutput"), H_ERR_FGWPV},
      {"Out0Mod", Text("TriggerInput"), H_ERR_FGWPV},
      {"Out1Mod", Text("GPInput"), H_ERR_FGWPV},
      {"bits_per_channel", Int(9), H_ERR_FGWPV},
      {"red_gain", Real(1e30), H_ERR_FGWPV},  // x 100 does not fit 32 bits
      {"blue_gain", Real(-1e30), H_ERR_FGWPV},
      {"gain", Real(1e30), H_ERR_FGWPV},  // / step does not fit 32 bits
      // Not a number and the infinities never reach the camera as some integer.
      {"red_gain", Real(std::numeric_limits<double>::quiet_NaN()), H_ERR_FGWPV},
      {"green_gain", Real(std::numeric_limits<double>::infinity()), H_ERR_FGWPV},
      {"blue_gain", Real(-std::numeric_limits<double>::infinity()), H_ERR_FGWPV},
      {"gain", Real(std::numeric_limits<double>::quiet_NaN()), H_ERR_FGWPV},
      {"gain", Real(-std::numeric_limits<double>::infinity()), H_ERR_FGWPV},
      {"red_gain", Real(1e300), H_ERR_FGWPV},  // beyond even a 32-bit float
      {"horizontal_mirror_enable", Int(1), H_ERR_FGWPT},
      {"vertical_mirror_enable", Real(1.0), H_ERR_FGWPT},
      {"rotate", Int(1), H_ERR_FGWPT},
      {"trigger_signal_type", Int(3), H_ERR_FGWPT},
      {"resolution_mod", Int(1), H_ERR_FGWPT},
      {"color_space", Int(3), H_ERR_FGWPT},
      {"In0Mod", Int(2), H_ERR_FGWPT},
      {"red_gain", Text("1.5"), H_ERR_FGWPT},
      {"green_gain", Text("1.5"), H_ERR_FGWPT},
      {"gain", Text("2"), H_ERR_FGWPT},
      {"grab_timeout", Real(10.0), H_ERR_FGWPT},
      {"bits_per_channel", Real(8.0), H_ERR_FGWPT},
      {"contrast", Real(150.0), H_ERR_FGWPT},
      {"trigger_mode", Text("1"), H_ERR_FGWPT},
      {"width", Real(100.0), H_ERR_FGWPT},
      {"GPO1", Real(1.0), H_ERR_FGWPT},
  };
  for (const Case& c : cases) {
    const std::string before = Snapshot();
    const int64_t calls = QmSimCallCount("*");
    EXPECT_EQ(Set(c.name, c.value), c.want) << c.name;
    EXPECT_EQ(QmSimCallCount("*"), calls) << c.name << ": the SDK was called";
    EXPECT_TRUE(Snapshot() == before) << c.name << ": the slot or the instance changed";
  }
}

// ---- Acquisition control ---------------------------------------------------------------------------

TEST_F(Params, AcquisitionActions) {
  OpenCamera(0);
  ASSERT_EQ(Set("camera_pause", Int(0)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraPause(%h)"}));
  EXPECT_FALSE(slot_->grabStarted);
  EXPECT_EQ(State("playing"), 0);

  ASSERT_EQ(Set("Camera_Play", Text("ignored")), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraPlay(%h)"}));
  EXPECT_TRUE(slot_->grabStarted);
  EXPECT_EQ(State("playing"), 1);

  ASSERT_EQ(Set("software_trig", Real(2.5)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraClearBuffer(%h)", "CameraSoftTrigger(%h)"}));
  ASSERT_EQ(Set("clear_buffer", Int(1)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraClearBuffer(%h)"}));

  // None of the actions is answered.
  for (const char* n : {"camera_play", "camera_pause", "software_trig", "clear_buffer", "show_camera_settings"})
    Get(n, H_ERR_FGPARAM);
}

// The settings window: "[<device>]Camera Settings", created anew at every set; titles cut at 95.
TEST_F(Params, SettingsWindow) {
  OpenCamera(0);
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(Set("show_camera_settings", Int(1)), H_MSG_OK);
    const std::vector<std::string> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    const std::string prefix = "CameraCreateSettingPage(" + std::to_string(handle_) + ", ";
    EXPECT_EQ(calls[0].compare(0, prefix.size(), prefix), 0) << calls[0];
    const std::string tail = ", \"[Colour@ETH5]Camera Settings\", null, null, 0)";
    ASSERT_GE(calls[0].size(), tail.size());
    EXPECT_EQ(calls[0].substr(calls[0].size() - tail.size()), tail) << calls[0];
    EXPECT_EQ(calls[1], Calls({"CameraShowSettingPage(%h, 1)"})[0]);
    EXPECT_EQ(State("settings_page_created"), i);
  }
  // A device text of 200 characters: the title keeps its first 95 characters.
  const std::string longName(200, 'd');
  std::snprintf(fginst_->device, sizeof(fginst_->device), "%s", longName.c_str());
  ASSERT_EQ(Set("show_camera_settings", Int(1)), H_MSG_OK);
  char title[256] = {0};
  ASSERT_GE(QmSimGetStateText(camera_, "settings_title", title, sizeof(title)), 0);
  EXPECT_EQ(std::string(title), "[" + std::string(94, 'd'));
}

TEST_F(Params, GrabTimeoutWithACamera) {
  OpenCamera(0);
  EXPECT_EQ(GetInt("grab_timeout"), 1000);  // as the open leaves it
  const int64_t big = (int64_t{1} << 32) + 250;
  ASSERT_EQ(Set("grab_timeout", Int(big)), H_MSG_OK);
  EXPECT_EQ(slot_->grabTimeout, big);
  EXPECT_EQ(GetInt("grab_timeout"), big);
  EXPECT_TRUE(TakeCalls().empty());  // no SDK call either way
}

// ---- Colour, gain and output format ----------------------------------------------------------------

// Channel gains in hundredths, formed in single precision; the other two channels as the camera holds.
TEST_F(Params, ChannelGains) {
  OpenCamera(0);
  SetState("gain_r", 100);
  SetState("gain_g", 110);
  SetState("gain_b", 120);
  struct Case {
    const char* name;
    Hcpar value;
    const char* call;
  } cases[] = {
      {"red_gain", Real(1.5), "CameraSetGain(%h, 150, 110, 120)"},
      {"red_gain", Int(2), "CameraSetGain(%h, 200, 110, 120)"},
      {"red_gain", Real(0.29), "CameraSetGain(%h, 29, 110, 120)"},  // 0.29f * 100.0f truncates to 29
      {"green_gain", Real(1.15), "CameraSetGain(%h, 29, 115, 120)"},
      {"BLUE_GAIN", Real(3.0), "CameraSetGain(%h, 29, 115, 300)"},
      {"blue_gain", Real(-0.5), "CameraSetGain(%h, 29, 115, -50)"},  // the camera clamps, the module does not
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Set(c.name, c.value), H_MSG_OK) << c.name;
    EXPECT_EQ(TakeCalls(), Calls({"CameraGetGain(%h, ptr, ptr, ptr)", c.call})) << c.name;
  }
  // Read-back: the camera's integer as a float, then a double, divided by 100 in double precision.
  SetState("gain_g", 115);
  EXPECT_EQ(GetReal("green_gain"), 115.0 / 100.0);
  SetState("gain_r", 29);
  EXPECT_EQ(GetReal("red_gain"), 0.29);
  SetState("gain_b", 400);
  EXPECT_EQ(GetReal("blue_gain"), 4.0);
}

// Analog gain: value / step in single precision, truncated; read back as units x step.
TEST_F(Params, AnalogGainWithStepOneEighth) {
  OpenCamera(1);  // gain step 0.125
  struct Case {
    Hcpar value;
    const char* call;
  } cases[] = {
      {Real(1.0), "CameraSetAnalogGain(%h, 8)"},
      {Real(1.3), "CameraSetAnalogGain(%h, 10)"},
      {Int(3), "CameraSetAnalogGain(%h, 24)"},
      {Real(15.99), "CameraSetAnalogGain(%h, 127)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Set("gain", c.value), H_MSG_OK);
    EXPECT_EQ(TakeCalls(), Calls({c.call}));
  }
  SetState("analog_gain", 10);
  EXPECT_EQ(GetReal("gain"), 1.25);
  SetState("analog_gain", 13);
  EXPECT_EQ(GetReal("GAIN"), static_cast<double>(13.0f * 0.125f));
}

TEST_F(Params, AnalogGainWithStepOneSixteenth) {
  OpenCamera(0);  // gain step 0.0625
  ASSERT_EQ(Set("gain", Real(1.0)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetAnalogGain(%h, 16)"}));
  SetState("analog_gain", 20);
  EXPECT_EQ(GetReal("gain"), 1.25);
}

// A step of 0 from the camera: the quotient is not a number that fits, and nothing is sent.
TEST_F(Params, AnalogGainWithZeroStepIsRefused) {
  OpenCamera(0);
  slot_->capability.fAnalogGainStep = 0.0f;
  EXPECT_EQ(Set("gain", Real(2.0)), H_ERR_FGWPV);
  EXPECT_EQ(Set("gain", Real(0.0)), H_ERR_FGWPV);  // 0 / 0
  EXPECT_TRUE(TakeCalls().empty());
}

// On a monochrome camera the colour settings have no effect and answer fixed values; the channel
// gains do not even examine the value.
TEST_F(Params, MonochromeCamera) {
  OpenCamera(1);
  for (const char* n : {"red_gain", "green_gain", "blue_gain"}) {
    EXPECT_EQ(Set(n, Text("not a number")), H_MSG_OK) << n;
    EXPECT_EQ(Set(n, Real(1.5)), H_MSG_OK) << n;
    EXPECT_EQ(GetReal(n), 1.0) << n;
  }
  EXPECT_EQ(Set("saturation", Int(150)), H_MSG_OK);
  EXPECT_EQ(Set("color_temperature", Int(1)), H_MSG_OK);
  EXPECT_EQ(GetInt("saturation"), 100);
  EXPECT_EQ(GetInt("color_temperature"), 0);
  EXPECT_TRUE(TakeCalls().empty()) << "a colour setting reached a monochrome camera";
  // The analog gain works as on any camera.
  ASSERT_EQ(Set("gain", Real(2.0)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetAnalogGain(%h, 16)"}));
  // A monochrome camera opened with "Gray" answers "Gray".
  EXPECT_EQ(GetText("color_space"), "Gray");
}

// Colour space: channel count, output format and the instance's colour-space text.
TEST_F(Params, ColorSpace) {
  OpenCamera(0);
  EXPECT_EQ(GetText("color_space"), "BGR24");
  ASSERT_EQ(Set("color_space", Text("gray")), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIspOutFormat(%h, 17301505)"}));  // 0x1080001
  EXPECT_EQ(fginst_->num_channels, 1);
  EXPECT_STREQ(fginst_->color_space, "Gray");
  EXPECT_EQ(GetText("color_space"), "Gray");
  ASSERT_EQ(Set("COLOR_SPACE", Text("bgr24")), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIspOutFormat(%h, 35127317)"}));  // 0x2180015
  EXPECT_EQ(fginst_->num_channels, 3);
  EXPECT_STREQ(fginst_->color_space, "BGR24");
  EXPECT_EQ(State("out_format"), 0x2180015);
  EXPECT_EQ(GetText("color_space"), "BGR24");
}

// Grey with more than 8 bits per channel selects the 16-bit grey output, so frames hold the two
// bytes per pixel that a 16-bit image reads; back at 8 bits the 8-bit output returns.
TEST_F(Params, BitsPerChannelFollowsTheGreyOutput) {
  OpenCamera(1);
  ASSERT_EQ(Set("bits_per_channel", Int(12)), H_MSG_OK);
  EXPECT_EQ(fginst_->bits_per_channel, 12);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIspOutFormat(%h, 17825799)"}));  // 0x1100007
  EXPECT_EQ(State("out_format"), 0x1100007);
  ASSERT_EQ(Set("color_space", Text("Gray")), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIspOutFormat(%h, 17825799)"}));
  ASSERT_EQ(Set("bits_per_channel", Int(14)), H_MSG_OK);  // accepted, though the list offers 8, 10, 12
  EXPECT_EQ(fginst_->bits_per_channel, 14);
  TakeCalls();
  ASSERT_EQ(Set("bits_per_channel", Int(8)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIspOutFormat(%h, 17301505)"}));
  EXPECT_EQ(State("out_format"), 0x1080001);
  Get("bits_per_channel", H_ERR_FGPARAM);
}

// With a colour output the bit depth changes only the instance (the grab refuses colour above 8).
TEST_F(Params, BitsPerChannelWithColourOutput) {
  OpenCamera(0);
  ASSERT_EQ(Set("bits_per_channel", Int(16)), H_MSG_OK);
  EXPECT_EQ(fginst_->bits_per_channel, 16);
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(State("out_format"), 0x2180015);
}

// An open with "RAW" leaves one channel, which reads as "Gray".
TEST_F(Params, ColorSpaceAfterRawOpen) {
  inst_ = NewInstance("Mono@ETH7");
  SetColorSpace(inst_, "RAW");
  ASSERT_EQ(Open(inst_), H_MSG_OK);
  fginst_ = &inst_->rec;
  slot_ = Slot(inst_);
  EXPECT_EQ(GetText("color_space"), "Gray");
}

// ---- Resolution and region -------------------------------------------------------------------------

class RegionParams : public Params {
 protected:
  // Records every resolution record the module sends, then passes it on to the simulator.
  static CameraSdkStatus RecordingSet(CameraHandle h, CameraResolution* r) {
    sent_.push_back(*r);
    return forward_(h, r);
  }
  void SetUp() override {
    Params::SetUp();
    sent_.clear();
    forward_ = g_Sdk.CameraSetImageResolution;
    g_Sdk.CameraSetImageResolution = RecordingSet;
  }
  void TearDown() override {
    g_Sdk.CameraSetImageResolution = forward_;
    Params::TearDown();
  }
  static std::vector<CameraResolution> sent_;
  static CameraSdkStatus (*forward_)(CameraHandle, CameraResolution*);
};
std::vector<CameraResolution> RegionParams::sent_;
CameraSdkStatus (*RegionParams::forward_)(CameraHandle, CameraResolution*) = nullptr;

TEST_F(RegionParams, PresetIndexAndCustomRegion) {
  OpenCamera(0);
  // A preset: a record holding only the index, then the camera's record is read back.
  ASSERT_EQ(Set("resolution", Int(1)), H_MSG_OK);
  ASSERT_EQ(sent_.size(), 1u);
  CameraResolution preset;
  std::memset(&preset, 0, sizeof(preset));
  preset.iIndex = 1;
  EXPECT_EQ(std::memcmp(&sent_[0], &preset, sizeof(preset)), 0);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetImageResolution(%h, ptr)", "CameraGetImageResolution(%h, ptr)"}));
  EXPECT_EQ(slot_->resolution.iIndex, 1);
  EXPECT_EQ(slot_->resolution.iWidthFOV, 640);
  EXPECT_EQ(GetInt("resolution"), 1);
  EXPECT_EQ(GetInt("offsetX"), 320);
  EXPECT_EQ(GetInt("offsety"), 256);
  EXPECT_EQ(GetInt("width"), 640);
  EXPECT_EQ(GetInt("height"), 512);

  // 255 re-sends the stored record, unchanged but for the index.
  sent_.clear();
  CameraResolution stored = slot_->resolution;
  ASSERT_EQ(Set("resolution", Int(255)), H_MSG_OK);
  ASSERT_EQ(sent_.size(), 1u);
  stored.iIndex = 255;
  EXPECT_EQ(std::memcmp(&sent_[0], &stored, sizeof(stored)), 0);
  EXPECT_EQ(GetInt("resolution"), 255);

  // A value 32 bits cannot hold is refused before it could pass for an index (here 255).
  sent_.clear();
  EXPECT_EQ(Set("resolution", Int((int64_t{1} << 32) + 255)), H_ERR_FGWPV);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(GetInt("resolution"), 255);

  // Any other value is the index.
  sent_.clear();
  ASSERT_EQ(Set("resolution", Int(2)), H_MSG_OK);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].iIndex, 2);
  EXPECT_EQ(GetInt("resolution"), 2);
  EXPECT_EQ(GetText("resolution_mod"), "BINSUM2X");  // preset 2 bins by sum
}

// Offsets and sizes edit the stored record and send it as a custom region, without reading back.
TEST_F(RegionParams, OffsetsAndSizes) {
  OpenCamera(0);
  ASSERT_EQ(Set("resolution_mod", Text("binsum2x")), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetImageResolution(%h, ptr)"}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_.back().iIndex, 255);
  EXPECT_EQ(sent_.back().uBinSumMode, 1u);
  EXPECT_EQ(sent_.back().uBinAverageMode, 0u);
  EXPECT_EQ(State("bin_sum_mask"), 1);

  // With sum binning bit 0, width 1000 stores region 1000 and output 500; the final size is cleared.
  ASSERT_EQ(Set("width", Int(1000)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetImageResolution(%h, ptr)"}));
  const CameraResolution& w = sent_.back();
  EXPECT_EQ(w.iIndex, 255);
  EXPECT_EQ(w.iWidthFOV, 1000);
  EXPECT_EQ(w.iWidth, 500);
  EXPECT_EQ(w.iWidthZoomSw, 0);
  EXPECT_EQ(w.iHeightZoomSw, 0);
  EXPECT_EQ(slot_->resolution.iWidth, 500);

  ASSERT_EQ(Set("height", Int(600)), H_MSG_OK);
  EXPECT_EQ(sent_.back().iHeightFOV, 600);
  EXPECT_EQ(sent_.back().iHeight, 300);
  ASSERT_EQ(Set("offsetX", Int(64)), H_MSG_OK);
  EXPECT_EQ(sent_.back().iHOffsetFOV, 64);
  ASSERT_EQ(Set("OFFSETY", Int(32)), H_MSG_OK);
  EXPECT_EQ(sent_.back().iVOffsetFOV, 32);
  EXPECT_EQ(State("offset_x"), 64);
  EXPECT_EQ(State("offset_y"), 32);
  EXPECT_EQ(State("fov_width"), 1000);

  // The camera reports its final size: "width"/"height" answer it while both final fields are above 0.
  EXPECT_EQ(GetInt("width"), 500);
  SetState("final_width", 0);
  SetState("out_width", 444);
  EXPECT_EQ(GetInt("width"), 444);
  SetState("final_width", 123);
  SetState("final_height", 77);
  EXPECT_EQ(GetInt("width"), 123);
  EXPECT_EQ(GetInt("height"), 77);
  SetState("final_height", -1);
  SetState("out_height", 300);
  EXPECT_EQ(GetInt("height"), 300);
}

// The mode names: two binning modes, and any other text is full pixels; the answer from the masks.
TEST_F(RegionParams, ResolutionMode) {
  OpenCamera(0);
  struct Case {
    const char* text;
    uint32_t sum, avg;
    const char* readBack;
  } cases[] = {
      {"BINAVR2X", 0, 1, "BINAVR2X"},    {"binsum2x", 1, 0, "BINSUM2X"}, {"Normal", 0, 0, "Normal"},
      {"anything else", 0, 0, "Normal"}, {"Unknown", 0, 0, "Normal"},
  };
  for (const auto& c : cases) {
    // Masks the text must clear first.
    slot_->resolution.uSkipMode = 4;
    slot_->resolution.uResampleMask = 8;
    ASSERT_EQ(Set("resolution_mod", Text(c.text)), H_MSG_OK) << c.text;
    const CameraResolution& r = sent_.back();
    EXPECT_EQ(r.iIndex, 255);
    EXPECT_EQ(r.uBinSumMode, c.sum) << c.text;
    EXPECT_EQ(r.uBinAverageMode, c.avg) << c.text;
    EXPECT_EQ(r.uSkipMode, 0u);
    EXPECT_EQ(r.uResampleMask, 0u);
    EXPECT_EQ(GetText("resolution_mod"), c.readBack) << c.text;
  }
  struct Reported {
    const char* key;
    int64_t v;
    const char* answer;
  } reported[] = {{"bin_sum_mask", 2, "Unknown"},  {"bin_sum_mask", 1, "BINSUM2X"}, {"bin_avg_mask", 1, "Unknown"},
                  {"bin_sum_mask", 0, "BINAVR2X"}, {"skip_mask", 1, "Unknown"},     {"skip_mask", 0, "BINAVR2X"},
                  {"resample_mask", 1, "Unknown"}};
  for (const auto& r : reported) {
    SetState(r.key, r.v);
    EXPECT_EQ(GetText("resolution_mod"), r.answer) << r.key << "=" << r.v;
  }
}

// ---- Digital I/O, PWM and identity ------------------------------------------------------------------

TEST_F(Params, LineModes) {
  OpenCamera(0);
  EXPECT_EQ(GetText("In0Mod"), "TriggerInput");  // as the open leaves them
  EXPECT_EQ(GetText("Out0Mod"), "StrobeOutput");
  EXPECT_EQ(GetText("Out1Mod"), "GPOutput");
  struct Case {
    const char* name;
    const char* text;
    const char* call;
    const char* key;
    int64_t held;
  } cases[] = {
      {"In0Mod", "gpinput", "CameraSetInPutIOMode(%h, 0, 2)", "io_in_mode0", 2},
      {"in0mod", "TriggerInput", "CameraSetInPutIOMode(%h, 0, 0)", "io_in_mode0", 0},
      {"Out0Mod", "PWMOutput", "CameraSetOutPutIOMode(%h, 0, 4)", "io_out_mode0", 4},
      {"Out0Mod", "gpoutput", "CameraSetOutPutIOMode(%h, 0, 3)", "io_out_mode0", 3},
      {"Out0Mod", "STROBEOUTPUT", "CameraSetOutPutIOMode(%h, 0, 1)", "io_out_mode0", 1},
      // Output 1 takes the strobe role, although its value list does not offer it.
      {"Out1Mod", "StrobeOutput", "CameraSetOutPutIOMode(%h, 1, 1)", "io_out_mode1", 1},
      {"OUT1MOD", "pwmoutput", "CameraSetOutPutIOMode(%h, 1, 4)", "io_out_mode1", 4},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Set(c.name, Text(c.text)), H_MSG_OK) << c.name;
    EXPECT_EQ(TakeCalls(), Calls({c.call})) << c.name << " " << c.text;
    EXPECT_EQ(State(c.key), c.held) << c.name;
    EXPECT_EQ(GetText(c.name), c.text) << c.name;  // the text as the caller spelled it
  }
  EXPECT_TRUE(TakeCalls().empty()) << "a mode get asked the camera";
}

TEST_F(Params, OutputsAndPwm) {
  OpenCamera(0);
  ASSERT_EQ(Set("GPO2", Int(1)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIOState(%h, 2, 1)"}));
  EXPECT_EQ(State("io_out2"), 1);
  // The stored level is answered even when the camera refused it.
  QmSimFailCall("CameraSetIOState", 1, CAMERA_STATUS_FAILED);
  ASSERT_EQ(Set("gpo3", Int(-1)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetIOState(%h, 3, 4294967295)"}));
  EXPECT_EQ(State("io_out3"), 0);
  EXPECT_EQ(GetInt("GPO3"), -1);
  EXPECT_EQ(GetInt("GPO2"), 1);
  EXPECT_TRUE(TakeCalls().empty());

  // PWM: the changed field is stored, then both fields of that output are sent.
  EXPECT_EQ(GetInt("PWMOut1Cycle"), 1000);
  EXPECT_EQ(GetInt("PWMOut1Duty"), 50);
  ASSERT_EQ(Set("PWMOut1Cycle", Int(2000)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetOutPutPWM(%h, 1, 2000, 50)"}));
  ASSERT_EQ(Set("pwmout0duty", Int(30)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetOutPutPWM(%h, 0, 1000, 30)"}));
  ASSERT_EQ(Set("PWMOut0Cycle", Int(500)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetOutPutPWM(%h, 0, 500, 30)"}));
  ASSERT_EQ(Set("PWMOut1Duty", Int(99)), H_MSG_OK);
  EXPECT_EQ(TakeCalls(), Calls({"CameraSetOutPutPWM(%h, 1, 2000, 99)"}));
  EXPECT_EQ(State("pwm_cycle1"), 2000);
  EXPECT_EQ(State("pwm_duty0"), 30);
  EXPECT_EQ(GetInt("PWMOut0Cycle"), 500);
  EXPECT_EQ(GetInt("PWMOut0Duty"), 30);
  EXPECT_EQ(GetInt("PWMOut1Duty"), 99);
}

TEST_F(Params, IdentityAndReadOnlyNames) {
  OpenCamera(0);
  EXPECT_EQ(GetText("serial_number"), "SN-COLOUR-1");
  EXPECT_EQ(GetText("Available_Callback_Types"), "transfer_end");
  for (const char* n : {"GPI0", "GPI1", "serial_number", "available_callback_types"})
    EXPECT_EQ(Set(n, Int(1)), H_ERR_FGPARAM) << n;
}

// The GPO levels survive a close and the next open of the slot; the PWM and mode copies are reset.
TEST_F(Params, OutputLevelsSurviveReopen) {
  OpenCamera(0);
  ASSERT_EQ(Set("GPO1", Int(7)), H_MSG_OK);
  ASSERT_EQ(Set("PWMOut0Duty", Int(20)), H_MSG_OK);
  ASSERT_EQ(Set("In0Mod", Text("GPInput")), H_MSG_OK);
  ASSERT_EQ(Close(inst_), H_MSG_OK);
  OpenCamera(0);
  EXPECT_EQ(GetInt("GPO1"), 7);
  EXPECT_EQ(GetInt("PWMOut0Duty"), 50);
  EXPECT_EQ(GetText("In0Mod"), "TriggerInput");
}

// After a close the slot has no camera: sets reach no SDK, gets answer fixed or module-side values.
TEST_F(Params, ClosedSlotAnswersWithoutTheCamera) {
  OpenCamera(0);
  ASSERT_EQ(Set("shutter", Int(777)), H_MSG_OK);
  ASSERT_EQ(Close(inst_), H_MSG_OK);
  QmSimClearCallLog();
  EXPECT_EQ(GetInt("shutter"), 10000);
  EXPECT_EQ(Set("contrast", Int(5)), H_MSG_OK);
  EXPECT_EQ(Set("rotate", Text("45")), H_MSG_OK);  // the text is not examined without a camera
  EXPECT_EQ(Set("gpo0", Int(3)), H_MSG_OK);
  EXPECT_EQ(GetInt("gpo0"), 3);
  EXPECT_EQ(GetText("serial_number"), "SN-COLOUR-1");  // answered from the slot all the same
  EXPECT_TRUE(TakeCalls().empty());
}

}  // namespace
