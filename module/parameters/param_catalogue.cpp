// The parameter catalogue's tables: every name with its dispatch entry and its range, value list and
// description, the enumeration texts and the name lists.
#include "module/parameters/param_handlers.h"

// ---- Enumeration texts ----------------------------------------------------------------------------

const char* const g_RotateNames[4] = {"disable", "90", "180", "270"};
const char* const g_Denoise3DNames[8] = {"disable", "2", "3", "4", "5", "6", "7", "8"};
const int64_t g_BitsPerChannelValues[kBitsPerChannelValueCount] = {8, 10, 12};

namespace {

const char* const kSwitchNames[] = {"enable", "disable"};
const int32_t kSwitchCodes[] = {1, 0};
const char* const kShutterModeNames[] = {"STANDARD", "GRR"};
const char* const kSignalTypeNames[] = {"LeadingEdge", "TrailingEdge", "HighLevel", "LowLevel", "DoubleEdge"};
const char* const kStrobeModeNames[] = {"AUTO", "MANUAL"};
const char* const kStrobePolarityNames[] = {"LowLevel", "HighLevel"};
const char* const kColorSpaceNames[] = {"BGR24", "Gray"};
const char* const kResolutionModNames[] = {"Normal", "BINSUM2X", "BINAVR2X", "Unknown"};
const char* const kInputModeNames[] = {"GPInput", "TriggerInput"};
const int32_t kInputModeCodes[] = {2, 0};
const char* const kOutputModeNames[] = {"GPOutput", "StrobeOutput", "PWMOutput"};
const int32_t kOutputModeCodes[] = {3, 1, 4};
// Output 1 publishes no strobe role, although its set accepts one.
const char* const kOutput1ListedNames[] = {"GPOutput", "PWMOutput"};

const int64_t kActionValue[] = {1};

template <typename T, size_t N>
constexpr int32_t CountOf(const T (&)[N]) {
  return static_cast<int32_t>(N);
}

}  // namespace

const TextEnumeration g_SwitchTexts = {kSwitchNames, kSwitchCodes, CountOf(kSwitchNames)};
const TextEnumeration g_RotateTexts = {g_RotateNames, nullptr, CountOf(g_RotateNames)};
const TextEnumeration g_Denoise3DTexts = {g_Denoise3DNames, nullptr, CountOf(g_Denoise3DNames)};
const TextEnumeration g_ShutterModeTexts = {kShutterModeNames, nullptr, CountOf(kShutterModeNames)};
const TextEnumeration g_SignalTypeTexts = {kSignalTypeNames, nullptr, CountOf(kSignalTypeNames)};
const TextEnumeration g_StrobeModeTexts = {kStrobeModeNames, nullptr, CountOf(kStrobeModeNames)};
const TextEnumeration g_StrobePolarityTexts = {kStrobePolarityNames, nullptr, CountOf(kStrobePolarityNames)};
const TextEnumeration g_ColorSpaceTexts = {kColorSpaceNames, nullptr, CountOf(kColorSpaceNames)};
const TextEnumeration g_ResolutionModTexts = {kResolutionModNames, nullptr, CountOf(kResolutionModNames)};
const TextEnumeration g_InputModeTexts = {kInputModeNames, kInputModeCodes, CountOf(kInputModeNames)};
const TextEnumeration g_OutputModeTexts = {kOutputModeNames, kOutputModeCodes, CountOf(kOutputModeNames)};

int32_t FindEnumName(const TextEnumeration& e, const char* text) {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < e.count; ++i) {
    if (EqualsNoCase(e.names[i], text)) return i;
  }
  return -1;
}

// ---- The catalogue ----------------------------------------------------------------------------------

// The rows of a parameter's query suffixes: its "_range" (minimum, maximum, step, default), its
// "_values" (texts or integers in published order) and its "_description" (null: none).
#define QM_INT_RANGE(lo, hi, step, def)           \
  ParamRange {                                    \
    LONG_PAR, {lo, hi, step, def}, { 0, 0, 0, 0 } \
  }
#define QM_REAL_RANGE(lo, hi, step, def)            \
  ParamRange {                                      \
    DOUBLE_PAR, {0, 0, 0, 0}, { lo, hi, step, def } \
  }
#define QM_NO_RANGE \
  ParamRange {}
#define QM_TEXT_VALUES(names) \
  ParamValues { STRING_PAR, CountOf(names), names, nullptr }
#define QM_INTEGER_VALUES(list) \
  ParamValues { LONG_PAR, CountOf(list), nullptr, list }
