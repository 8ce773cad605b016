// Opening a camera: selection by device text, initialisation, the checks of the open parameters,
// the output format, the board and its frame buffer, the image geometry and the slot's defaults.
#include <climits>
#include <cstdio>
#include <cstring>

#include "module/interface/board.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/sdk/sdk_loader.h"
#include "module/win32/win32.h"

namespace {

constexpr int32_t kTagBoard = -112;  // allocation tag of the board
constexpr int kFrameBufferAlignment = 16;
constexpr int64_t kFrameBufferSlack = 1024;  // bytes beyond the largest frame
constexpr int64_t kFrameBufferChannels = 3;  // the widest output: BGR24 (16-bit grey needs 2)

// Shows one of the open refusals' messages in the module's language: no owner window, empty title,
// OK button only. The Chinese texts go out as their code-page bytes.
void ShowOpenMessage(MessageId id) {
  SetMessageBoxCodePage(giLanguage == 1 ? 936u : (giLanguage == 2 ? 950u : 0u));
  MessageBoxA(nullptr, Message(id), "", MB_OK);
}

// True when the bounded model text contains "UB" (case-sensitive).
bool ModelHasUB(const CameraDeviceInfo& info) {
  char model[sizeof(info.acProductName) + 1];
  CopySdkText(model, sizeof(model), info.acProductName, sizeof(info.acProductName));
  return std::strstr(model, "UB") != nullptr;
}

// True when a media type of the camera fits the requested bits per channel, or is a 24-bit colour type.
bool MediaTypeFits(const CameraCapability& cap, int32_t bits) {
  if (cap.pMediaTypeDesc == nullptr) return false;
  for (int32_t i = 0; i < cap.iMediaTypeDesc; ++i) {
    const uint32_t code = cap.pMediaTypeDesc[i].iMediaType;
    if (MediaTypeBits(code) == bits || code == CAMERA_MEDIA_TYPE_BGR8 || code == CAMERA_MEDIA_TYPE_RGB8) return true;
  }
  return false;
}

// Bytes of one frame buffer: maximum width x maximum height x 3 + 1024, or -1 when the figure is
// negative or beyond what the SDK's allocator takes.
int64_t FrameBufferBytes(int32_t maxWidth, int32_t maxHeight) {
  if (maxWidth < 0 || maxHeight < 0) return -1;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(maxWidth), static_cast<int64_t>(maxHeight), &bytes) ||
      __builtin_mul_overflow(bytes, kFrameBufferChannels, &bytes) ||
      __builtin_add_overflow(bytes, kFrameBufferSlack, &bytes) || bytes > INT_MAX) {
    return -1;
  }
  return bytes;
}

// True when the generic values are the single "no value" -1 (integer or real).
bool GenericIsNone(const Hcpar* generic, int32_t count) {
  if (count != 1 || generic == nullptr) return false;
  int64_t asInteger = 0;
  double asReal = 0.0;
  std::memcpy(&asInteger, &generic[0].par, sizeof(asInteger));
  std::memcpy(&asReal, &generic[0].par, sizeof(asReal));
  return asInteger == -1 || asReal == -1.0;
}

// Releases what a refused open acquired: the board's frame buffers, a board this open allocated, and
// the camera. Returns code unchanged.
Herror ReleaseInst(Hproc_handle proc_id, SlotRecord* slot, bool boardIsNew, Herror code) {
  BoardRecord* board = slot->board;
  if (board != nullptr) {
    FreeFrameBuffers(slot);
    if (boardIsNew) {
      // The release's result is not examined: the open is already refused.
      if (HTraceMemory) {
        HXFreeMemCheck(proc_id, board, QM_MODULE_NAME, __LINE__);
      } else {
        HXFree(proc_id, board);
      }
    }
  }
  slot->board = nullptr;
  if (slot->cameraHandle != 0) {
    CamSdk(CameraUnInit, slot->cameraHandle);
    slot->cameraHandle = 0;
  }
  return code;
}

// ---- The steps of an open, in their order -------------------------------------------------------
// Each step that can refuse returns H_MSG_OK or the refusal's code; FGOpen releases what the open
// acquired (ReleaseInst) on every refusal after the camera was initialised.

