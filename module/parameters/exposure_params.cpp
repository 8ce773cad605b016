// Exposure and image-quality parameters: passed straight to the camera, read back from it.
#include "module/parameters/param_handlers.h"

namespace {

// Switch set: type test, camera test, then "enable" 1 / "disable" 0.
template <typename Send>
Herror SetSwitch(SlotRecord* slot, const Hcpar& value, Send send) {
  return SetChoice(slot, value, g_SwitchTexts, send);
}

// Switch get: "enable" when the state the SDK filled is nonzero.
void AnswerSwitch(Hcpar& answer, int state) { AnswerText(answer, g_SwitchTexts.names[state != 0 ? 0 : 1]); }

}  // namespace

// Integer pass-through parameters with their answers without a camera.
QM_INT_PASS_THROUGH(Contrast, CameraSetContrast, CameraGetContrast, 100)
QM_INT_PASS_THROUGH(Gamma, CameraSetGamma, CameraGetGamma, 100)
QM_INT_PASS_THROUGH(ExposureMode, CameraSetAeState, CameraGetAeState, 1)
QM_INT_PASS_THROUGH(AutoExposureTarget, CameraSetAeTarget, CameraGetAeTarget, 0)
QM_INT_PASS_THROUGH(FrameSpeed, CameraSetFrameSpeed, CameraGetFrameSpeed, 0)
QM_INT_PASS_THROUGH(Sharpness, CameraSetSharpness, CameraGetSharpness, 0)

// Exposure time in microseconds: the whole 64-bit integer as a double.
Herror SetShutter(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (!IsInteger(value)) return H_ERR_FGWPT;
  if (slot->cameraHandle != 0) CamSdk(CameraSetExposureTime, slot->cameraHandle, static_cast<double>(value.par.l));
  return H_MSG_OK;
}

// The camera's double truncated toward zero to 32 bits (saturated when it does not fit).
Herror GetShutter(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  if (slot->cameraHandle == 0) {
    AnswerInt(answer, 10000);
    return H_MSG_OK;
  }
  double t = 0.0;
  CamSdk(CameraGetExposureTime, slot->cameraHandle, &t);
  AnswerInt(answer, SaturateToInt32(t));
  return H_MSG_OK;
}

// 0 off; 1 on at 50 Hz; any other value (negative ones included) on at 60 Hz.
Herror SetAntiFlick(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (!IsInteger(value)) return H_ERR_FGWPT;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  const int64_t v = value.par.l;
  if (v == 0) {
    CamSdk(CameraSetAntiFlick, slot->cameraHandle, 0);
  } else {
    CamSdk(CameraSetAntiFlick, slot->cameraHandle, 1);
    CamSdk(CameraSetLightFrequency, slot->cameraHandle, v == 1 ? 0 : 1);
  }
  return H_MSG_OK;
}

// 0 when off, else the frequency code + 1 (1 for 50 Hz, 2 for 60 Hz).
Herror GetAntiFlick(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  if (slot->cameraHandle == 0) {
    AnswerInt(answer, 0);
    return H_MSG_OK;
  }
  int enabled = 0;
  CamSdk(CameraGetAntiFlick, slot->cameraHandle, &enabled);
  if (enabled == 0) {
    AnswerInt(answer, 0);
    return H_MSG_OK;
  }
  int frequency = 0;
  CamSdk(CameraGetLightFrequency, slot->cameraHandle, &frequency);
  AnswerInt(answer, static_cast<int64_t>(frequency) + 1);
  return H_MSG_OK;
}

// Mirroring: direction 0 horizontal, 1 vertical.
Herror SetHorizontalMirror(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetSwitch(slot, value, [slot](int32_t on) { CamSdk(CameraSetMirror, slot->cameraHandle, 0, on); });
}
Herror GetHorizontalMirror(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  int state = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetMirror, slot->cameraHandle, 0, &state);
  AnswerSwitch(answer, state);
  return H_MSG_OK;
}
Herror SetVerticalMirror(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetSwitch(slot, value, [slot](int32_t on) { CamSdk(CameraSetMirror, slot->cameraHandle, 1, on); });
}
Herror GetVerticalMirror(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  int state = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetMirror, slot->cameraHandle, 1, &state);
  AnswerSwitch(answer, state);
  return H_MSG_OK;
}

Herror SetNoiseReduction2D(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetSwitch(slot, value, [slot](int32_t on) { CamSdk(CameraSetNoiseFilter, slot->cameraHandle, on); });
}
Herror GetNoiseReduction2D(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  int state = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetNoiseFilterState, slot->cameraHandle, &state);
  AnswerSwitch(answer, state);
  return H_MSG_OK;
}

Herror SetMonochrome(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetSwitch(slot, value, [slot](int32_t on) { CamSdk(CameraSetMonochrome, slot->cameraHandle, on); });
}
Herror GetMonochrome(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  int state = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetMonochrome, slot->cameraHandle, &state);
  AnswerSwitch(answer, state);
  return H_MSG_OK;
}

Herror SetInverse(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetSwitch(slot, value, [slot](int32_t on) { CamSdk(CameraSetInverse, slot->cameraHandle, on); });
}
Herror GetInverse(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  int state = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetInverse, slot->cameraHandle, &state);
  AnswerSwitch(answer, state);
  return H_MSG_OK;
}

// Rotation: the index of the text in g_RotateNames is the SDK's code.
Herror SetRotate(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (value.type != STRING_PAR) return H_ERR_FGWPT;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  const int32_t i = FindEnumName(g_RotateTexts, TextOf(value));
  if (i < 0) return H_ERR_FGWPV;
  CamSdk(CameraSetRotate, slot->cameraHandle, i);
  return H_MSG_OK;
}

// An unknown rotation code answers the empty text.
Herror GetRotate(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  if (slot->cameraHandle == 0) {
    AnswerText(answer, g_RotateNames[0]);
    return H_MSG_OK;
  }
  int code = 0;
  CamSdk(CameraGetRotate, slot->cameraHandle, &code);
  AnswerText(answer, code >= 0 && code < g_RotateTexts.count ? g_RotateNames[code] : "");
  return H_MSG_OK;
}

// "disable" turns 3D noise reduction off; the text at index i >= 1 asks for i + 1 frames.
Herror SetNoiseReduction3D(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (value.type != STRING_PAR) return H_ERR_FGWPT;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  const int32_t i = FindEnumName(g_Denoise3DTexts, TextOf(value));
  if (i < 0) return H_ERR_FGWPV;
  if (i == 0) {
    CamSdk(CameraSetDenoise3DParams, slot->cameraHandle, 0, 0, nullptr);
  } else {
    CamSdk(CameraSetDenoise3DParams, slot->cameraHandle, 1, i + 1, nullptr);
  }
  return H_MSG_OK;
}

// Enabled with at least 2 frames: the frame count as digits. A count beyond the table's last text
// ("8") answers the empty text, as an unknown rotation code does.
Herror GetNoiseReduction3D(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  if (slot->cameraHandle == 0) {
    AnswerText(answer, g_Denoise3DNames[0]);
    return H_MSG_OK;
  }
  int enabled = 0;
  int count = 0;
  CamSdk(CameraGetDenoise3DParams, slot->cameraHandle, &enabled, &count, nullptr, nullptr);
  if (enabled == 0 || count < 2) {
    AnswerText(answer, g_Denoise3DNames[0]);
  } else if (count <= g_Denoise3DTexts.count) {
    AnswerText(answer, g_Denoise3DNames[count - 1]);
  } else {
    AnswerText(answer, "");
  }
  return H_MSG_OK;
}
