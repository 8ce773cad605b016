// Frame callbacks: registration of the application's "transfer_end" routine, and FrameCallback, which
// the SDK runs on its own thread for every frame while a routine is registered.
#include <climits>
#include <cstring>

#include "module/acquisition/acquisition.h"
#include "module/acquisition/frame_block.h"

namespace {

bool IsTransferEnd(const char* type) { return type != nullptr && EqualsNoCase(type, "transfer_end"); }

// The widest output the module selects: BGR24.
constexpr int64_t kWidestBytesPerPixel = 3;

// Pixel bytes of a frame block: room for the frame in the widest output, or -1 when that is no valid
// allocation size (the frame is dropped then). The block is not sized from the output format: the
// host's thread may change it between a read here and the processing, which then writes the new
// format.
int64_t BlockPixelBytes(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
  if (pixels > (INT_MAX - kFrameBlockHeadBytes) / kWidestBytesPerPixel) return -1;
  return pixels * kWidestBytesPerPixel;
}

void FrameCallback(CameraHandle hCamera, uint8_t* pFrameBuffer, CameraFrameHead* pFrameHead, void* pContext);

}  // namespace

Herror FGSetCallback(Hproc_handle, FGInstance* fginst, const char* type, FGCallback callback, void* user_context) {
  if (!IsTransferEnd(type)) return H_ERR_FGWPV;
  SlotRecord* currInst = fginst != nullptr ? SlotOf(fginst) : nullptr;
  if (currInst == nullptr) return H_MSG_FAIL;  // an instance the open request never tied to a slot
  if (callback != nullptr) {
    currInst->transferEndCallback.store(callback);
    currInst->transferEndContext.store(user_context);
    if (currInst->frameCallbackSet != 0) return H_MSG_OK;  // the SDK registration stays; new routine next frame
    currInst->frameCallbackSet = 1;
    CamSdk(CameraSetCallbackFunction, currInst->cameraHandle, FrameCallback, fginst, nullptr);
    return H_MSG_OK;
  }
  if (currInst->frameCallbackSet != 0) {
    // Once the SDK has withdrawn the callback no delivery runs any more, so the waiting block is ours.
    CamSdk(CameraSetCallbackFunction, currInst->cameraHandle, nullptr, nullptr, nullptr);
    currInst->frameCallbackSet = 0;
    uint8_t* waiting = currInst->latestFrame.exchange(nullptr, std::memory_order_acq_rel);
    if (waiting != nullptr) CamSdk(CameraAlignFree, waiting);
  }
  currInst->transferEndCallback.store(nullptr);
  currInst->transferEndContext.store(nullptr);
  return H_MSG_OK;
}

Herror FGGetCallback(Hproc_handle, FGInstance* fginst, const char* type, FGCallback* callback, void** user_context) {
  if (!IsTransferEnd(type)) return H_ERR_FGWPV;
  SlotRecord* currInst = fginst != nullptr ? SlotOf(fginst) : nullptr;
  if (currInst == nullptr || callback == nullptr || user_context == nullptr) return H_MSG_FAIL;
  *callback = currInst->transferEndCallback.load();
  *user_context = currInst->transferEndContext.load();
  return H_MSG_OK;
}

namespace {

// Runs on the SDK's thread. Processes the frame into a new block, publishes it as the slot's latest
// frame (freeing one that no grab took) and calls the application's routine.
void FrameCallback(CameraHandle hCamera, uint8_t* pFrameBuffer, CameraFrameHead* pFrameHead, void* pContext) {
  FGInstance* fginst = static_cast<FGInstance*>(pContext);
  SlotRecord* currInst = SlotOf(fginst);

  const int64_t pixelBytes = BlockPixelBytes(pFrameHead->iWidth, pFrameHead->iHeight);
  if (pixelBytes < 0) return;
  uint8_t* block = CamSdk(CameraAlignMalloc, static_cast<int>(pixelBytes + kFrameBlockHeadBytes), kFrameBlockAlignment);
  if (block == nullptr) return;

  std::memcpy(block, pFrameHead, kFrameBlockHeadBytes);
  if (CamSdk(CameraImageProcess, hCamera, pFrameBuffer, block + kFrameBlockHeadBytes,
             reinterpret_cast<CameraFrameHead*>(block)) != CAMERA_STATUS_SUCCESS) {
    // Unprocessed, the block holds no pixels of this frame: the frame is dropped like one without
    // memory.
    CamSdk(CameraAlignFree, block);
    return;
  }
  SetFrameBlockCapacity(block, pixelBytes);

  uint8_t* older = currInst->latestFrame.exchange(block, std::memory_order_acq_rel);
  if (older != nullptr) CamSdk(CameraAlignFree, older);

  FGCallback routine = currInst->transferEndCallback.load();
  if (routine != nullptr) {
    routine(&fginst->fgclass->instance[currInst->slotIndex], nullptr, currInst->transferEndContext.load());
  }
}

}  // namespace
