// The parameter catalogue's tables: every name, enumeration text, range, value list and description.
#include "parameters/param_handlers.h"

// Every parameter the interface publishes, in published order: X(name, kind, group, set, get).
#define QM_PARAMS_LISTED(X)                                                                          \
  X("camera_play", kValueAction, kGroupAcquisition, SetCameraPlay, nullptr)                          \
  X("software_trig", kValueAction, kGroupAcquisition, SetSoftwareTrig, nullptr)                      \
  X("clear_buffer", kValueAction, kGroupAcquisition, SetClearBuffer, nullptr)                        \
  X("camera_pause", kValueAction, kGroupAcquisition, SetCameraPause, nullptr)                        \
  X("grab_timeout", kValueInteger, kGroupAcquisition, SetGrabTimeout, GetGrabTimeout)                \
  X("show_camera_settings", kValueAction, kGroupAcquisition, SetShowCameraSettings, nullptr)         \
  X("shutter", kValueInteger, kGroupExposure, SetShutter, GetShutter)                                \
  X("contrast", kValueInteger, kGroupExposure, SetContrast, GetContrast)                             \
  X("gamma", kValueInteger, kGroupExposure, SetGamma, GetGamma)                                      \
  X("exposure_mode", kValueInteger, kGroupExposure, SetExposureMode, GetExposureMode)                \
  X("auto_exposure_target", kValueInteger, kGroupExposure, SetAutoExposureTarget, GetAutoExposureTarget) \
  X("frame_speed", kValueInteger, kGroupExposure, SetFrameSpeed, GetFrameSpeed)                      \
  X("anti_flick", kValueInteger, kGroupExposure, SetAntiFlick, GetAntiFlick)                         \
  X("horizontal_mirror_enable", kValueText, kGroupExposure, SetHorizontalMirror, GetHorizontalMirror) \
  X("vertical_mirror_enable", kValueText, kGroupExposure, SetVerticalMirror, GetVerticalMirror)      \
  X("sharpness", kValueInteger, kGroupExposure, SetSharpness, GetSharpness)                          \
  X("noise_reduction_2d", kValueText, kGroupExposure, SetNoiseReduction2D, GetNoiseReduction2D)      \
  X("noise_reduction_3d", kValueText, kGroupExposure, SetNoiseReduction3D, GetNoiseReduction3D)      \
  X("rotate", kValueText, kGroupExposure, SetRotate, GetRotate)                                      \
  X("monochrome_enable", kValueText, kGroupExposure, SetMonochrome, GetMonochrome)                   \
  X("inverse_enable", kValueText, kGroupExposure, SetInverse, GetInverse)                            \
  X("resolution", kValueInteger, kGroupRegion, SetResolution, GetResolution)                         \
  X("resolution_mod", kValueText, kGroupRegion, SetResolutionMod, GetResolutionMod)                  \
  X("offsetX", kValueInteger, kGroupRegion, SetOffsetX, GetOffsetX)                                  \
  X("offsetY", kValueInteger, kGroupRegion, SetOffsetY, GetOffsetY)                                  \
  X("width", kValueInteger, kGroupRegion, SetRegionWidth, GetRegionWidth)                            \
  X("height", kValueInteger, kGroupRegion, SetRegionHeight, GetRegionHeight)                         \
  X("trigger_mode", kValueInteger, kGroupTrigger, SetTriggerMode, GetTriggerMode)                    \
  X("trigger_level_jitter_time", kValueInteger, kGroupTrigger, SetTriggerJitterTime, GetTriggerJitterTime) \
  X("trigger_delay_time", kValueInteger, kGroupTrigger, SetTriggerDelayTime, GetTriggerDelayTime)    \
  X("trigger_shutter_mode", kValueText, kGroupTrigger, SetTriggerShutterMode, GetTriggerShutterMode) \
  X("trigger_signal_type", kValueText, kGroupTrigger, SetTriggerSignalType, GetTriggerSignalType)    \
  X("trigger_count", kValueInteger, kGroupTrigger, SetTriggerCount, GetTriggerCount)                 \
  X("trigger_interval_time", kValueInteger, kGroupTrigger, SetTriggerIntervalTime, GetTriggerIntervalTime) \
  X("strobe_mode", kValueText, kGroupTrigger, SetStrobeMode, GetStrobeMode)                          \
  X("strobe_polarity", kValueText, kGroupTrigger, SetStrobePolarity, GetStrobePolarity)              \
  X("strobe_delay_time", kValueInteger, kGroupTrigger, SetStrobeDelayTime, GetStrobeDelayTime)       \
  X("strobe_pulse_width", kValueInteger, kGroupTrigger, SetStrobePulseWidth, GetStrobePulseWidth)    \
  X("color_temperature", kValueInteger, kGroupColour, SetColorTemperature, GetColorTemperature)      \
  X("red_gain", kValueReal, kGroupColour, SetRedGain, GetRedGain)                                    \
  X("green_gain", kValueReal, kGroupColour, SetGreenGain, GetGreenGain)                              \
  X("blue_gain", kValueReal, kGroupColour, SetBlueGain, GetBlueGain)                                 \
  X("saturation", kValueInteger, kGroupColour, SetSaturation, GetSaturation)                         \
  X("gain", kValueReal, kGroupColour, SetAnalogGain, GetAnalogGain)                                  \
  X("color_space", kValueText, kGroupColour, SetColorSpace, GetColorSpace)                           \
  X("In0Mod", kValueText, kGroupIo, SetIn0Mod, GetIn0Mod)                                            \
  X("Out0Mod", kValueText, kGroupIo, SetOut0Mod, GetOut0Mod)                                         \
  X("Out1Mod", kValueText, kGroupIo, SetOut1Mod, GetOut1Mod)                                         \
  X("GPI0", kValueInteger, kGroupIo, nullptr, GetGpi0)                                               \
  X("GPI1", kValueInteger, kGroupIo, nullptr, GetGpi1)                                               \
  X("GPO0", kValueInteger, kGroupIo, SetGpo0, GetGpo0)                                               \
  X("GPO1", kValueInteger, kGroupIo, SetGpo1, GetGpo1)                                               \
  X("GPO2", kValueInteger, kGroupIo, SetGpo2, GetGpo2)                                               \
  X("GPO3", kValueInteger, kGroupIo, SetGpo3, GetGpo3)                                               \
  X("PWMOut0Cycle", kValueInteger, kGroupIo, SetPwmOut0Cycle, GetPwmOut0Cycle)                       \
  X("PWMOut0Duty", kValueInteger, kGroupIo, SetPwmOut0Duty, GetPwmOut0Duty)                          \
  X("PWMOut1Cycle", kValueInteger, kGroupIo, SetPwmOut1Cycle, GetPwmOut1Cycle)                       \
  X("PWMOut1Duty", kValueInteger, kGroupIo, SetPwmOut1Duty, GetPwmOut1Duty)                          \
  X("serial_number", kValueText, kGroupIo, nullptr, GetSerialNumber)                                 \
  X("available_callback_types", kValueText, kGroupIo, nullptr, GetAvailableCallbackTypes)

