// Inside the interface part: the board's frame-buffer table, as the open and the close free it.
#pragma once

#include "module/interface/hAcqQuelmar.h"

// Frees the slot's frame buffers (the first bufferCount entries of its board's table, at most the
// table's size) through the SDK and clears their entries. Nothing without a board.
inline void FreeFrameBuffers(SlotRecord* slot) {
  BoardRecord* board = slot->board;
  if (board == nullptr) return;
  const int32_t count = slot->bufferCount < kMaxFrameBuffers ? slot->bufferCount : kMaxFrameBuffers;
  for (int32_t i = 0; i < count; ++i) {
    if (board->frameBuffers[i] != nullptr) {
      CamSdk(CameraAlignFree, board->frameBuffers[i]);
      board->frameBuffers[i] = nullptr;
    }
  }
}