// What an open starts from: no asynchronous grab pending, one frame buffer, the default timeout, and
// no resolution, identity or capability of a camera that used the slot before. (The capability read's
// result is not examined: a failed read must leave no figures, nor the media-type table pointer, of an
// earlier camera, so that the open refuses instead.)
void ResetForOpen(FGInstance* fginst, SlotRecord* currInst) {
  fginst->async_grab = false;
  currInst->bufferCount = 1;
  currInst->grabTimeout = 1000;
  std::memset(&currInst->resolution, 0, sizeof(currInst->resolution));
  std::memset(&currInst->deviceInfo, 0, sizeof(currInst->deviceInfo));
  std::memset(&currInst->capability, 0, sizeof(currInst->capability));
}

// Enumerates the cameras into g_CameraList, selects the one the device text names ("default": the
// first, whose name then replaces the text) and initialises it. device receives the selected
// camera's device text. 5302 when no camera is found, none has the name or the initialisation fails.
Herror SelectCamera(FGInstance* fginst, SlotRecord* currInst, char (&device)[FG_TEXT_LEN]) {
  giCameraCounts = kMaxCameras;
  if (CamSdk(CameraEnumerateDevice, g_CameraList, &giCameraCounts) != CAMERA_STATUS_SUCCESS || giCameraCounts <= 0) {
    return H_ERR_FGNV;
  }
  // Never more entries than the list holds, whatever count the SDK reports.
  const int32_t cameras = giCameraCounts < kMaxCameras ? giCameraCounts : kMaxCameras;
  currInst->grabStarted = false;

  // The host's texts are read within their fields.
  std::snprintf(device, sizeof(device), "%.*s", FG_TEXT_LEN - 1, fginst->device);
  char name[kDeviceNameSize];
  int32_t chosen = -1;
  if (EqualsNoCase(device, "default")) {
    chosen = 0;
    BuildDeviceName(g_CameraList[0], name, sizeof(name));
    std::snprintf(fginst->device, sizeof(fginst->device), "%s", name);
    std::snprintf(device, sizeof(device), "%s", name);
  } else {
    for (int32_t i = 0; i < cameras; ++i) {
      BuildDeviceName(g_CameraList[i], name, sizeof(name));
      if (EqualsNoCase(device, name)) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0) return H_ERR_FGNV;
  }

  currInst->cameraHandle = 0;
  if (CamSdk(CameraInit, &g_CameraList[chosen], -1, -1, &currInst->cameraHandle) != CAMERA_STATUS_SUCCESS) {
    currInst->cameraHandle = 0;
    return H_ERR_FGNV;
  }
  return H_MSG_OK;
}

// Reads the camera's capability, resolution and identity into the slot (results not examined).
void ReadCameraRecords(SlotRecord* currInst) {
  const CameraHandle hCamera = currInst->cameraHandle;
  CamSdk(CameraGetCapability, hCamera, &currInst->capability);
  CamSdk(CameraGetImageResolution, hCamera, &currInst->resolution);
  CamSdk(CameraGetEnumInfo, hCamera, &currInst->deviceInfo);
  CopySdkText(currInst->serialNumber, sizeof(currInst->serialNumber), currInst->deviceInfo.acSn,
              sizeof(currInst->deviceInfo.acSn));
}

// The open parameters against what the camera can do, in this order: port and line in, a media type
// for the bits per channel, the colour space (which fixes the instance's channel count and the SDK's
// output format), external trigger. The bits and trigger refusals show their message.
Herror CheckOpenParameters(FGInstance* fginst, SlotRecord* currInst) {
  const CameraCapability& cap = currInst->capability;
  if (fginst->port < 0 || fginst->port > 3 || fginst->line_in != 0) return H_ERR_FGWPV;

  const int32_t bits = fginst->bits_per_channel;
  if (!MediaTypeFits(cap, bits)) {
    ShowOpenMessage(MsgBitsPerChannel);
    return H_ERR_FGWPV;
  }

  char colorSpace[FG_TEXT_LEN];
  std::snprintf(colorSpace, sizeof(colorSpace), "%.*s", FG_TEXT_LEN - 1, fginst->color_space);
  int32_t channels = 0;
  uint32_t outFormat = 0;
  if (EqualsNoCase(colorSpace, "Gray") || EqualsNoCase(colorSpace, "RAW")) {
    if (bits != 8 && bits != 10 && bits != 12) {
      ShowOpenMessage(MsgBitsPerChannel);
      return H_ERR_FGWPV;
    }
    channels = 1;
    // Deeper grey is delivered as 16-bit samples, so frames carry every significant bit.
    outFormat = bits == 8 ? CAMERA_MEDIA_TYPE_MONO8 : CAMERA_MEDIA_TYPE_MONO16;
  } else if (EqualsNoCase(colorSpace, "BGR24")) {
    if (bits != 8) {
      ShowOpenMessage(MsgBitsPerChannel);
      return H_ERR_FGWPV;
    }
    channels = 3;
    outFormat = CAMERA_MEDIA_TYPE_BGR8;
  } else {
    return H_ERR_FGWPV;
  }
  fginst->num_channels = channels;
  CamSdk(CameraSetIspOutFormat, currInst->cameraHandle, outFormat);

  if (fginst->external_trigger && cap.iTriggerDesc <= 2) {
    ShowOpenMessage(MsgNoExternalTrigger);
    return H_ERR_FGWPV;
  }
  return H_MSG_OK;
}