// Names that only the set handles and no list publishes.
#define QM_PARAMS_SET_ONLY(X)                                                  \
  X("bits_per_channel", kValueInteger, kGroupColour, SetBitsPerChannel, nullptr) \
  X("start_column", kValueInteger, kGroupRegion, SetStartColumn, nullptr)       \
  X("start_row", kValueInteger, kGroupRegion, SetStartRow, nullptr)             \
  X("image_width", kValueInteger, kGroupRegion, SetImageWidth, nullptr)         \
  X("image_height", kValueInteger, kGroupRegion, SetImageHeight, nullptr)

#define QM_PARAM_NAME(name, kind, group, set, get) name,
#define QM_PARAM_ENTRY(name, kind, group, set, get) {name, kind, group, set, get},

const char* const g_ParamsList[kParamsListCount] = {QM_PARAMS_LISTED(QM_PARAM_NAME)};
const ParamEntry g_ParamCatalogue[kParamCatalogueCount] = {
    QM_PARAMS_LISTED(QM_PARAM_ENTRY) QM_PARAMS_SET_ONLY(QM_PARAM_ENTRY)};

#undef QM_PARAM_NAME
#undef QM_PARAM_ENTRY

// Kept by hand: these are the four catalogue rows whose set is null. A parameter that gains or
// loses its set must be moved in or out here as well, with the count adjusted, or query 13 of
// FGInfo no longer agrees with the catalogue.
const char* const g_ReadOnlyParamsList[kReadOnlyParamCount] = {"GPI0", "GPI1", "serial_number",
                                                               "available_callback_types"};