#define QM_ACTION_VALUES \
  ParamValues { LONG_PAR, 1, nullptr, kActionValue }
#define QM_NO_VALUES \
  ParamValues {}

// Every parameter the interface publishes, in published order:
//   X(name, kind, group, set, get, range, values, description).
// A set-only action publishes the one value 1. The separator after the first "pixels" of the
// resolution-mode description is a full-width comma in GBK.
#define QM_PARAMS_LISTED(X)                                                                                            \
  /* Acquisition control and grab timeout. */                                                                          \
  X("camera_play", kValueAction, kGroupAcquisition, SetCameraPlay, nullptr, QM_NO_RANGE, QM_ACTION_VALUES,             \
    "Resume or start the video")                                                                                       \
  X("software_trig", kValueAction, kGroupAcquisition, SetSoftwareTrig, nullptr, QM_NO_RANGE, QM_ACTION_VALUES,         \
    "When camera is set in software trigger mode ,call this to make a software trigger,the camera will "               \
    "output a frame in each software trigger")                                                                         \
  X("clear_buffer", kValueAction, kGroupAcquisition, SetClearBuffer, nullptr, QM_NO_RANGE, QM_ACTION_VALUES,           \
    "Clear all frames in the camera buffer queue")                                                                     \
  X("camera_pause", kValueAction, kGroupAcquisition, SetCameraPause, nullptr, QM_NO_RANGE, QM_ACTION_VALUES,           \
    "Pause the video")                                                                                                 \
  X("grab_timeout", kValueInteger, kGroupAcquisition, SetGrabTimeout, GetGrabTimeout, QM_INT_RANGE(1, 32767, 1, 1000), \
    QM_NO_VALUES, "Specifies the desired timeout for aborting a pending grab in milliseconds")                         \
  X("show_camera_settings", kValueAction, kGroupAcquisition, SetShowCameraSettings, nullptr, QM_NO_RANGE,              \
    QM_ACTION_VALUES, "show the settings window of the camera")                                                        \
  /* Exposure and image quality. */                                                                                    \
  X("shutter", kValueInteger, kGroupExposure, SetShutter, GetShutter, QM_INT_RANGE(1, 5000000, 100, 100000),           \
    QM_NO_VALUES, "The exposure time of the camera ,the unit is us")                                                   \
  X("contrast", kValueInteger, kGroupExposure, SetContrast, GetContrast, QM_INT_RANGE(1, 200, 1, 100), QM_NO_VALUES,   \
    "The contrast of the camera")                                                                                      \
  X("gamma", kValueInteger, kGroupExposure, SetGamma, GetGamma, QM_INT_RANGE(1, 1000, 1, 100), QM_NO_VALUES,           \
    "The gamma of the camera")                                                                                         \
  X("exposure_mode", kValueInteger, kGroupExposure, SetExposureMode, GetExposureMode, QM_INT_RANGE(0, 1, 1, 1),        \
    QM_NO_VALUES, "The exposure mode of the camera, 0:manual  1:auto")                                                 \
  X("auto_exposure_target", kValueInteger, kGroupExposure, SetAutoExposureTarget, GetAutoExposureTarget,               \
    QM_INT_RANGE(40, 160, 1, 120), QM_NO_VALUES, "Automatic exposure target brightness")                               \
  X("frame_speed", kValueInteger, kGroupExposure, SetFrameSpeed, GetFrameSpeed, QM_INT_RANGE(0, 2, 1, 0),              \
    QM_NO_VALUES, "The frame speed of the camera,0 means lowest,2 means highest")                                      \
  X("anti_flick", kValueInteger, kGroupExposure, SetAntiFlick, GetAntiFlick, QM_INT_RANGE(0, 2, 1, 0), QM_NO_VALUES,   \
    "The anti-flick mode of the camera,0 means not enable anti-flick,1 means 50hz anti-flick,2 means 60 "              \
    "hz anti-flick")                                                                                                   \
  X("horizontal_mirror_enable", kValueText, kGroupExposure, SetHorizontalMirror, GetHorizontalMirror, QM_NO_RANGE,     \
    QM_TEXT_VALUES(kSwitchNames), "Camera's horizontal mirroring enable status")                                       \
  X("vertical_mirror_enable", kValueText, kGroupExposure, SetVerticalMirror, GetVerticalMirror, QM_NO_RANGE,           \
    QM_TEXT_VALUES(kSwitchNames), "Camera's vertical mirroring enabled state")                                         \
  X("sharpness", kValueInteger, kGroupExposure, SetSharpness, GetSharpness, QM_INT_RANGE(0, 100, 1, 0), QM_NO_VALUES,  \
    "The sharpness of the camera")                                                                                     \
  X("noise_reduction_2d", kValueText, kGroupExposure, SetNoiseReduction2D, GetNoiseReduction2D, QM_NO_RANGE,           \
    QM_TEXT_VALUES(kSwitchNames), "2d noise reduction status of the camera")                                           \
  X("noise_reduction_3d", kValueText, kGroupExposure, SetNoiseReduction3D, GetNoiseReduction3D, QM_NO_RANGE,           \
    QM_TEXT_VALUES(g_Denoise3DNames), "3d noise reduction parameters of the camera")                                   \
  X("rotate", kValueText, kGroupExposure, SetRotate, GetRotate, QM_NO_RANGE, QM_TEXT_VALUES(g_RotateNames),            \
    "Camera rotation parameters")                                                                                      \
  X("monochrome_enable", kValueText, kGroupExposure, SetMonochrome, GetMonochrome, QM_NO_RANGE,                        \
    QM_TEXT_VALUES(kSwitchNames), "The camera's mono mode enable status")                                              \
  X("inverse_enable", kValueText, kGroupExposure, SetInverse, GetInverse, QM_NO_RANGE, QM_TEXT_VALUES(kSwitchNames),   \
    "Camera negative mode enable status")                                                                              \
  /* Resolution and region. */                                                                                         \
  X("resolution", kValueInteger, kGroupRegion, SetResolution, GetResolution, QM_INT_RANGE(0, 255, 1, 0), QM_NO_VALUES, \
    "The resolution index of the camera, The 255 is ROI other preset")                                                 \
  X("resolution_mod", kValueText, kGroupRegion, SetResolutionMod, GetResolutionMod, QM_NO_RANGE,                       \
    QM_TEXT_VALUES(kResolutionModNames),                                                                               \
    "'Normal' full pixels\xA3\xAC'BINSUM2X' sum2x2 pixels, 'BINAVR2X' average2x2 pixels")                              \
  X("offsetX", kValueInteger, kGroupRegion, SetOffsetX, GetOffsetX, QM_INT_RANGE(0, 16384, 1, 0), QM_NO_VALUES,        \
    "Image Offset Column")                                                                                             \
  X("offsetY", kValueInteger, kGroupRegion, SetOffsetY, GetOffsetY, QM_INT_RANGE(0, 16384, 1, 0), QM_NO_VALUES,        \
    "Image Offset Row")                                                                                                \
  X("width", kValueInteger, kGroupRegion, SetRegionWidth, GetRegionWidth, QM_INT_RANGE(1, 16384, 1, 640),              \
    QM_NO_VALUES, "Image width")                                                                                       \
  X("height", kValueInteger, kGroupRegion, SetRegionHeight, GetRegionHeight, QM_INT_RANGE(1, 16384, 1, 480),           \
    QM_NO_VALUES, "Image height")                                                                                      \
  /* Trigger and strobe. */                                                                                            \
  X("trigger_mode", kValueInteger, kGroupTrigger, SetTriggerMode, GetTriggerMode, QM_INT_RANGE(0, 2, 1, 0),            \
    QM_NO_VALUES,                                                                                                      \
    "The trig mode of the camra,0 means continuas mode,1 means software trigger mode ,2 means hardware "               \
    "trigmode")                                                                                                        \
  X("trigger_level_jitter_time", kValueInteger, kGroupTrigger, SetTriggerJitterTime, GetTriggerJitterTime,             \
    QM_INT_RANGE(0, 10000000, 1, 0), QM_NO_VALUES, "The trig jitter time of the camra, in microseconds")               \
  X("trigger_delay_time", kValueInteger, kGroupTrigger, SetTriggerDelayTime, GetTriggerDelayTime,                      \
    QM_INT_RANGE(0, 10000000, 1, 0), QM_NO_VALUES, "The trig delay time of the camra, in microseconds")                \
  X("trigger_shutter_mode", kValueText, kGroupTrigger, SetTriggerShutterMode, GetTriggerShutterMode, QM_NO_RANGE,      \
    QM_TEXT_VALUES(kShutterModeNames), "The shutter mode of the camra")                                                \
  X("trigger_signal_type", kValueText, kGroupTrigger, SetTriggerSignalType, GetTriggerSignalType, QM_NO_RANGE,         \
    QM_TEXT_VALUES(kSignalTypeNames), "The trigger signal type of the camra")                                          \
  X("trigger_count", kValueInteger, kGroupTrigger, SetTriggerCount, GetTriggerCount, QM_NO_RANGE, QM_NO_VALUES,        \
    "Number of frames per trigger")                                                                                    \
  X("trigger_interval_time", kValueInteger, kGroupTrigger, SetTriggerIntervalTime, GetTriggerIntervalTime,             \
    QM_INT_RANGE(0, 10000000, 1, 0), QM_NO_VALUES, "Interval time between trigger frames")                             \
  X("strobe_mode", kValueText, kGroupTrigger, SetStrobeMode, GetStrobeMode, QM_NO_RANGE,                               \
    QM_TEXT_VALUES(kStrobeModeNames), "The strobe mode of the camra")                                                  \
  X("strobe_polarity", kValueText, kGroupTrigger, SetStrobePolarity, GetStrobePolarity, QM_NO_RANGE,                   \
    QM_TEXT_VALUES(kStrobePolarityNames), "The strobe polarity of the camra")                                          \
  X("strobe_delay_time", kValueInteger, kGroupTrigger, SetStrobeDelayTime, GetStrobeDelayTime,                         \
    QM_INT_RANGE(0, 10000000, 1, 50), QM_NO_VALUES, "The strobe delay time of the camra, in microseconds")             \
  X("strobe_pulse_width", kValueInteger, kGroupTrigger, SetStrobePulseWidth, GetStrobePulseWidth,                      \
    QM_INT_RANGE(0, 10000000, 1, 10), QM_NO_VALUES, "The strobe width of the camra, in microseconds")                  \
  /* Colour, gain and output format. */                                                                                \
  X("color_temperature", kValueInteger, kGroupColour, SetColorTemperature, GetColorTemperature,                        \
    QM_INT_RANGE(0, 3, 1, 2), QM_NO_VALUES, "The color temperature of the camera")                                     \
  X("red_gain", kValueReal, kGroupColour, SetRedGain, GetRedGain, QM_REAL_RANGE(0.1, 4.0, 0.1, 1.0), QM_NO_VALUES,     \
    "Red channel gain of the camera")                                                                                  \
  X("green_gain", kValueReal, kGroupColour, SetGreenGain, GetGreenGain, QM_REAL_RANGE(0.1, 4.0, 0.1, 1.0),             \
    QM_NO_VALUES, "Green channel gain of the camera")                                                                  \
  X("blue_gain", kValueReal, kGroupColour, SetBlueGain, GetBlueGain, QM_REAL_RANGE(0.1, 4.0, 0.1, 1.0), QM_NO_VALUES,  \
    "Blue channel gain of the camera")                                                                                 \
  X("saturation", kValueInteger, kGroupColour, SetSaturation, GetSaturation, QM_INT_RANGE(0, 200, 1, 100),             \
    QM_NO_VALUES, "Saturation of the camera")                                                                          \
  X("gain", kValueReal, kGroupColour, SetAnalogGain, GetAnalogGain, QM_REAL_RANGE(1.0, 15.0, 0.1, 1.0), QM_NO_VALUES,  \
    "Analog gain of the camera")                                                                                       \
  X("color_space", kValueText, kGroupColour, SetColorSpace, GetColorSpace, QM_NO_RANGE,                                \
    QM_TEXT_VALUES(kColorSpaceNames), "The color format of the image")                                                 \
  /* Digital I/O, PWM and identity. */                                                                                 \
  X("In0Mod", kValueText, kGroupIo, SetIn0Mod, GetIn0Mod, QM_NO_RANGE, QM_TEXT_VALUES(kInputModeNames), nullptr)       \
  X("Out0Mod", kValueText, kGroupIo, SetOut0Mod, GetOut0Mod, QM_NO_RANGE, QM_TEXT_VALUES(kOutputModeNames), nullptr)   \
  X("Out1Mod", kValueText, kGroupIo, SetOut1Mod, GetOut1Mod, QM_NO_RANGE, QM_TEXT_VALUES(kOutput1ListedNames),         \
    nullptr)                                                                                                           \
  X("GPI0", kValueInteger, kGroupIo, nullptr, GetGpi0, QM_NO_RANGE, QM_NO_VALUES, nullptr)                             \
  X("GPI1", kValueInteger, kGroupIo, nullptr, GetGpi1, QM_NO_RANGE, QM_NO_VALUES, nullptr)                             \
  X("GPO0", kValueInteger, kGroupIo, SetGpo0, GetGpo0, QM_NO_RANGE, QM_NO_VALUES, nullptr)                             \
  X("GPO1", kValueInteger, kGroupIo, SetGpo1, GetGpo1, QM_NO_RANGE, QM_NO_VALUES, nullptr)                             \
  X("GPO2", kValueInteger, kGroupIo, SetGpo2, GetGpo2, QM_NO_RANGE, QM_NO_VALUES, nullptr)                             \
  X("GPO3", kValueInteger, kGroupIo, SetGpo3, GetGpo3, QM_NO_RANGE, QM_NO_VALUES, nullptr)                             \
  X("PWMOut0Cycle", kValueInteger, kGroupIo, SetPwmOut0Cycle, GetPwmOut0Cycle, QM_NO_RANGE, QM_NO_VALUES, nullptr)     \
  X("PWMOut0Duty", kValueInteger, kGroupIo, SetPwmOut0Duty, GetPwmOut0Duty, QM_INT_RANGE(1, 99, 1, 50), QM_NO_VALUES,  \
    nullptr)                                                                                                           \
  X("PWMOut1Cycle", kValueInteger, kGroupIo, SetPwmOut1Cycle, GetPwmOut1Cycle, QM_NO_RANGE, QM_NO_VALUES, nullptr)     \
  X("PWMOut1Duty", kValueInteger, kGroupIo, SetPwmOut1Duty, GetPwmOut1Duty, QM_INT_RANGE(1, 99, 1, 50), QM_NO_VALUES,  \
    nullptr)                                                                                                           \
  X("serial_number", kValueText, kGroupIo, nullptr, GetSerialNumber, QM_NO_RANGE, QM_NO_VALUES, nullptr)               \
  X("available_callback_types", kValueText, kGroupIo, nullptr, GetAvailableCallbackTypes, QM_NO_RANGE, QM_NO_VALUES,   \
    nullptr)

