// Colour, gain and output-format parameters: colour temperature, channel gains, saturation, analog
// gain, colour space and bits per channel.
#include <cstdio>

#include "module/parameters/param_handlers.h"

namespace {

enum Channel { kRed, kGreen, kBlue };

bool IsMonochrome(const SlotRecord* slot) { return slot->capability.bMonoSensor != 0; }
bool IsNumber(const Hcpar& value) { return value.type == LONG_PAR || value.type == DOUBLE_PAR; }

// The grey output for the instance's bits per channel: 16-bit samples above 8 bits, so that frames
// hold the bytes a 16-bit transfer reads.
uint32_t GreyFormatFor(const FGInstance* fginst) {
  return fginst->bits_per_channel > 8 ? CAMERA_MEDIA_TYPE_MONO16 : CAMERA_MEDIA_TYPE_MONO8;
}

void WriteColorSpace(FGInstance* fginst, const char* text) {
  std::snprintf(fginst->color_space, sizeof(fginst->color_space), "%s", text);
}

// New gain of one channel in hundredths: float value x 100 in single precision, truncated. A product
// that does not fit 32 bits (or is not a number) is refused rather than converted.
Herror SetChannelGain(SlotRecord* slot, const Hcpar& value, float fvalue, Channel channel) {
  if (slot->cameraHandle == 0 || IsMonochrome(slot)) return H_MSG_OK;
  if (!IsNumber(value)) return H_ERR_FGWPT;
  const float product = fvalue * 100.0f;
  int32_t hundredths = 0;
  if (!TruncToInt32(product, &hundredths)) return H_ERR_FGWPV;
  int gains[3] = {0, 0, 0};
  CamSdk(CameraGetGain, slot->cameraHandle, &gains[kRed], &gains[kGreen], &gains[kBlue]);
  gains[channel] = hundredths;
  CamSdk(CameraSetGain, slot->cameraHandle, gains[kRed], gains[kGreen], gains[kBlue]);
  return H_MSG_OK;
}

Herror GetChannelGain(SlotRecord* slot, Hcpar& answer, Channel channel) {
  if (slot->cameraHandle == 0 || IsMonochrome(slot)) {
    AnswerReal(answer, 1.0);
    return H_MSG_OK;
  }
  int gains[3] = {0, 0, 0};
  CamSdk(CameraGetGain, slot->cameraHandle, &gains[kRed], &gains[kGreen], &gains[kBlue]);
  AnswerReal(answer, static_cast<double>(static_cast<float>(gains[channel])) / 100.0);
  return H_MSG_OK;
}

}  // namespace

Herror SetColorTemperature(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;
  if (slot->cameraHandle == 0 || IsMonochrome(slot)) return H_MSG_OK;
  CamSdk(CameraSetClrTempMode, slot->cameraHandle, 1);
  CamSdk(CameraSetPresetClrTemp, slot->cameraHandle, Low32(value));
  return H_MSG_OK;
}

Herror GetColorTemperature(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  int preset = 0;
  if (slot->cameraHandle != 0 && !IsMonochrome(slot)) CamSdk(CameraGetPresetClrTemp, slot->cameraHandle, &preset);
  AnswerInt(answer, preset);
  return H_MSG_OK;
}

Herror SetRedGain(FGInstance*, SlotRecord* slot, const Hcpar& value, float fvalue) {
  return SetChannelGain(slot, value, fvalue, kRed);
}
Herror GetRedGain(FGInstance*, SlotRecord* slot, Hcpar& answer) { return GetChannelGain(slot, answer, kRed); }
Herror SetGreenGain(FGInstance*, SlotRecord* slot, const Hcpar& value, float fvalue) {
  return SetChannelGain(slot, value, fvalue, kGreen);
}
Herror GetGreenGain(FGInstance*, SlotRecord* slot, Hcpar& answer) { return GetChannelGain(slot, answer, kGreen); }
Herror SetBlueGain(FGInstance*, SlotRecord* slot, const Hcpar& value, float fvalue) {
  return SetChannelGain(slot, value, fvalue, kBlue);
}
Herror GetBlueGain(FGInstance*, SlotRecord* slot, Hcpar& answer) { return GetChannelGain(slot, answer, kBlue); }