// The five listed rows whose get is null, again kept by hand and answered by query 14. The order
// is its own: "camera_pause" is second here but fourth in the catalogue. The set-only names have
// no get either, yet they are left out because no list publishes them.
const char* const g_WriteOnlyParamsList[kWriteOnlyParamCount] = {"camera_play", "camera_pause",
                                                                 "show_camera_settings", "software_trig",
                                                                 "clear_buffer"};

// The six titles stand in the order in which the group blocks appear in QM_PARAMS_LISTED, and a
// lookup by group constant depends on the constants having that order too. The set-only rows reuse
// the colour and region groups, so they need no title of their own.
const char* const g_ParamGroupTitles[kGroupCount] = {
    "Acquisition control and grab timeout", "Exposure and image quality", "Resolution and region",
    "Trigger and strobe", "Colour, gain and output format", "Digital I/O, PWM and identity"};

// ---- Enumeration texts ----------------------------------------------------------------------------

const char* const g_RotateNames[4] = {"disable", "90", "180", "270"};
const char* const g_Denoise3DNames[8] = {"disable", "2", "3", "4", "5", "6", "7", "8"};

namespace {

// Published order puts "enable" first, which is the reverse of the numeric order of the codes, so
// this table cannot do without the code table beside it.
const char* const kSwitchNames[] = {"enable", "disable"};
// Runs parallel to kSwitchNames: "disable" is found at index 1, and element 1 here is its code 0.
// Reordering one array without the other would swap on and off for every switch parameter.
const int32_t kSwitchCodes[] = {1, 0};
// No code table goes with these names, so their order carries meaning: STANDARD is 0 and GRR is 1.
// New names belong at the end, or the existing positions shift.
const char* const kShutterModeNames[] = {"STANDARD", "GRR"};
// Positions run from 0 for LeadingEdge to 4 for DoubleEdge, and they are all that identifies a
// signal type, since g_SignalTypeTexts has no codes.
const char* const kSignalTypeNames[] = {"LeadingEdge", "TrailingEdge", "HighLevel", "LowLevel", "DoubleEdge"};
const char* const kStrobeModeNames[] = {"AUTO", "MANUAL"};
// The two level names also occur in kSignalTypeNames, but at other positions: LowLevel is 0 here
// and 3 there, HighLevel is 1 here and 2 there. An index from one table must not be used with the
// other.
const char* const kStrobePolarityNames[] = {"LowLevel", "HighLevel"};
// These names reach the caller by two routes, through query 10 of FGInfo and through the value
// list of the color_space row, so an edit here changes both answers.
const char* const kColorSpaceNames[] = {"BGR24", "Gray"};
// The array serves both as the published value list and as the table to search, so "Unknown" at
// index 3 is listed and can be matched like the other three names.
const char* const kResolutionModNames[] = {"Normal", "BINSUM2X", "BINAVR2X", "Unknown"};
// This order is the one the In0Mod value list publishes. It is free to differ from the numeric
// order of the modes because the codes are held separately.
const char* const kInputModeNames[] = {"GPInput", "TriggerInput"};
// Parallel to kInputModeNames: "GPInput" at index 0 is sent as 2, and "TriggerInput" at index 1 is
// sent as 0.
const int32_t kInputModeCodes[] = {2, 0};
// Both output setters search this table, so a name added here is accepted for output 0 and output
// 1 alike. Output 0 also publishes it, while output 1 publishes the shorter list below.
const char* const kOutputModeNames[] = {"GPOutput", "StrobeOutput", "PWMOutput"};
// Parallel to kOutputModeNames: "GPOutput" is sent as 3, "StrobeOutput" as 1 and "PWMOutput" as 4.
// The codes have a gap and are out of order, so the index can never stand in for them.
const int32_t kOutputModeCodes[] = {3, 1, 4};
// Output 1 publishes no strobe role, although its set accepts one.
const char* const kOutput1ListedNames[] = {"GPOutput", "PWMOutput"};

const int64_t kBitsPerChannelListed[] = {8, 10, 12};
// The single value that action parameters publish. It is an array, not a plain constant, because a
// value row holds a pointer to its elements.
const int64_t kActionValue[] = {1};

template <size_t N>
constexpr int32_t CountOf(const char* const (&)[N]) {
  return static_cast<int32_t>(N);
}

}  // namespace

