// Inside the parameters part: the set and get handlers of every parameter family, the text
// enumerations they read and the value helpers they share.
#pragma once

#include <cstdint>
#include <limits>

#include "module/parameters/parameters.h"

// ---- Text enumerations ------------------------------------------------------------------------------

// A text enumeration: names in their published order and the SDK code of each (null: the index).
struct TextEnumeration {
  const char* const* names;
  const int32_t* codes;
  int32_t count;
};
// Index of the name equal to text without regard to case, or -1 (also for a null text).
int32_t FindEnumName(const TextEnumeration& e, const char* text);
inline int32_t EnumCode(const TextEnumeration& e, int32_t index) { return e.codes != nullptr ? e.codes[index] : index; }

// The bits per channel an open accepts, as "bits_per_channel_values" and information query 9 list them.
constexpr int32_t kBitsPerChannelValueCount = 3;
extern const int64_t g_BitsPerChannelValues[kBitsPerChannelValueCount];

extern const TextEnumeration g_SwitchTexts;          // "enable" 1, "disable" 0
extern const TextEnumeration g_RotateTexts;          // g_RotateNames
extern const TextEnumeration g_Denoise3DTexts;       // g_Denoise3DNames
extern const TextEnumeration g_ShutterModeTexts;     // "STANDARD" 0, "GRR" 1
extern const TextEnumeration g_SignalTypeTexts;      // "LeadingEdge" 0 .. "DoubleEdge" 4
extern const TextEnumeration g_StrobeModeTexts;      // "AUTO" 0, "MANUAL" 1
extern const TextEnumeration g_StrobePolarityTexts;  // "LowLevel" 0, "HighLevel" 1
extern const TextEnumeration g_ColorSpaceTexts;      // "BGR24", "Gray"
extern const TextEnumeration g_ResolutionModTexts;   // "Normal", "BINSUM2X", "BINAVR2X", "Unknown"
extern const TextEnumeration g_InputModeTexts;       // "GPInput" 2, "TriggerInput" 0
extern const TextEnumeration g_OutputModeTexts;      // "GPOutput" 3, "StrobeOutput" 1, "PWMOutput" 4

// ---- Value helpers ------------------------------------------------------------------------------

// The low 32 bits of an integer value, as the SDK receives them.
inline int32_t Low32(const Hcpar& value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.par.l)));
}
inline bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}
// An integer the SDK's 32-bit argument holds in one sign or the other: from -2^31 (the smallest
// signed value) to 2^32 - 1 (the largest unsigned one). Anything outside would reach the camera cut
// to its low 32 bits, which can stand for any other value.
inline bool FitsSdkInteger(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
}
// A text value's text, null when the value carries none.
inline const char* TextOf(const Hcpar& value) { return value.type == STRING_PAR ? value.par.s : nullptr; }
// An integer parameter refuses values of another type before anything else, so that a real or a
// text is never reinterpreted as an integer.
inline bool IsInteger(const Hcpar& value) { return value.type == LONG_PAR; }
// The tests of an integer parameter whose value goes to a 32-bit SDK argument or slot field, made
// before anything else (the camera test included): 5325 for another type, 5326 for a value that
// 32 bits cannot hold; H_MSG_OK when the value may go on.
inline Herror CheckSdkInteger(const Hcpar& value) {
  if (!IsInteger(value)) return H_ERR_FGWPT;
  if (!FitsSdkInteger(value.par.l)) return H_ERR_FGWPV;
  return H_MSG_OK;
}

// Text set: type test, camera test, then send receives the code of the first name equal to the text.
template <typename Send>
Herror SetChoice(SlotRecord* slot, const Hcpar& value, const TextEnumeration& e, Send send) {
  if (value.type != STRING_PAR) return H_ERR_FGWPT;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  const int32_t i = FindEnumName(e, TextOf(value));
  if (i < 0) return H_ERR_FGWPV;
  send(EnumCode(e, i));
  return H_MSG_OK;
}

inline void AnswerInt(Hcpar& answer, int64_t v) {
  answer.par.l = v;
  answer.type = LONG_PAR;
}
inline void AnswerUnsigned(Hcpar& answer, uint32_t v) { AnswerInt(answer, static_cast<int64_t>(v)); }
inline void AnswerReal(Hcpar& answer, double v) {
  answer.par.f = v;
  answer.type = DOUBLE_PAR;
}
// Text answers point at constant texts or slot fields; the host does not free them.
inline void AnswerText(Hcpar& answer, const char* text) {
  answer.par.s = const_cast<char*>(text);
  answer.type = STRING_PAR;
}

