// Trigger and strobe parameters: passed straight to the camera, read back from it.
#include "module/parameters/param_handlers.h"

// Signed integer parameters: low 32 bits out, the camera's value sign-extended back (0 without a camera).
QM_INT_PASS_THROUGH(TriggerMode, CameraSetTriggerMode, CameraGetTriggerMode, 0)
QM_INT_PASS_THROUGH(TriggerCount, CameraSetTriggerCount, CameraGetTriggerCount, 0)

// Unsigned 32-bit times: low 32 bits out, the camera's value zero-extended back.
#define QM_UNSIGNED_PARAM(Name, SetOp, GetOp)                                                            \
  Herror Set##Name(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {                           \
    if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;                                      \
    if (slot->cameraHandle != 0) CamSdk(SetOp, slot->cameraHandle, static_cast<uint32_t>(Low32(value))); \
    return H_MSG_OK;                                                                                     \
  }                                                                                                      \
  Herror Get##Name(FGInstance*, SlotRecord* slot, Hcpar& answer) {                                       \
    uint32_t v = 0;                                                                                      \
    if (slot->cameraHandle != 0) CamSdk(GetOp, slot->cameraHandle, &v);                                  \
    AnswerUnsigned(answer, v);                                                                           \
    return H_MSG_OK;                                                                                     \
  }

QM_UNSIGNED_PARAM(TriggerJitterTime, CameraSetExtTrigJitterTime, CameraGetExtTrigJitterTime)
QM_UNSIGNED_PARAM(TriggerDelayTime, CameraSetTriggerDelayTime, CameraGetTriggerDelayTime)
QM_UNSIGNED_PARAM(TriggerIntervalTime, CameraSetExtTrigIntervalTime, CameraGetExtTrigIntervalTime)
QM_UNSIGNED_PARAM(StrobeDelayTime, CameraSetStrobeDelayTime, CameraGetStrobeDelayTime)
QM_UNSIGNED_PARAM(StrobePulseWidth, CameraSetStrobePulseWidth, CameraGetStrobePulseWidth)

#undef QM_UNSIGNED_PARAM

Herror SetTriggerShutterMode(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  // SetChoice runs the lambda only after its camera test, so the handle is nonzero there. Without
  // a camera even an unknown text returns H_MSG_OK, because the name is looked up after that test.
  return SetChoice(slot, value, g_ShutterModeTexts,
                   [slot](int32_t code) { CamSdk(CameraSetExtTrigShutterType, slot->cameraHandle, code); });
}

// 0 "STANDARD", any other code "GRR".
Herror GetTriggerShutterMode(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  // Starting at 0 makes "STANDARD" the answer when there is no camera.
  int code = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetExtTrigShutterType, slot->cameraHandle, &code);
  // Reducing the code to 0 or 1 keeps the index inside the two-name table: a code of 2 reads
  // names[1].
  AnswerText(answer, g_ShutterModeTexts.names[code == 0 ? 0 : 1]);
  return H_MSG_OK;
}

// Names match without regard to case, so "doubleedge" sends 4. A text outside the enumeration
// gives H_ERR_FGWPV and nothing is sent.
Herror SetTriggerSignalType(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetChoice(slot, value, g_SignalTypeTexts,
                   [slot](int32_t code) { CamSdk(CameraSetExtTrigSignalType, slot->cameraHandle, code); });
}

// Codes 0..4 answer their names, any other code "error".
Herror GetTriggerSignalType(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  // Without a camera this 0 passes the range test below and answers "LeadingEdge", not "error".
  int code = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetExtTrigSignalType, slot->cameraHandle, &code);
  // The code itself is the index here, so both bounds are tested before the table is read: 4 gives
  // "DoubleEdge", while -1 and 5 give "error". The literal has static storage, so the pointer
  // handed to the host stays valid after the return.
  AnswerText(answer, code >= 0 && code < g_SignalTypeTexts.count ? g_SignalTypeTexts.names[code] : "error");
  return H_MSG_OK;
}

// A value that is not a text is refused with H_ERR_FGWPT even without a camera, as the type test
// comes first.
Herror SetStrobeMode(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetChoice(slot, value, g_StrobeModeTexts,
                   [slot](int32_t code) { CamSdk(CameraSetStrobeMode, slot->cameraHandle, code); });
}

// 0 "AUTO", any other code "MANUAL".
Herror GetStrobeMode(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  // The SDK writes through an int pointer, so the code is read into a local and turned into text
  // afterwards; left at 0 it answers "AUTO".
  int code = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetStrobeMode, slot->cameraHandle, &code);
  // The answer points into the constant name table, so nothing is allocated for the host to free.
  AnswerText(answer, g_StrobeModeTexts.names[code == 0 ? 0 : 1]);
  return H_MSG_OK;
}

// The lambda captures the slot pointer by value and is called before SetChoice returns, so it
// never outlives the slot it reads. "HighLevel" sends 1.
Herror SetStrobePolarity(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetChoice(slot, value, g_StrobePolarityTexts,
                   [slot](int32_t code) { CamSdk(CameraSetStrobePolarity, slot->cameraHandle, code); });
}

// 0 "LowLevel", any other code "HighLevel".
Herror GetStrobePolarity(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  // With no camera the answer is "LowLevel" and the result still H_MSG_OK, so a host cannot tell
  // this from a camera that reports 0.
  int code = 0;
  if (slot->cameraHandle != 0) CamSdk(CameraGetStrobePolarity, slot->cameraHandle, &code);
  AnswerText(answer, g_StrobePolarityTexts.names[code == 0 ? 0 : 1]);
  return H_MSG_OK;
}