// The initialisers are names, codes and count. The count is taken from the names alone, so a code
// table must have at least as many elements as its name table, and the compiler does not check
// this.
const TextEnumeration g_SwitchTexts = {kSwitchNames, kSwitchCodes, CountOf(kSwitchNames)};
// A null code table marks an enumeration whose names have no codes of their own. Here the position
// is the number of quarter turns: "disable" is 0, "90" is 1, "180" is 2 and "270" is 3.
const TextEnumeration g_RotateTexts = {g_RotateNames, nullptr, CountOf(g_RotateNames)};
const TextEnumeration g_Denoise3DTexts = {g_Denoise3DNames, nullptr, CountOf(g_Denoise3DNames)};
const TextEnumeration g_ShutterModeTexts = {kShutterModeNames, nullptr, CountOf(kShutterModeNames)};
const TextEnumeration g_SignalTypeTexts = {kSignalTypeNames, nullptr, CountOf(kSignalTypeNames)};
const TextEnumeration g_StrobeModeTexts = {kStrobeModeNames, nullptr, CountOf(kStrobeModeNames)};
const TextEnumeration g_StrobePolarityTexts = {kStrobePolarityNames, nullptr, CountOf(kStrobePolarityNames)};
// FGInfo takes both names and count from this object for query 10, so a new colour space appears
// in that answer without a change there.
const TextEnumeration g_ColorSpaceTexts = {kColorSpaceNames, nullptr, CountOf(kColorSpaceNames)};
const TextEnumeration g_ResolutionModTexts = {kResolutionModNames, nullptr, CountOf(kResolutionModNames)};
// Used by SetIn0Mod. With codes present, a match must go through EnumCode before it is sent: index
// 0 stands for code 2 here.
const TextEnumeration g_InputModeTexts = {kInputModeNames, kInputModeCodes, CountOf(kInputModeNames)};
// Shared by SetOut0Mod and SetOut1Mod. The value list published for output 1 comes from
// kOutput1ListedNames instead, so what that output accepts and what it lists are changed in
// different places.
const TextEnumeration g_OutputModeTexts = {kOutputModeNames, kOutputModeCodes, CountOf(kOutputModeNames)};

int32_t FindEnumName(const TextEnumeration& e, const char* text) {
  if (text == nullptr) return -1;
  for (int32_t i = 0; i < e.count; ++i) {
    if (EqualsNoCase(e.names[i], text)) return i;
  }
  return -1;
}

// ---- Suffix rows ----------------------------------------------------------------------------------

#define QM_INT_RANGE(key, lo, hi, step, def) {key, LONG_PAR, {lo, hi, step, def}, {0, 0, 0, 0}}
#define QM_REAL_RANGE(key, lo, hi, step, def) {key, DOUBLE_PAR, {0, 0, 0, 0}, {lo, hi, step, def}}

