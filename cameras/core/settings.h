// The settings store of a camera: every setting once, with its state key, its bounds and how a value
// out of them is treated. The export layer's set and get operations are generated from the same table.
#pragma once

#include <cstdint>
#include <string>

#include "module/sdk/camera_sdk.h"

namespace camsdk {

constexpr int kMaxIoLines = 8;
constexpr int64_t kMaxTimeUs = 10000000;

// How a set treats its value: kept within the bounds, refused outside them
// (CAMERA_STATUS_PARAMETER_INVALID), any non-zero value as 1, or bounded by the device (Write).
enum class Bound { kClamp, kCheck, kFlag, kDevice };

// X(id, state key, member, bound, low, high) for the integer settings.
#define CAMSDK_SETTINGS(X)                                                             \
  X(kTriggerMode, "trigger_mode", triggerMode, kDevice, 0, 0)                          \
  X(kTriggerCount, "trigger_count", triggerCount, kClamp, 1, 1000)                     \
  X(kTriggerDelay, "trigger_delay_us", triggerDelayUs, kClamp, 0, kMaxTimeUs)          \
  X(kTriggerInterval, "trigger_interval_us", triggerIntervalUs, kClamp, 0, kMaxTimeUs) \
  X(kTriggerJitter, "trigger_jitter_us", triggerJitterUs, kClamp, 0, kMaxTimeUs)       \
  X(kTriggerSignalType, "trigger_signal_type", triggerSignalType, kCheck, 0, 4)        \
  X(kTriggerShutterType, "trigger_shutter_type", triggerShutterType, kCheck, 0, 1)     \
  X(kStrobeMode, "strobe_mode", strobeMode, kCheck, 0, 1)                              \
  X(kStrobeDelay, "strobe_delay_us", strobeDelayUs, kClamp, 0, kMaxTimeUs)             \
  X(kStrobePulse, "strobe_pulse_us", strobePulseUs, kClamp, 0, kMaxTimeUs)             \
  X(kStrobePolarity, "strobe_polarity", strobePolarity, kCheck, 0, 1)                  \
  X(kAnalogGain, "analog_gain", analogGain, kDevice, 0, 0)                             \
  X(kGainR, "gain_r", gainR, kClamp, 0, 400)                                           \
  X(kGainG, "gain_g", gainG, kClamp, 0, 400)                                           \
  X(kGainB, "gain_b", gainB, kClamp, 0, 400)                                           \
  X(kGamma, "gamma", gamma, kClamp, 1, 1000)                                           \
  X(kContrast, "contrast", contrast, kClamp, 1, 200)                                   \
  X(kSaturation, "saturation", saturation, kClamp, 0, 200)                             \
  X(kSharpness, "sharpness", sharpness, kClamp, 0, 100)                                \
  X(kNoiseFilter, "noise_filter", noiseFilter, kFlag, 0, 1)                            \
  X(kDenoise3dEnable, "denoise3d_enable", denoise3dEnable, kFlag, 0, 1)                \
  X(kDenoise3dCount, "denoise3d_count", denoise3dCount, kClamp, 0, 8)                  \
  X(kAeState, "ae_state", aeState, kFlag, 0, 1)                                        \
  X(kAeTarget, "ae_target", aeTarget, kClamp, 10, 250)                                 \
  X(kAntiFlick, "anti_flick", antiFlick, kFlag, 0, 1)                                  \
  X(kLightFrequency, "light_frequency", lightFrequency, kCheck, 0, 1)                  \
  X(kFrameSpeed, "frame_speed", frameSpeed, kClamp, 0, 2)                              \
  X(kClrTempMode, "clr_temp_mode", clrTempMode, kCheck, 0, 2)                          \
  X(kClrTempPreset, "clr_temp_preset", clrTempPreset, kCheck, 0, 3)                    \
  X(kMirrorH, "mirror_h", mirrorH, kFlag, 0, 1)                                        \
  X(kMirrorV, "mirror_v", mirrorV, kFlag, 0, 1)                                        \
  X(kRotate, "rotate", rotate, kCheck, 0, 3)                                           \
  X(kMonochrome, "monochrome", monochrome, kFlag, 0, 1)                                \
  X(kInverse, "inverse", inverse, kFlag, 0, 1)                                         \
  X(kOutFormat, "out_format", outFormat, kDevice, 0, 0)                                \
  X(kSettingsPageCreated, "settings_page_created", settingsPageCreated, kDevice, 0, 0) \
  X(kSettingsPageShown, "settings_page_shown", settingsPageShown, kDevice, 0, 0)

// X(id, state key prefix, member, bound, low, high) for the settings of one line each.
#define CAMSDK_LINE_SETTINGS(X)                         \
  X(kIoOut, "io_out", ioOut, kDevice, 0, 0)             \
  X(kIoIn, "io_in", ioIn, kDevice, 0, 0)                \
  X(kIoInMode, "io_in_mode", ioInMode, kCheck, 0, 3)    \
  X(kIoOutMode, "io_out_mode", ioOutMode, kCheck, 0, 4) \
  X(kPwmCycle, "pwm_cycle", pwmCycle, kDevice, 0, 0)    \
  X(kPwmDuty, "pwm_duty", pwmDuty, kClamp, 0, 100)

enum class Setting {
#define CAMSDK_SETTING_ID(id, key, member, bound, lo, hi) id,
  CAMSDK_SETTINGS(CAMSDK_SETTING_ID) CAMSDK_LINE_SETTINGS(CAMSDK_SETTING_ID)
#undef CAMSDK_SETTING_ID
      kCount
};

// What one camera holds. Integers are kept as 64-bit values so that a test can make a camera report
// any value through the state interface.
struct Settings {
#define CAMSDK_SETTING_MEMBER(id, key, member, bound, lo, hi) int64_t member = 0;
  CAMSDK_SETTINGS(CAMSDK_SETTING_MEMBER)
#undef CAMSDK_SETTING_MEMBER
#define CAMSDK_LINE_MEMBER(id, key, member, bound, lo, hi) int64_t member[kMaxIoLines] = {};
  CAMSDK_LINE_SETTINGS(CAMSDK_LINE_MEMBER)
#undef CAMSDK_LINE_MEMBER
  double exposureUs = 10000.0;
  CameraResolution resolution{};
  std::string settingsTitle;
};

// Row of the setting table.
struct SettingInfo {
  const char* key;
  Bound bound;
  int64_t low;
  int64_t high;
  bool perLine;
};
const SettingInfo& InfoOf(Setting id);
// The member a setting is kept in (line: for line settings).
int64_t* SettingSlot(Settings& s, Setting id, int line);
// The setting a state key names ("gamma", "io_out2"), with its line.
bool SettingOfKey(const std::string& key, Setting* id, int* line);
// A value bounded as the table says; false when it is refused.
bool BoundValue(Setting id, int64_t* value);

// The resolution record's fields by state key.
int32_t* ResolutionInt(CameraResolution& r, const std::string& key);
uint32_t* ResolutionMask(CameraResolution& r, const std::string& key);
// Divisor of a resolution mode mask: bit i stands for i + 2 below bit 16 and i - 14 from bit 16;
// the highest set bit wins.
int ModeFactor(uint32_t mask);

}  // namespace camsdk
