// The pixel-transfer part of the module: the one entry through which a grab moves a processed frame
// into its host images.
//
// Every transfer reverses the row order (source row r lands in destination row height - 1 - r) and
// writes exactly what a byte-by-byte loop would write; the vector paths, the worker threads and the
// streaming stores behind it only change the speed.
#pragma once

#include <cstdint>

// What a frame becomes in the host's images.
enum class HostTransfer : int {
  Grey8,       // one 8-bit image; every 255 written as 254
  Copy16,      // one 16-bit image, the samples as they are
  SplitBGR24,  // three 8-bit images from BGR24 pixels: planes[0] red, planes[1] green, planes[2] blue
};

// Moves width x height pixels of src (rows top-down, no padding) into the host planes (one for the
// grey kinds, three for the split), reversed rows. level1KiB is the host's figure for the level-1
// data cache in KiB (the split cuts its work to it; 0 or less counts as 8). Nothing happens for a
// width or height below 1. The caller has checked that src holds the frame and each plane its image.
void TransferToHost(HostTransfer kind, const uint8_t* src, int32_t width, int32_t height, uint8_t* const planes[3],
                    int64_t level1KiB);
