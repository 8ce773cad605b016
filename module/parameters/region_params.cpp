// Resolution and region parameters (the camera's resolution record) and the instance's window geometry.
#include <cstring>

#include "module/parameters/param_handlers.h"

void UpdateOutputSize(CameraResolution* record) {
  uint32_t mask = record->uResampleMask;
  if (mask == 0) mask = record->uBinSumMode;
  if (mask == 0) mask = record->uBinAverageMode;
  if (mask == 0) mask = record->uSkipMode;
  // Bit i stands for factor i + 2 below bit 16 and i - 14 from bit 16 on; the highest set bit wins.
  int32_t factor = 1;
  for (int32_t i = 0; i < 32; ++i) {
    if ((mask >> i) & 1u) factor = i < 16 ? i + 2 : i - 14;
  }
  record->iWidth = record->iWidthFOV / factor;
  record->iHeight = record->iHeightFOV / factor;
}

namespace {

void SendStoredRegion(SlotRecord* slot) {
  slot->resolution.iIndex = 255;
  CamSdk(CameraSetImageResolution, slot->cameraHandle, &slot->resolution);
}

// Refreshes the stored record from the camera; false without a camera.
bool RefreshRegion(SlotRecord* slot) {
  if (slot->cameraHandle == 0) return false;
  CamSdk(CameraGetImageResolution, slot->cameraHandle, &slot->resolution);
  return true;
}

// The delivered size: the final size when both its fields are above 0, else the output size.
bool HasFinalSize(const CameraResolution& r) { return r.iWidthZoomSw > 0 && r.iHeightZoomSw > 0; }

// A region width or height (fov: the field it sets): the final size is dropped, the output size
// follows, and the stored record goes to the camera.
Herror SetRegionSize(SlotRecord* slot, const Hcpar& value, int32_t CameraResolution::*fov) {
  if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  CameraResolution& r = slot->resolution;
  r.iWidthZoomSw = 0;
  r.iHeightZoomSw = 0;
  r.*fov = Low32(value);
  UpdateOutputSize(&r);
  SendStoredRegion(slot);
  return H_MSG_OK;
}

// Sets a window offset (low 32 bits of a value that fits them) in the stored record and sends the
// record; nothing without a camera.
Herror SetRegionOffset(SlotRecord* slot, const Hcpar& value, int32_t CameraResolution::*offset) {
  if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  slot->resolution.*offset = Low32(value);
  SendStoredRegion(slot);
  return H_MSG_OK;
}

// The delivered width or height as the camera reports it: its final size field when the record has
// a final size, else its output size field; 0 without a camera.
int32_t RegionSize(SlotRecord* slot, int32_t CameraResolution::*finalSize, int32_t CameraResolution::*outputSize) {
  if (!RefreshRegion(slot)) return 0;
  const CameraResolution& r = slot->resolution;
  return HasFinalSize(r) ? r.*finalSize : r.*outputSize;
}

// A window member may take the value only when the window still fits the sensor. The test is made
// without overflow; a value outside 32 bits never fits (its low 32 bits could pass for a fitting one).
Herror SetWindowMember(const Hcpar& value, int32_t other, int32_t limit, int32_t* member) {
  if (!IsInteger(value)) return H_ERR_FGWPT;
  const int64_t v = value.par.l;
  if (!FitsInt32(v)) return H_ERR_FGWPV;
  if (static_cast<int64_t>(other) + v > static_cast<int64_t>(limit)) return H_ERR_FGWPV;
  *member = static_cast<int32_t>(v);
  return H_MSG_OK;
}

}  // namespace

// A preset index, or 255 to re-send the stored custom region; then the camera's record is read back.
Herror SetResolution(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  if (value.par.l == 255) {
    SendStoredRegion(slot);
  } else {
    CameraResolution preset;
    std::memset(&preset, 0, sizeof(preset));
    preset.iIndex = Low32(value);
    CamSdk(CameraSetImageResolution, slot->cameraHandle, &preset);
  }
  CamSdk(CameraGetImageResolution, slot->cameraHandle, &slot->resolution);
  return H_MSG_OK;
}

Herror GetResolution(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, RefreshRegion(slot) ? slot->resolution.iIndex : 0);
  return H_MSG_OK;
}

// "BINSUM2X" or "BINAVR2X" select 2x2 binning; any other text full pixels. Not read back.
Herror SetResolutionMod(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (value.type != STRING_PAR) return H_ERR_FGWPT;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  CameraResolution& r = slot->resolution;
  const int32_t i = FindEnumName(g_ResolutionModTexts, TextOf(value));
  r.uBinSumMode = i == 1 ? 1u : 0u;
  r.uBinAverageMode = i == 2 ? 1u : 0u;
  r.uSkipMode = 0;
  r.uResampleMask = 0;
  SendStoredRegion(slot);
  return H_MSG_OK;
}

Herror GetResolutionMod(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  const char* const* names = g_ResolutionModTexts.names;  // "Normal", "BINSUM2X", "BINAVR2X", "Unknown"
  const char* text = names[3];
  if (RefreshRegion(slot)) {
    const CameraResolution& r = slot->resolution;
    if (r.uResampleMask == 0 && r.uSkipMode == 0) {
      if (r.uBinSumMode == 0 && r.uBinAverageMode == 0)
        text = names[0];
      else if (r.uBinSumMode == 1 && r.uBinAverageMode == 0)
        text = names[1];
      else if (r.uBinSumMode == 0 && r.uBinAverageMode == 1)
        text = names[2];
    }
  }
  AnswerText(answer, text);
  return H_MSG_OK;
}

Herror SetOffsetX(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetRegionOffset(slot, value, &CameraResolution::iHOffsetFOV);
}

Herror GetOffsetX(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, RefreshRegion(slot) ? slot->resolution.iHOffsetFOV : 0);
  return H_MSG_OK;
}

Herror SetOffsetY(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetRegionOffset(slot, value, &CameraResolution::iVOffsetFOV);
}

Herror GetOffsetY(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, RefreshRegion(slot) ? slot->resolution.iVOffsetFOV : 0);
  return H_MSG_OK;
}

Herror SetRegionWidth(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetRegionSize(slot, value, &CameraResolution::iWidthFOV);
}

Herror GetRegionWidth(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, RegionSize(slot, &CameraResolution::iWidthZoomSw, &CameraResolution::iWidth));
  return H_MSG_OK;
}

Herror SetRegionHeight(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  return SetRegionSize(slot, value, &CameraResolution::iHeightFOV);
}

Herror GetRegionHeight(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  AnswerInt(answer, RegionSize(slot, &CameraResolution::iHeightZoomSw, &CameraResolution::iHeight));
  return H_MSG_OK;
}

// The instance's window: no camera needed; it must stay within the sensor (negative values pass).
Herror SetStartColumn(FGInstance* fginst, SlotRecord*, const Hcpar& value, float) {
  return SetWindowMember(value, fginst->image_width, fginst->horizontal_resolution, &fginst->start_col);
}
Herror SetStartRow(FGInstance* fginst, SlotRecord*, const Hcpar& value, float) {
  return SetWindowMember(value, fginst->image_height, fginst->vertical_resolution, &fginst->start_row);
}
Herror SetImageWidth(FGInstance* fginst, SlotRecord*, const Hcpar& value, float) {
  return SetWindowMember(value, fginst->start_col, fginst->horizontal_resolution, &fginst->image_width);
}
Herror SetImageHeight(FGInstance* fginst, SlotRecord*, const Hcpar& value, float) {
  return SetWindowMember(value, fginst->start_row, fginst->vertical_resolution, &fginst->image_height);
}