// A float truncated toward zero, when the result fits 32 bits.
inline bool TruncToInt32(float f, int32_t* out) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return false;  // also rejects NaN
  *out = static_cast<int32_t>(f);
  return true;
}
// A double truncated toward zero and saturated to 32 bits (NaN gives 0).
inline int32_t SaturateToInt32(double d) {
  if (!(d == d)) return 0;
  if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

// Integer pass-through parameters: set sends the low 32 bits of a value that fits them, get answers
// the camera's value sign-extended, or the fixed answer without a camera.
#define QM_INT_PASS_THROUGH(Name, SetOp, GetOp, offline)                          \
  Herror Set##Name(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {    \
    if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;               \
    if (slot->cameraHandle != 0) CamSdk(SetOp, slot->cameraHandle, Low32(value)); \
    return H_MSG_OK;                                                              \
  }                                                                               \
  Herror Get##Name(FGInstance*, SlotRecord* slot, Hcpar& answer) {                \
    if (slot->cameraHandle == 0) {                                                \
      AnswerInt(answer, offline);                                                 \
      return H_MSG_OK;                                                            \
    }                                                                             \
    int v = 0;                                                                    \
    CamSdk(GetOp, slot->cameraHandle, &v);                                        \
    AnswerInt(answer, v);                                                         \
    return H_MSG_OK;                                                              \
  }

// ---- Handlers -----------------------------------------------------------------------------------
#define QM_DECLARE_SETTER(fn) Herror fn(FGInstance* fginst, SlotRecord* slot, const Hcpar& value, float fvalue);
#define QM_DECLARE_GETTER(fn) Herror fn(FGInstance* fginst, SlotRecord* slot, Hcpar& answer);

// Acquisition control and grab timeout.
QM_DECLARE_SETTER(SetCameraPlay)
QM_DECLARE_SETTER(SetSoftwareTrig)
QM_DECLARE_SETTER(SetClearBuffer)
QM_DECLARE_SETTER(SetCameraPause)
QM_DECLARE_SETTER(SetShowCameraSettings)
QM_DECLARE_SETTER(SetGrabTimeout)
QM_DECLARE_GETTER(GetGrabTimeout)

// Exposure and image quality.
QM_DECLARE_SETTER(SetShutter)
QM_DECLARE_GETTER(GetShutter)
QM_DECLARE_SETTER(SetContrast)
QM_DECLARE_GETTER(GetContrast)
QM_DECLARE_SETTER(SetGamma)
QM_DECLARE_GETTER(GetGamma)
QM_DECLARE_SETTER(SetExposureMode)
QM_DECLARE_GETTER(GetExposureMode)
QM_DECLARE_SETTER(SetAutoExposureTarget)
QM_DECLARE_GETTER(GetAutoExposureTarget)
QM_DECLARE_SETTER(SetFrameSpeed)
QM_DECLARE_GETTER(GetFrameSpeed)
QM_DECLARE_SETTER(SetAntiFlick)
QM_DECLARE_GETTER(GetAntiFlick)
QM_DECLARE_SETTER(SetHorizontalMirror)
QM_DECLARE_GETTER(GetHorizontalMirror)
QM_DECLARE_SETTER(SetVerticalMirror)
QM_DECLARE_GETTER(GetVerticalMirror)
QM_DECLARE_SETTER(SetSharpness)
QM_DECLARE_GETTER(GetSharpness)
QM_DECLARE_SETTER(SetNoiseReduction2D)
QM_DECLARE_GETTER(GetNoiseReduction2D)
QM_DECLARE_SETTER(SetNoiseReduction3D)
QM_DECLARE_GETTER(GetNoiseReduction3D)
QM_DECLARE_SETTER(SetRotate)
QM_DECLARE_GETTER(GetRotate)
QM_DECLARE_SETTER(SetMonochrome)
QM_DECLARE_GETTER(GetMonochrome)
QM_DECLARE_SETTER(SetInverse)
QM_DECLARE_GETTER(GetInverse)

// Resolution, region and instance geometry.
QM_DECLARE_SETTER(SetResolution)
QM_DECLARE_GETTER(GetResolution)
QM_DECLARE_SETTER(SetResolutionMod)
QM_DECLARE_GETTER(GetResolutionMod)
QM_DECLARE_SETTER(SetOffsetX)
QM_DECLARE_GETTER(GetOffsetX)
QM_DECLARE_SETTER(SetOffsetY)
QM_DECLARE_GETTER(GetOffsetY)
QM_DECLARE_SETTER(SetRegionWidth)
QM_DECLARE_GETTER(GetRegionWidth)
QM_DECLARE_SETTER(SetRegionHeight)
QM_DECLARE_GETTER(GetRegionHeight)
QM_DECLARE_SETTER(SetStartColumn)
QM_DECLARE_SETTER(SetStartRow)
QM_DECLARE_SETTER(SetImageWidth)
QM_DECLARE_SETTER(SetImageHeight)

