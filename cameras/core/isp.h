// Image processing of raw frames into the output formats of CameraImageProcess: demosaic of the four
// Bayer orders, binning, channel gains, saturation, tone curve, mirror and rotation.
#pragma once

#include <cstdint>

namespace camsdk {

constexpr uint32_t kOutGrey8 = 0x1080001;
constexpr uint32_t kOutBgr24 = 0x2180015;
constexpr uint32_t kOutGrey16 = 0x1100007;
inline bool IsOutputFormat(uint32_t f) { return f == kOutGrey8 || f == kOutBgr24 || f == kOutGrey16; }

// Colour of the first two pixels of the first two rows of a Bayer mosaic.
enum class BayerOrder { kGR, kRG, kGB, kBG };

// Full-colour pixels: three 8-bit samples per pixel, red first or blue first.
enum class FullColour { kNone, kRgb, kBgr };

// How raw samples are laid out: `bits` significant bits per sample (1 byte each for 8 bits, else 2
// bytes little-endian), monochrome or a Bayer mosaic of the given order; or, with `colour` set, three
// 8-bit samples per pixel in that order (then bits is 8 and mono and order do not apply).
struct RawLayout {
  int bits = 8;  // 8, 10, 12 or 16
  bool mono = true;
  BayerOrder order = BayerOrder::kGR;
  FullColour colour = FullColour::kNone;
};

// What the processing applies, as the camera holds it.
struct IspSettings {
  uint32_t outFormat = kOutGrey8;
  bool mirrorH = false;
  bool mirrorV = false;
  int rotate = 0;           // 0 none, 1 90 degrees clockwise, 2 180, 3 270
  bool monochrome = false;  // colour sensors: grey in every channel
  bool inverse = false;
  int gainR = 100;  // channel gains in hundredths (colour sensors)
  int gainG = 100;
  int gainB = 100;
  int saturation = 100;  // 0 grey .. 100 unchanged .. 200
  int gamma = 100;       // 100 = linear
  int contrast = 100;    // 100 = unchanged
  int binMode = 0;       // 0 none, 1 sum, 2 average
  int binFactor = 1;     // pixels per side of a bin
  int workers = 0;       // bands processed in parallel for large frames; 0: chosen by frame size
};

// A raw frame, row after row, top row first.
struct RawFrame {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  RawLayout layout;
};

struct IspOutput {
  int width = 0;
  int height = 0;
  int64_t bytes = 0;
};

inline int RawBytesPerSample(int bits) { return bits > 8 ? 2 : 1; }
// Bytes of one raw pixel of a layout.
inline int RawBytesPerPixel(const RawLayout& layout) {
  return layout.colour != FullColour::kNone ? 3 : RawBytesPerSample(layout.bits);
}

// Size of what the processing writes; false when the settings cannot apply (unknown format, bad factor).
bool IspOutputSize(const RawFrame& raw, const IspSettings& s, IspOutput* out);
// Processes the raw frame into out (capacity bytes), bottom-up: the first row of out is the bottom
// row of the picture (mirror and rotation are those of the upright picture). Returns false, writing
// nothing, when the output does not fit or the settings cannot apply.
//
// Demosaic by 2x2 cell: every pixel of a cell takes the cell's red and blue samples, and its own
// green sample or, at a red or blue site, the rounded mean of the cell's two greens. Full-colour
// pixels keep their own three samples; into grey they give the luminance the colour path uses,
// (77 R + 150 G + 29 B + 128) >> 8 of the samples after the channel gains.
bool ProcessFrame(const RawFrame& frame, const IspSettings& s, uint8_t* out, int64_t capacity, IspOutput* result);

}  // namespace camsdk
