// Synchronous and asynchronous grabs: a frame from the callback's hand-off or fetched from the SDK,
// host images created with "initialise new images" held off, pixels transferred with reversed rows.
#include <cstdint>
#include <cstring>

#include "module/acquisition/acquisition.h"
#include "module/acquisition/frame_block.h"
#include "module/transfer/pixel_transfer.h"
#include "module/win32/win32.h"

namespace {

constexpr int kTriggerContinuous = 0;
constexpr int kTriggerSoftware = 1;
constexpr DWORD kSoftwareTriggerSettleMs = 50;

// Trigger handling of a fetch: an asynchronous grab puts a camera in software-trigger mode back to
// continuous and gives no trigger; a synchronous one switches a continuous camera to software
// trigger (and lets it settle), then clears the SDK's queue and triggers once. Hardware trigger is
// left alone. The modes set here stay in force after the grab.
void PrepareTrigger(CameraHandle hCamera, bool asyncGrab) {
  int mode = kTriggerContinuous;
  CamSdk(CameraGetTriggerMode, hCamera, &mode);
  if (asyncGrab) {
    if (mode == kTriggerSoftware) CamSdk(CameraSetTriggerMode, hCamera, kTriggerContinuous);
    return;
  }
  if (mode == kTriggerContinuous) {
    if (CamSdk(CameraSetTriggerMode, hCamera, kTriggerSoftware) == CAMERA_STATUS_SUCCESS) {
      mode = kTriggerSoftware;
      Sleep(kSoftwareTriggerSettleMs);
    }
  }
  if (mode == kTriggerSoftware) {
    CamSdk(CameraClearBuffer, hCamera);
    CamSdk(CameraSoftTrigger, hCamera);
  }
}

// Whether the processed output of a fetched frame fits the board's buffer: the raw head's width x
// height x bytes per pixel of the output format (3 when the format gives no pixel size). The buffer
// is sized from the maximum size the camera reports, which a camera may exceed; the SDK's
// processing writes the whole frame without knowing the buffer's size, so this is checked first.
bool OutputFits(CameraHandle hCamera, const CameraFrameHead& head, int64_t capacity) {
  if (head.iWidth <= 0 || head.iHeight <= 0) return false;
  uint32_t format = 0;
  CamSdk(CameraGetIspOutFormat, hCamera, &format);
  int64_t bytesPerPixel = (MediaTypeBits(format) + 7) / 8;
  if (bytesPerPixel == 0) bytesPerPixel = 3;
  const int64_t pixels = static_cast<int64_t>(head.iWidth) * head.iHeight;  // below 2^62
  if (pixels > INT64_MAX / bytesPerPixel) return false;
  return pixels * bytesPerPixel <= capacity;
}

}  // namespace