// Trigger and strobe.
QM_DECLARE_SETTER(SetTriggerMode)
QM_DECLARE_GETTER(GetTriggerMode)
QM_DECLARE_SETTER(SetTriggerJitterTime)
QM_DECLARE_GETTER(GetTriggerJitterTime)
QM_DECLARE_SETTER(SetTriggerDelayTime)
QM_DECLARE_GETTER(GetTriggerDelayTime)
QM_DECLARE_SETTER(SetTriggerShutterMode)
QM_DECLARE_GETTER(GetTriggerShutterMode)
QM_DECLARE_SETTER(SetTriggerSignalType)
QM_DECLARE_GETTER(GetTriggerSignalType)
QM_DECLARE_SETTER(SetTriggerCount)
QM_DECLARE_GETTER(GetTriggerCount)
QM_DECLARE_SETTER(SetTriggerIntervalTime)
QM_DECLARE_GETTER(GetTriggerIntervalTime)
QM_DECLARE_SETTER(SetStrobeMode)
QM_DECLARE_GETTER(GetStrobeMode)
QM_DECLARE_SETTER(SetStrobePolarity)
QM_DECLARE_GETTER(GetStrobePolarity)
QM_DECLARE_SETTER(SetStrobeDelayTime)
QM_DECLARE_GETTER(GetStrobeDelayTime)
QM_DECLARE_SETTER(SetStrobePulseWidth)
QM_DECLARE_GETTER(GetStrobePulseWidth)

// Colour, gain and output format.
QM_DECLARE_SETTER(SetColorTemperature)
QM_DECLARE_GETTER(GetColorTemperature)
QM_DECLARE_SETTER(SetRedGain)
QM_DECLARE_GETTER(GetRedGain)
QM_DECLARE_SETTER(SetGreenGain)
QM_DECLARE_GETTER(GetGreenGain)
QM_DECLARE_SETTER(SetBlueGain)
QM_DECLARE_GETTER(GetBlueGain)
QM_DECLARE_SETTER(SetSaturation)
QM_DECLARE_GETTER(GetSaturation)
QM_DECLARE_SETTER(SetAnalogGain)
QM_DECLARE_GETTER(GetAnalogGain)
QM_DECLARE_SETTER(SetColorSpace)
QM_DECLARE_GETTER(GetColorSpace)
QM_DECLARE_SETTER(SetBitsPerChannel)

// Digital I/O, PWM and identity.
QM_DECLARE_SETTER(SetIn0Mod)
QM_DECLARE_GETTER(GetIn0Mod)
QM_DECLARE_SETTER(SetOut0Mod)
QM_DECLARE_GETTER(GetOut0Mod)
QM_DECLARE_SETTER(SetOut1Mod)
QM_DECLARE_GETTER(GetOut1Mod)
QM_DECLARE_GETTER(GetGpi0)
QM_DECLARE_GETTER(GetGpi1)
QM_DECLARE_SETTER(SetGpo0)
QM_DECLARE_GETTER(GetGpo0)
QM_DECLARE_SETTER(SetGpo1)
QM_DECLARE_GETTER(GetGpo1)
QM_DECLARE_SETTER(SetGpo2)
QM_DECLARE_GETTER(GetGpo2)
QM_DECLARE_SETTER(SetGpo3)
QM_DECLARE_GETTER(GetGpo3)
QM_DECLARE_SETTER(SetPwmOut0Cycle)
QM_DECLARE_GETTER(GetPwmOut0Cycle)
QM_DECLARE_SETTER(SetPwmOut0Duty)
QM_DECLARE_GETTER(GetPwmOut0Duty)
QM_DECLARE_SETTER(SetPwmOut1Cycle)
QM_DECLARE_GETTER(GetPwmOut1Cycle)
QM_DECLARE_SETTER(SetPwmOut1Duty)
QM_DECLARE_GETTER(GetPwmOut1Duty)
QM_DECLARE_GETTER(GetSerialNumber)
QM_DECLARE_GETTER(GetAvailableCallbackTypes)

#undef QM_DECLARE_SETTER
#undef QM_DECLARE_GETTER
