// Digital I/O, PWM and identity parameters. Line modes, output levels and PWM settings keep their last
// value in the slot, and their gets answer from that copy.
#include <cstdio>

#include "module/parameters/param_handlers.h"

namespace {

// Mode set: the SDK receives the mode's code, the slot keeps the text as the caller spelled it.
template <typename Send>
Herror SetLineMode(SlotRecord* slot, const Hcpar& value, const TextEnumeration& modes, int entry, Send send) {
  if (value.type != STRING_PAR) return H_ERR_FGWPT;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  const char* text = TextOf(value);
  const int32_t i = FindEnumName(modes, text);
  if (i < 0) return H_ERR_FGWPV;
  send(EnumCode(modes, i));
  std::snprintf(slot->ioModeNames[entry], sizeof(slot->ioModeNames[entry]), "%s", text);
  return H_MSG_OK;
}

Herror SetGpo(SlotRecord* slot, const Hcpar& value, int n) {
  if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;
  slot->gpoState[n] = Low32(value);
  if (slot->cameraHandle != 0)
    CamSdk(CameraSetIOState, slot->cameraHandle, n, static_cast<uint32_t>(slot->gpoState[n]));
  return H_MSG_OK;
}

Herror GetGpi(SlotRecord* slot, Hcpar& answer, int n) {
  uint32_t state = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetIOState, slot->cameraHandle, n, &state);
  AnswerUnsigned(answer, state);
  return H_MSG_OK;
}

// Stores one PWM field, then sends both fields of that output.
Herror SetPwm(SlotRecord* slot, const Hcpar& value, int output, int32_t* field) {
  if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;
  *field = Low32(value);
  if (slot->cameraHandle != 0) {
    CamSdk(CameraSetOutPutPWM, slot->cameraHandle, output, static_cast<uint32_t>(slot->pwmCycle[output]),
           static_cast<uint32_t>(slot->pwmDuty[output]));
  }
  return H_MSG_OK;
}

}  // namespace

Herror SetIn0Mod(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetLineMode(slot, value, g_InputModeTexts, 0,
                     [slot](int32_t code) { CamSdk(CameraSetInPutIOMode, slot->cameraHandle, 0, code); });
}
Herror SetOut0Mod(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetLineMode(slot, value, g_OutputModeTexts, 1,
                     [slot](int32_t code) { CamSdk(CameraSetOutPutIOMode, slot->cameraHandle, 0, code); });
}
// Output 1 accepts the same roles as output 0, the strobe role included.
Herror SetOut1Mod(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetLineMode(slot, value, g_OutputModeTexts, 2,
                     [slot](int32_t code) { CamSdk(CameraSetOutPutIOMode, slot->cameraHandle, 1, code); });
}

Herror GetIn0Mod(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerText(answer, slot->ioModeNames[0]);
  return H_MSG_OK;
}
Herror GetOut0Mod(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerText(answer, slot->ioModeNames[1]);
  return H_MSG_OK;
}
Herror GetOut1Mod(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerText(answer, slot->ioModeNames[2]);
  return H_MSG_OK;
}

Herror GetGpi0(FGInstance*, SlotRecord* slot, Hcpar& answer) { return GetGpi(slot, answer, 0); }
Herror GetGpi1(FGInstance*, SlotRecord* slot, Hcpar& answer) { return GetGpi(slot, answer, 1); }

Herror SetGpo0(FGInstance*, SlotRecord* slot, const Hcpar& value, float) { return SetGpo(slot, value, 0); }
Herror SetGpo1(FGInstance*, SlotRecord* slot, const Hcpar& value, float) { return SetGpo(slot, value, 1); }
Herror SetGpo2(FGInstance*, SlotRecord* slot, const Hcpar& value, float) { return SetGpo(slot, value, 2); }
Herror SetGpo3(FGInstance*, SlotRecord* slot, const Hcpar& value, float) { return SetGpo(slot, value, 3); }
// The stored level, sign-extended; the camera is not asked.
Herror GetGpo0(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, slot->gpoState[0]);
  return H_MSG_OK;
}
Herror GetGpo1(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, slot->gpoState[1]);
  return H_MSG_OK;
}
Herror GetGpo2(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, slot->gpoState[2]);
  return H_MSG_OK;
}
Herror GetGpo3(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, slot->gpoState[3]);
  return H_MSG_OK;
}

Herror SetPwmOut0Cycle(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetPwm(slot, value, 0, &slot->pwmCycle[0]);
}
Herror SetPwmOut0Duty(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetPwm(slot, value, 0, &slot->pwmDuty[0]);
}
Herror SetPwmOut1Cycle(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetPwm(slot, value, 1, &slot->pwmCycle[1]);
}
Herror SetPwmOut1Duty(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetPwm(slot, value, 1, &slot->pwmDuty[1]);
}
// The stored fields, zero-extended.
Herror GetPwmOut0Cycle(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerUnsigned(answer, static_cast<uint32_t>(slot->pwmCycle[0]));
  return H_MSG_OK;
}
Herror GetPwmOut0Duty(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerUnsigned(answer, static_cast<uint32_t>(slot->pwmDuty[0]));
  return H_MSG_OK;
}
Herror GetPwmOut1Cycle(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerUnsigned(answer, static_cast<uint32_t>(slot->pwmCycle[1]));
  return H_MSG_OK;
}
Herror GetPwmOut1Duty(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerUnsigned(answer, static_cast<uint32_t>(slot->pwmDuty[1]));
  return H_MSG_OK;
}

// The identity's serial number, read only within its 32-byte field, answered from the slot.
Herror GetSerialNumber(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  CopySdkText(slot->serialNumber, sizeof(slot->serialNumber), slot->deviceInfo.acSn, sizeof(slot->deviceInfo.acSn));
  AnswerText(answer, slot->serialNumber);
  return H_MSG_OK;
}

Herror GetAvailableCallbackTypes(FGInstance*, SlotRecord*, Hcpar& answer) {
  AnswerText(answer, "transfer_end");
  return H_MSG_OK;
}