// Busy test: 5319 when another slot has a board opened with the same device text.
Herror CheckNotBusy(const SlotRecord* currInst, const char* device) {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    const SlotRecord& other = g_SlotTable[i];
    if (i != currInst->slotIndex && other.board != nullptr && EqualsNoCase(other.board->deviceName, device)) {
      return H_ERR_FGDV;
    }
  }
  return H_MSG_OK;
}

// A slot without a board gets a new, zero-filled one named by the device text (checked call); its
// refusal is the checked call's result. boardIsNew tells whether this open allocated the board.
Herror AllocateBoard(Hproc_handle proc_id, SlotRecord* currInst, const char* device, bool* boardIsNew) {
  *boardIsNew = false;
  if (currInst->board != nullptr) return H_MSG_OK;
  void* mem = nullptr;
  const Herror err = QM_HOST_ALLOC(proc_id, sizeof(BoardRecord), kTagBoard, &mem);
  if (err > H_MSG_OK || mem == nullptr) return err > H_MSG_OK ? err : static_cast<Herror>(H_ERR_NOMEM);
  std::memset(mem, 0, sizeof(BoardRecord));
  currInst->board = static_cast<BoardRecord*>(mem);
  std::snprintf(currInst->board->deviceName, sizeof(currInst->board->deviceName), "%s", device);
  *boardIsNew = true;
  return H_MSG_OK;
}

// Generic values: all texts, or the single "no value" -1; otherwise 5325 (with the host's low-error
// message when it prints them).
Herror CheckGenericValues(const FGInstance* fginst) {
  const int32_t numGeneric = fginst->generic != nullptr ? fginst->num_generic : 0;
  if (GenericIsNone(fginst->generic, numGeneric)) return H_MSG_OK;
  for (int32_t i = 0; i < numGeneric; ++i) {
    if (fginst->generic[i].type != STRING_PAR) {
      if (HDoLowError != 0) IOPrintErrorMessage("Generic parameter accepts only string values!");
      return H_ERR_FGWPT;
    }
  }
  return H_MSG_OK;
}

// The instance's full size from the sensor, and its image window: a width or height of 0 is the
// sensor's less twice the start position. 5308 when the window does not fit the sensor.
Herror SetImageGeometry(FGInstance* fginst, const CameraCapability& cap) {
  // In 64-bit arithmetic, so that no host value can overflow the checks.
  const int32_t maxWidth = cap.iWidthMax;
  const int32_t maxHeight = cap.iHeightMax;
  fginst->horizontal_resolution = maxWidth;
  fginst->width_max = maxWidth;
  fginst->vertical_resolution = maxHeight;
  fginst->height_max = maxHeight;
  fginst->timestamp = 0;
  int64_t width = fginst->image_width;
  int64_t height = fginst->image_height;
  if (width == 0) width = static_cast<int64_t>(maxWidth) - 2 * static_cast<int64_t>(fginst->start_col);
  if (height == 0) height = static_cast<int64_t>(maxHeight) - 2 * static_cast<int64_t>(fginst->start_row);
  // A size filled in from a far-off start position may not even be a 32-bit value, and one filled in
  // from a start past the middle is empty or negative: such windows do not fit either, nor does one
  // that starts before the sensor (the camera would grab its whole sensor instead).
  if (fginst->start_col + width > maxWidth || fginst->start_row + height > maxHeight || width <= 0 ||
      width > INT32_MAX || height <= 0 || height > INT32_MAX || fginst->start_col < 0 || fginst->start_row < 0) {
    return H_ERR_FGWR;
  }
  fginst->image_width = static_cast<int32_t>(width);
  fginst->image_height = static_cast<int32_t>(height);
  return H_MSG_OK;
}