const RangeRow g_RangeRows[kRangeRowCount] = {
    QM_INT_RANGE("grab_timeout_range", 1, 32767, 1, 1000),
    QM_INT_RANGE("shutter_range", 1, 5000000, 100, 100000),
    QM_INT_RANGE("contrast_range", 1, 200, 1, 100),
    QM_INT_RANGE("gamma_range", 1, 1000, 1, 100),
    QM_INT_RANGE("exposure_mode_range", 0, 1, 1, 1),
    QM_INT_RANGE("auto_exposure_target_range", 40, 160, 1, 120),
    QM_INT_RANGE("frame_speed_range", 0, 2, 1, 0),
    QM_INT_RANGE("Anti_flick_range", 0, 2, 1, 0),  // key as published; matched without regard to case
    QM_INT_RANGE("sharpness_range", 0, 100, 1, 0),
    QM_INT_RANGE("resolution_range", 0, 255, 1, 0),
    QM_INT_RANGE("offsetX_range", 0, 16384, 1, 0),
    QM_INT_RANGE("offsetY_range", 0, 16384, 1, 0),
    QM_INT_RANGE("width_range", 1, 16384, 1, 640),
    QM_INT_RANGE("height_range", 1, 16384, 1, 480),
    QM_INT_RANGE("trigger_mode_range", 0, 2, 1, 0),
    QM_INT_RANGE("trigger_level_jitter_time_range", 0, 10000000, 1, 0),
    QM_INT_RANGE("trigger_delay_time_range", 0, 10000000, 1, 0),
    QM_INT_RANGE("trigger_interval_time_range", 0, 10000000, 1, 0),
    QM_INT_RANGE("strobe_delay_time_range", 0, 10000000, 1, 50),
    QM_INT_RANGE("strobe_pulse_width_range", 0, 10000000, 1, 10),
    QM_INT_RANGE("color_temperature_range", 0, 3, 1, 2),
    QM_REAL_RANGE("red_gain_range", 0.1, 4.0, 0.1, 1.0),
    QM_REAL_RANGE("green_gain_range", 0.1, 4.0, 0.1, 1.0),
    QM_REAL_RANGE("blue_gain_range", 0.1, 4.0, 0.1, 1.0),
    QM_INT_RANGE("saturation_range", 0, 200, 1, 100),
    QM_REAL_RANGE("gain_range", 1.0, 15.0, 0.1, 1.0),
    QM_INT_RANGE("PWMOut0Duty_range", 1, 99, 1, 50),
    QM_INT_RANGE("PWMOut1Duty_range", 1, 99, 1, 50),
};

#undef QM_INT_RANGE
#undef QM_REAL_RANGE

#define QM_TEXT_VALUES(key, names) {key, STRING_PAR, CountOf(names), names, nullptr}
#define QM_ACTION_VALUES(key) {key, LONG_PAR, 1, nullptr, kActionValue}

const ValueRow g_ValueRows[kValueRowCount] = {
    {"bits_per_channel_values", LONG_PAR, 3, nullptr, kBitsPerChannelListed},
    QM_ACTION_VALUES("camera_play_values"),
    QM_ACTION_VALUES("software_trig_values"),
    QM_ACTION_VALUES("clear_buffer_values"),
    QM_ACTION_VALUES("camera_pause_values"),
    QM_ACTION_VALUES("show_camera_settings_values"),
    QM_TEXT_VALUES("color_space_values", kColorSpaceNames),
    QM_TEXT_VALUES("resolution_mod_values", kResolutionModNames),
    QM_TEXT_VALUES("In0Mod_values", kInputModeNames),
    QM_TEXT_VALUES("Out0Mod_values", kOutputModeNames),
    QM_TEXT_VALUES("Out1Mod_values", kOutput1ListedNames),
    QM_TEXT_VALUES("trigger_shutter_mode_values", kShutterModeNames),
    QM_TEXT_VALUES("trigger_signal_type_values", kSignalTypeNames),
    QM_TEXT_VALUES("strobe_mode_values", kStrobeModeNames),
    QM_TEXT_VALUES("strobe_polarity_values", kStrobePolarityNames),
    QM_TEXT_VALUES("horizontal_mirror_enable_values", kSwitchNames),
    QM_TEXT_VALUES("vertical_mirror_enable_values", kSwitchNames),
    QM_TEXT_VALUES("noise_reduction_2d_values", kSwitchNames),
    QM_TEXT_VALUES("noise_reduction_3d_values", g_Denoise3DNames),
    QM_TEXT_VALUES("rotate_values", g_RotateNames),
    QM_TEXT_VALUES("monochrome_enable_values", kSwitchNames),
    QM_TEXT_VALUES("inverse_enable_values", kSwitchNames),
};

