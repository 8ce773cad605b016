// Frame blocks: what the frame callback hands to a grab through the slot's latestFrame.
//
// One allocation from the SDK's aligned allocator (alignment 16): bytes 0..63 a copy of the frame
// head as the SDK's processing left it, then the processed pixels. The callback records the block's
// pixel capacity in the head copy's reserved bytes (offset 56), which the SDK never reads back, so
// that a grab can check that the frame holds every byte its transfer reads. Whoever holds the
// pointer owns the block and frees it with CameraAlignFree.
#pragma once

#include <cstdint>
#include <cstring>

#include "module/sdk/camera_sdk.h"

constexpr int64_t kFrameBlockHeadBytes = sizeof(CameraFrameHead);
constexpr size_t kFrameBlockCapacityOffset = offsetof(CameraFrameHead, reserved);
constexpr int kFrameBlockAlignment = 16;
static_assert(sizeof(CameraFrameHead::reserved) >= sizeof(int64_t), "room for the block capacity");

inline int64_t FrameBlockCapacity(const uint8_t* block) {
  int64_t capacity = 0;
  std::memcpy(&capacity, block + kFrameBlockCapacityOffset, sizeof(capacity));
  return capacity;
}

inline void SetFrameBlockCapacity(uint8_t* block, int64_t capacity) {
  std::memcpy(block + kFrameBlockCapacityOffset, &capacity, sizeof(capacity));
}

// Owner of a frame block taken from a slot: frees it through the SDK when the owner goes out of
// scope, whichever way the grab returns. Holds nothing in the fetch path.
class TakenFrame {
 public:
  TakenFrame() = default;
  ~TakenFrame() {
    if (block != nullptr) CamSdk(CameraAlignFree, block);
  }
  TakenFrame(const TakenFrame&) = delete;
  TakenFrame& operator=(const TakenFrame&) = delete;

  uint8_t* block = nullptr;
};