// Names that only the set handles and no list publishes.
#define QM_PARAMS_SET_ONLY(X)                                                                                 \
  /* Colour, gain and output format. */                                                                       \
  X("bits_per_channel", kValueInteger, kGroupColour, SetBitsPerChannel, nullptr, QM_NO_RANGE,                 \
    QM_INTEGER_VALUES(g_BitsPerChannelValues), "Specifies the desired bits per channel in the HALCON image")  \
  /* Resolution and region. */                                                                                \
  X("start_column", kValueInteger, kGroupRegion, SetStartColumn, nullptr, QM_NO_RANGE, QM_NO_VALUES, nullptr) \
  X("start_row", kValueInteger, kGroupRegion, SetStartRow, nullptr, QM_NO_RANGE, QM_NO_VALUES, nullptr)       \
  X("image_width", kValueInteger, kGroupRegion, SetImageWidth, nullptr, QM_NO_RANGE, QM_NO_VALUES, nullptr)   \
  X("image_height", kValueInteger, kGroupRegion, SetImageHeight, nullptr, QM_NO_RANGE, QM_NO_VALUES, nullptr)

#define QM_PARAM_NAME(name, kind, group, set, get, range, values, description) name,
#define QM_PARAM_ENTRY(name, kind, group, set, get, range, values, description) \
  {name, kind, group, set, get, range, values, description},