Herror FGGrab(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image) {
  SlotRecord* currInst = SlotOf(fginst);
  if (currInst == nullptr || currInst->cameraHandle < 1) return H_ERR_FGWC;
  const CameraHandle hCamera = currInst->cameraHandle;

  CameraFrameHead head;
  uint8_t* pRGBuffer = nullptr;
  TakenFrame taken;      // frame block owned by this grab, freed on every return
  int64_t capacity = 0;  // pixel bytes the frame's memory holds

  if (currInst->frameCallbackSet != 0) {
    taken.block = currInst->latestFrame.exchange(nullptr, std::memory_order_acq_rel);
    if (taken.block == nullptr) return H_ERR_FGTIMEOUT;
    std::memcpy(&head, taken.block, sizeof(head));
    pRGBuffer = taken.block + kFrameBlockHeadBytes;
    capacity = FrameBlockCapacity(taken.block);
  } else {
    BoardRecord* board = currInst->board;
    if (board == nullptr || board->frameBuffers[0] == nullptr) return H_ERR_FGWC;
    PrepareTrigger(hCamera, fginst->async_grab);
    std::memset(&head, 0, sizeof(head));
    uint8_t* raw = nullptr;
    const uint32_t waitMs = static_cast<uint32_t>(static_cast<uint64_t>(currInst->grabTimeout) & 0xFFFFFFFFu);
    if (CamSdk(CameraGetImageBuffer, hCamera, &head, &raw, waitMs) != CAMERA_STATUS_SUCCESS) return H_ERR_FGTIMEOUT;
    if (!OutputFits(hCamera, head, board->frameBufferBytes)) {
      CamSdk(CameraReleaseImageBuffer, hCamera, raw);
      return H_MSG_FAIL;
    }
    pRGBuffer = board->frameBuffers[0];
    const CameraSdkStatus processed = CamSdk(CameraImageProcess, hCamera, raw, pRGBuffer, &head);
    CamSdk(CameraReleaseImageBuffer, hCamera, raw);
    // A frame the SDK could not process leaves the buffer with an earlier frame's pixels, or none
    // yet: that is no frame.
    if (processed != CAMERA_STATUS_SUCCESS) return H_ERR_FGTIMEOUT;
    capacity = board->frameBufferBytes;
  }

  CamSdk(CameraImageOverlay, hCamera, pRGBuffer, &head);
  fginst->image_width = head.iWidth;
  fginst->image_height = head.iHeight;

  const int32_t bits = fginst->bits_per_channel;
  const int32_t imageCount = fginst->num_channels == 4 ? 3 : fginst->num_channels;
  if (bits <= 16) {
    // Refusals before any image and before variable 64 is touched: colour frames hold 8-bit
    // samples only; a channel count other than grey or colour has no transfer; and no transfer may
    // read more bytes than the frame holds.
    if (imageCount == 3 && bits > 8) return H_MSG_FAIL;
    if (imageCount != 1 && imageCount != 3) return H_MSG_FAIL;
    const int64_t w = head.iWidth > 0 ? head.iWidth : 0;
    const int64_t h = head.iHeight > 0 ? head.iHeight : 0;
    const int64_t bytesPerPixel = imageCount == 3 ? 3 : (bits > 8 ? 2 : 1);
    // Compared as pixels against bytes / bytesPerPixel: w * h stays below 2^62, while three bytes
    // for each of them may not fit 64 bits.
    const int64_t pixels = w * h;
    if (pixels > capacity / bytesPerPixel ||
        (head.uBytes != 0 && pixels > static_cast<int64_t>(head.uBytes) / bytesPerPixel)) {
      return H_MSG_FAIL;
    }
  }

  int32_t save = 0;
  // A checked call traces its source text as written, and the host expects these texts exactly.
  // clang-format off
  Herror err = HCkCall(HAccessGlVar(proc_id,64,1,&save,(double)0,(char *)0,(Hkey)0,0));
  if (err > H_MSG_OK) return err;
  err = HCkCall(HAccessGlVar(proc_id,64,0,0,(double)0,(char *)0,(Hkey)0,0));
  // clang-format on
  if (err > H_MSG_OK) return err;

  if (fginst->num_channels == 4) {
    fginst->num_channels = 3;
    *num_image = 3;
  } else {
    *num_image = fginst->num_channels;
  }

  Herror created = H_MSG_OK;
  if (bits <= 16) {
    const int32_t kind = bits <= 8 ? BYTE_IMAGE : UINT2_IMAGE;
    for (int32_t i = 0; i < *num_image; ++i) {
      created = HNewImage(proc_id, &image[i], kind, fginst->image_width, fginst->image_height);
      if (created != H_MSG_OK) break;
    }
  } else {
    created = H_MSG_FAIL;  // more than 16 bits per channel: no host pixel type
  }

  // A checked call traces its source text as written, and the host expects these texts exactly.
  // clang-format off
  err = HCkCall(HAccessGlVar(proc_id,64,0,0,(double)save,(char *)0,(Hkey)0,0));
  // clang-format on
  if (err > H_MSG_OK) return err;
  if (created != H_MSG_OK) return created;

  if (*num_image == 1 && bits <= 8) {
    uint8_t* const planes[3] = {image[0].pixel.b, nullptr, nullptr};
    TransferToHost(HostTransfer::Grey8, pRGBuffer, fginst->image_width, fginst->image_height, planes, 0);
  } else if (*num_image == 1) {
    uint8_t* const planes[3] = {image[0].pixel.b, nullptr, nullptr};
    TransferToHost(HostTransfer::Copy16, pRGBuffer, fginst->image_width, fginst->image_height, planes, 0);
    image[0].pixel.u.num_bits = 16;
  } else {
    // A checked call traces its source text as written, and the host expects these texts exactly.
    // clang-format off
    err = HCkCall(ExtractChannelsFromRGB24 (fginst, pRGBuffer, image[0].pixel.b, image[1].pixel.b, image[2].pixel.b));
    // clang-format on
    if (err > H_MSG_OK) return err;
  }

  fginst->async_grab = false;
  return H_MSG_OK;
}

Herror ExtractChannelsFromRGB24(FGInstance* fginst, const uint8_t* pRGBuffer, uint8_t* plane0, uint8_t* plane1,
                                uint8_t* plane2) {
  const int32_t w = fginst->image_width;
  const int32_t h = fginst->image_height;
  if (w <= 0 || h <= 0) return H_MSG_OK;
  uint8_t* const planes[3] = {plane0, plane1, plane2};
  TransferToHost(HostTransfer::SplitBGR24, pRGBuffer, w, h, planes, static_cast<int64_t>(HGVGet_CPUCache(1)));
  return H_MSG_OK;
}

Herror FGGrabStart(Hproc_handle, FGInstance* fginst, double) {
  SlotRecord* currInst = SlotOf(fginst);
  if (currInst == nullptr) return H_ERR_FGWC;
  if (!currInst->grabStarted && currInst->board != nullptr && currInst->board->openCount > 1) {
    // A checked call traces its source text as written, and the host expects these texts exactly.
    // clang-format off
    const Herror err = HCkCall(SetInstParam(fginst));
    // clang-format on
    if (err > H_MSG_OK) return err;
  }
  currInst->grabStarted = true;
  return H_MSG_OK;
}

Herror FGGrabAsync(Hproc_handle proc_id, FGInstance* fginst, double, Himage* image, int32_t* num_image) {
  fginst->async_grab = true;
  SlotRecord* currInst = SlotOf(fginst);
  if (currInst == nullptr || !currInst->grabStarted) return H_ERR_FGASYNC;
  // A checked call traces its source text as written, and the host expects these texts exactly.
  // clang-format off
  const Herror err = HCkCall(FGGrab(proc_id, fginst, image, num_image));
  // clang-format on
  return err <= H_MSG_OK ? static_cast<Herror>(H_MSG_OK) : err;
}

Herror FGGrabData(Hproc_handle, FGInstance* fginst, Himage*, int32_t*, void**, int32_t*, Hcpar**, int32_t*) {
  fginst->async_grab = false;
  return H_ERR_FGGDNS;
}

Herror FGGrabDataAsync(Hproc_handle, FGInstance* fginst, double, Himage*, int32_t*, void**, int32_t*, Hcpar**,
                       int32_t*) {
  fginst->async_grab = true;
  return H_ERR_FGGDNS;
}
