// Closing an instance: ends the camera, frees its frame memory and gives its board back (or keeps a
// shared board for the slots that still use it).
#include "module/interface/board.h"
#include "module/interface/hAcqQuelmar.h"

Herror FGClose(Hproc_handle proc_id, FGInstance* fginst) {
  SlotRecord* currInst = fginst != nullptr ? SlotOf(fginst) : nullptr;
  // An instance whose open never succeeded has nothing to close.
  if (currInst == nullptr || currInst->board == nullptr) return H_MSG_OK;
  BoardRecord* board = currInst->board;

  currInst->grabStarted = false;
  // The camera ends first: once it is uninitialised the SDK makes no more frame callbacks, so the
  // memory they use can be freed without racing them.
  if (currInst->cameraHandle != 0) {
    CamSdk(CameraUnInit, currInst->cameraHandle);
    currInst->cameraHandle = 0;
  }
  FreeFrameBuffers(currInst);
  uint8_t* frame = currInst->latestFrame.exchange(nullptr);
  if (frame != nullptr) CamSdk(CameraAlignFree, frame);

  if (board->openCount > 1) {
    // Shared board: keep it for the other slots; when one user remains, let it re-apply its settings.
    --board->openCount;
    if (board->openCount == 1 && fginst->fgclass != nullptr) {
      for (int32_t i = 0; i < kSlotCount; ++i) {
        if (i != currInst->slotIndex && g_SlotTable[i].board == board) {
          // A checked call traces its source text as written, and the host expects these texts exactly.
          // clang-format off
          const Herror err = HCkCall(SetInstParam(fginst->fgclass->instance[i]));
          // clang-format on
          if (err > H_MSG_OK) return err;
          break;
        }
      }
    }
  } else {
    // clang-format off
    const Herror err = HTraceMemory ? HCkCall(HXFreeMemCheck(proc_id, board, QM_MODULE_NAME, __LINE__))
                                    : HCkCall(HXFree(proc_id, board));
    // clang-format on
    if (err > H_MSG_OK) return err;
  }
  --giOpenCount;
  currInst->board = nullptr;
  return H_MSG_OK;
}