const char* const g_ParamsList[kParamsListCount] = {QM_PARAMS_LISTED(QM_PARAM_NAME)};
const ParamEntry g_ParamCatalogue[kParamCatalogueCount] = {QM_PARAMS_LISTED(QM_PARAM_ENTRY)
                                                               QM_PARAMS_SET_ONLY(QM_PARAM_ENTRY)};

#undef QM_PARAM_NAME
#undef QM_PARAM_ENTRY
#undef QM_INT_RANGE
#undef QM_REAL_RANGE
#undef QM_NO_RANGE
#undef QM_TEXT_VALUES
#undef QM_INTEGER_VALUES
#undef QM_ACTION_VALUES
#undef QM_NO_VALUES

const char* const g_ReadOnlyParamsList[kReadOnlyParamCount] = {"GPI0", "GPI1", "serial_number",
                                                               "available_callback_types"};
const char* const g_WriteOnlyParamsList[kWriteOnlyParamCount] = {"camera_play", "camera_pause", "show_camera_settings",
                                                                 "software_trig", "clear_buffer"};

const char* const g_ParamGroupTitles[kGroupCount] = {"Acquisition control and grab timeout",
                                                     "Exposure and image quality",
                                                     "Resolution and region",
                                                     "Trigger and strobe",
                                                     "Colour, gain and output format",
                                                     "Digital I/O, PWM and identity"};