Herror SetSaturation(FGInstance*, SlotRecord* slot, const Hcpar& value, float) {
  if (Herror e = CheckSdkInteger(value); e != H_MSG_OK) return e;
  if (slot->cameraHandle == 0 || IsMonochrome(slot)) return H_MSG_OK;
  CamSdk(CameraSetSaturation, slot->cameraHandle, Low32(value));
  return H_MSG_OK;
}

Herror GetSaturation(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  if (slot->cameraHandle == 0 || IsMonochrome(slot)) {
    AnswerInt(answer, 100);
    return H_MSG_OK;
  }
  int saturation = 0;
  CamSdk(CameraGetSaturation, slot->cameraHandle, &saturation);
  AnswerInt(answer, saturation);
  return H_MSG_OK;
}

// Analog gain: value / step in single precision, truncated. A quotient that does not fit 32 bits
// (a step of 0, say) is refused rather than converted.
Herror SetAnalogGain(FGInstance*, SlotRecord* slot, const Hcpar& value, float fvalue) {
  if (slot->cameraHandle == 0) return H_MSG_OK;
  if (!IsNumber(value)) return H_ERR_FGWPT;
  const float quotient = fvalue / slot->capability.fAnalogGainStep;
  int32_t units = 0;
  if (!TruncToInt32(quotient, &units)) return H_ERR_FGWPV;
  CamSdk(CameraSetAnalogGain, slot->cameraHandle, units);
  return H_MSG_OK;
}

Herror GetAnalogGain(FGInstance*, SlotRecord* slot, Hcpar& answer) {
  if (slot->cameraHandle == 0) {
    AnswerReal(answer, 1.0);
    return H_MSG_OK;
  }
  int units = 0;
  CamSdk(CameraGetAnalogGain, slot->cameraHandle, &units);
  const float gain = static_cast<float>(units) * slot->capability.fAnalogGainStep;
  AnswerReal(answer, static_cast<double>(gain));
  return H_MSG_OK;
}

// "BGR24": 3 channels, BGR output. "Gray": 1 channel, grey output of the instance's bit depth.
Herror SetColorSpace(FGInstance* fginst, SlotRecord* slot, const Hcpar& value, float) {
  if (value.type != STRING_PAR) return H_ERR_FGWPT;
  if (slot->cameraHandle == 0) return H_MSG_OK;
  const int32_t i = FindEnumName(g_ColorSpaceTexts, TextOf(value));
  if (i < 0) return H_ERR_FGWPV;
  const char* name = g_ColorSpaceTexts.names[i];
  if (i == 0) {
    fginst->num_channels = 3;
    CamSdk(CameraSetIspOutFormat, slot->cameraHandle, static_cast<uint32_t>(CAMERA_MEDIA_TYPE_BGR8));
  } else {
    fginst->num_channels = 1;
    CamSdk(CameraSetIspOutFormat, slot->cameraHandle, GreyFormatFor(fginst));
  }
  WriteColorSpace(fginst, name);
  return H_MSG_OK;
}

// From the channel count, camera or not.
Herror GetColorSpace(FGInstance* fginst, SlotRecord*, Hcpar& answer) {
  AnswerText(answer, g_ColorSpaceTexts.names[fginst->num_channels == 1 ? 1 : 0]);
  return H_MSG_OK;
}

// 8, 10, 12, 14 or 16. With a grey camera open the output follows the depth, so that the frames hold
// the 2 bytes per pixel a 16-bit image reads.
Herror SetBitsPerChannel(FGInstance* fginst, SlotRecord* slot, const Hcpar& value, float) {
  if (value.type != LONG_PAR) return H_ERR_FGWPT;
  const int64_t v = value.par.l;
  if (v != 8 && v != 10 && v != 12 && v != 14 && v != 16) return H_ERR_FGWPV;
  fginst->bits_per_channel = static_cast<int32_t>(v);
  if (slot->cameraHandle != 0 && fginst->num_channels == 1) {
    CamSdk(CameraSetIspOutFormat, slot->cameraHandle, GreyFormatFor(fginst));
  }
  return H_MSG_OK;
}