// The board's frame buffers, freed and taken anew from the SDK's aligned allocator at the size of
// the largest frame; 6001 when one cannot be had.
Herror AllocateFrameBuffers(SlotRecord* currInst) {
  BoardRecord* board = currInst->board;
  const CameraCapability& cap = currInst->capability;
  const int64_t bufferBytes = FrameBufferBytes(cap.iWidthMax, cap.iHeightMax);
  FreeFrameBuffers(currInst);
  const int32_t bufferCount = currInst->bufferCount < kMaxFrameBuffers ? currInst->bufferCount : kMaxFrameBuffers;
  for (int32_t i = 0; i < bufferCount; ++i) {
    if (bufferBytes < 0) return H_ERR_NOMEM;
    board->frameBuffers[i] = CamSdk(CameraAlignMalloc, static_cast<int>(bufferBytes), kFrameBufferAlignment);
    if (board->frameBuffers[i] == nullptr) return H_ERR_NOMEM;
  }
  board->frameBufferBytes = bufferBytes;
  return H_MSG_OK;
}

// Starts the camera streaming. Cameras with "UB" in their model text stream in software-trigger mode
// rather than continuously.
void StartStreaming(const SlotRecord* currInst) {
  const CameraHandle hCamera = currInst->cameraHandle;
  int triggerMode = 0;
  CamSdk(CameraGetTriggerMode, hCamera, &triggerMode);
  if (triggerMode == 0 && ModelHasUB(currInst->deviceInfo)) CamSdk(CameraSetTriggerMode, hCamera, 1);
  CamSdk(CameraPlay, hCamera);
}

// The slot's I/O roles, PWM values and callback state as an open leaves them, and no waiting frame.
void SetSlotDefaults(SlotRecord* currInst) {
  std::snprintf(currInst->ioModeNames[0], kIoModeNameSize, "%s", "TriggerInput");
  std::snprintf(currInst->ioModeNames[1], kIoModeNameSize, "%s", "StrobeOutput");
  std::snprintf(currInst->ioModeNames[2], kIoModeNameSize, "%s", "GPOutput");
  currInst->pwmCycle[0] = 1000;
  currInst->pwmCycle[1] = 1000;
  currInst->pwmDuty[0] = 50;
  currInst->pwmDuty[1] = 50;
  currInst->frameCallbackSet = 0;
  // The frame callback is not registered, so nothing else can touch the slot's frame block now.
  uint8_t* stale = currInst->latestFrame.exchange(nullptr);
  if (stale != nullptr) CamSdk(CameraAlignFree, stale);
}

}  // namespace

Herror FGOpen(Hproc_handle proc_id, FGInstance* fginst) {
  if (fginst == nullptr || SlotOf(fginst) == nullptr) return H_MSG_FAIL;
  SlotRecord* currInst = SlotOf(fginst);

  ResetForOpen(fginst, currInst);
  char device[FG_TEXT_LEN];
  Herror err = SelectCamera(fginst, currInst, device);
  if (err != H_MSG_OK) return err;  // no camera initialised: nothing to release
  ReadCameraRecords(currInst);

  err = CheckOpenParameters(fginst, currInst);
  if (err == H_MSG_OK) err = CheckNotBusy(currInst, device);
  if (err != H_MSG_OK) return ReleaseInst(proc_id, currInst, false, err);

  bool boardIsNew = false;
  err = AllocateBoard(proc_id, currInst, device, &boardIsNew);
  if (err != H_MSG_OK) return ReleaseInst(proc_id, currInst, false, err);
  err = CheckGenericValues(fginst);
  if (err == H_MSG_OK) err = SetImageGeometry(fginst, currInst->capability);
  if (err == H_MSG_OK) err = AllocateFrameBuffers(currInst);
  if (err != H_MSG_OK) return ReleaseInst(proc_id, currInst, boardIsNew, err);

  ++giOpenCount;
  ++currInst->board->openCount;
  StartStreaming(currInst);
  SetSlotDefaults(currInst);
  return H_MSG_OK;
}
