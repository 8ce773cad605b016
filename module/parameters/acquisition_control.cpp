// Acquisition control actions (play, pause, software trigger, buffer clearing, settings window) and
// the grab timeout.
#include <cstdio>
#include <cstring>

#include "module/parameters/param_handlers.h"
#include "module/win32/win32.h"

namespace {
constexpr size_t kSettingsTitleSize = 96;  // at most 95 characters, longer titles are cut
}

Herror SetCameraPlay(FGInstance*, SlotRecord* slot, const Hcpar&, float) {
  slot->grabStarted = true;
  if (slot->cameraHandle != 0) CamSdk(CameraPlay, slot->cameraHandle);
  return H_MSG_OK;
}

Herror SetSoftwareTrig(FGInstance*, SlotRecord* slot, const Hcpar&, float) {
  if (slot->cameraHandle != 0) {
    CamSdk(CameraClearBuffer, slot->cameraHandle);
    CamSdk(CameraSoftTrigger, slot->cameraHandle);
  }
  return H_MSG_OK;
}

Herror SetClearBuffer(FGInstance*, SlotRecord* slot, const Hcpar&, float) {
  if (slot->cameraHandle != 0) CamSdk(CameraClearBuffer, slot->cameraHandle);
  return H_MSG_OK;
}

Herror SetCameraPause(FGInstance*, SlotRecord* slot, const Hcpar&, float) {
  if (slot->cameraHandle != 0) CamSdk(CameraPause, slot->cameraHandle);
  slot->grabStarted = false;
  return H_MSG_OK;
}

// The SDK's own settings window, titled "[<device>]Camera Settings", created anew at every set.
Herror SetShowCameraSettings(FGInstance* fginst, SlotRecord* slot, const Hcpar&, float) {
  if (slot->cameraHandle == 0) return H_MSG_OK;
  char title[kSettingsTitleSize];
  const int deviceLen = static_cast<int>(strnlen(fginst->device, sizeof(fginst->device)));
  std::snprintf(title, sizeof(title), "[%.*s]%s", deviceLen, fginst->device, "Camera Settings");
  HWND parent = GetActiveWindow();
  CamSdk(CameraCreateSettingPage, slot->cameraHandle, static_cast<HWND_SDK>(parent), title, nullptr, nullptr, 0u);
  CamSdk(CameraShowSettingPage, slot->cameraHandle, 1);
  return H_MSG_OK;
}

// Stored whole (64 bits, no bound); the grab waits for its low 32 bits.
Herror SetGrabTimeout(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (value.type != LONG_PAR) return H_ERR_FGWPT;
  slot->grabTimeout = value.par.l;
  return H_MSG_OK;
}

Herror GetGrabTimeout(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, slot->grabTimeout);
  return H_MSG_OK;
}