#undef QM_TEXT_VALUES
#undef QM_ACTION_VALUES

const DescriptionRow g_DescriptionRows[kDescriptionRowCount] = {
    // Acquisition control and grab timeout.
    {"camera_play_description", "Resume or start the video"},
    {"software_trig_description",
     "When camera is set in software trigger mode ,call this to make a software trigger,the camera will "
     "output a frame in each software trigger"},
    {"clear_buffer_description", "Clear all frames in the camera buffer queue"},
    {"camera_pause_description", "Pause the video"},
    {"show_camera_settings_description", "show the settings window of the camera"},
    {"grab_timeout_description", "Specifies the desired timeout for aborting a pending grab in milliseconds"},
    // Exposure and image quality.
    {"shutter_description", "The exposure time of the camera ,the unit is us"},
    {"contrast_description", "The contrast of the camera"},
    {"gamma_description", "The gamma of the camera"},
    {"exposure_mode_description", "The exposure mode of the camera, 0:manual  1:auto"},
    {"auto_exposure_target_description", "Automatic exposure target brightness"},
    {"frame_speed_description", "The frame speed of the camera,0 means lowest,2 means highest"},
    {"anti_flick_description",
     "The anti-flick mode of the camera,0 means not enable anti-flick,1 means 50hz anti-flick,2 means 60 hz "
     "anti-flick"},
    {"horizontal_mirror_enable_description", "Camera's horizontal mirroring enable status"},
    {"vertical_mirror_enable_description", "Camera's vertical mirroring enabled state"},
    {"sharpness_description", "The sharpness of the camera"},
    {"noise_reduction_2d_description", "2d noise reduction status of the camera"},
    {"noise_reduction_3d_description", "3d noise reduction parameters of the camera"},
    {"rotate_description", "Camera rotation parameters"},
    {"monochrome_enable_description", "The camera's mono mode enable status"},
    {"inverse_enable_description", "Camera negative mode enable status"},
    // Resolution and region. The separator after the first "pixels" is a full-width comma in GBK.
    {"resolution_description", "The resolution index of the camera, The 255 is ROI other preset"},
    {"resolution_mod_description",
     "'Normal' full pixels\xA3\xAC'BINSUM2X' sum2x2 pixels, 'BINAVR2X' average2x2 pixels"},
    {"offsetX_description", "Image Offset Column"},
    {"offsetY_description", "Image Offset Row"},
    {"width_description", "Image width"},
    {"height_description", "Image height"},
    // Trigger and strobe.
    {"trigger_mode_description",
     "The trig mode of the camra,0 means continuas mode,1 means software trigger mode ,2 means hardware "
     "trigmode"},
    {"trigger_level_jitter_time_description", "The trig jitter time of the camra, in microseconds"},
    {"trigger_delay_time_description", "The trig delay time of the camra, in microseconds"},
    {"trigger_shutter_mode_description", "The shutter mode of the camra"},
    {"trigger_signal_type_description", "The trigger signal type of the camra"},
    {"trigger_count_description", "Number of frames per trigger"},
    {"trigger_interval_time_description", "Interval time between trigger frames"},
    {"strobe_mode_description", "The strobe mode of the camra"},
    {"strobe_polarity_description", "The strobe polarity of the camra"},
    {"strobe_delay_time_description", "The strobe delay time of the camra, in microseconds"},
    {"strobe_pulse_width_description", "The strobe width of the camra, in microseconds"},
    // Colour, gain and output format.
    {"color_temperature_description", "The color temperature of the camera"},
    {"red_gain_description", "Red channel gain of the camera"},
    {"green_gain_description", "Green channel gain of the camera"},
    {"blue_gain_description", "Blue channel gain of the camera"},
    {"saturation_description", "Saturation of the camera"},
    {"gain_description", "Analog gain of the camera"},
    {"color_space_description", "The color format of the image"},
    {"bits_per_channel_description", "Specifies the desired bits per channel in the HALCON image"},
};
