// Raw sensor frames: the deterministic test pattern with the frame number drawn in it, or replayed images.
#pragma once

#include <cstdint>

#include "cameras/simulator/sim_replay.h"

namespace qmsim {

// The sensor a frame is read from.
struct SensorInfo {
  int width = 0;
  int height = 0;
  bool mono = true;
  int bits = 8;
  const ReplaySet* replay = nullptr;  // replayed images instead of the pattern, or null
  bool chart = false;                 // the test chart instead of the moving ramp
};

// What the camera held when it took the frame.
struct CaptureInfo {
  uint32_t frameId = 0;
  double exposureUs = 10000.0;
  double realGain = 1.0;  // analog gain times the gain step
  int offsetX = 0;        // region on the sensor
  int offsetY = 0;
  int width = 0;
  int height = 0;
};

// Pattern geometry: the frame number is drawn, white on black, in a box whose top-left corner is
// kDigitMargin pixels right of and below the region's corner. The digits are 5x7 font units, 6 units
// apart, with one unit of box around them; a font unit is DigitScale(region height) pixels, so the
// digits are about a twelfth of the region's height, never less than kDigitMinScale pixels per unit.
constexpr int kDigitMargin = 8;
constexpr int kDigitMinScale = 2;
constexpr int kDigitGlyphUnits = 7;  // glyph height in font units
inline int DigitScale(int regionHeight) {
  const int s = regionHeight / (12 * kDigitGlyphUnits);
  return s < kDigitMinScale ? kDigitMinScale : s;
}
// Size of the frame-number box of a number with `digits` digits at a scale, in pixels.
inline int DigitBoxWidth(int digits, int scale) { return (6 * digits + 1) * scale; }
inline int DigitBoxHeight(int scale) { return (kDigitGlyphUnits + 2) * scale; }
// Reference exposure: at kReferenceExposureUs and real gain 1 the pattern is unscaled.
constexpr double kReferenceExposureUs = 10000.0;

inline int RawBytesPerSample(int bits) { return bits > 8 ? 2 : 1; }
// Media type of raw frames: grey for monochrome sensors, Bayer GR for colour ones.
uint32_t RawMediaType(bool mono, int bits);

// Colour of a Bayer site at sensor position (x, y): 0 green, 1 red, 2 blue (pattern G R / B G).
inline int BayerChannel(int x, int y) { return (y & 1) == 0 ? ((x & 1) ? 1 : 0) : ((x & 1) ? 0 : 2); }
// Pattern level 0..255 at sensor position (x, y) of frame n for channel c (0 green and monochrome,
// 1 red, 2 blue): a diagonal ramp that moves 4 levels per frame, red and blue shifted by 85 and 170.
inline int PatternLevel(int x, int y, uint32_t n, int c) {
  return static_cast<int>(
      (static_cast<uint32_t>(x) + 2u * static_cast<uint32_t>(y) + 4u * n + 85u * static_cast<uint32_t>(c)) & 255u);
}
// Raw value of a pattern level: min(2^bits - 1, round(level * 2^(bits-8) * exposure / reference * realGain)).
int PatternRaw(int level, int bits, double exposureUs, double realGain);
// Whether region position (rx, ry) lies in the frame-number box drawn at `scale`, and if so whether it
// is a digit stroke.
bool InDigitBox(uint32_t frameId, int scale, int rx, int ry, bool* stroke);

// The test chart, in region coordinates (W x H, unit u = 2 * max(1, H / 168) pixels, every edge on
// an even position so that Bayer cells hold one colour): the upper half holds eight colour bars
// W Y C G M R B K (white, yellow, cyan, green, magenta, red, blue, black), each labelled with its
// letter; the next quarter a grey ramp from black on the left to white on the right; the last
// quarter is black with the frame number in the middle; the corners hold the markers TL, TR, BL
// and BR. Levels go through PatternRaw like the ramp's; monochrome sensors show their luma.

// Writes the raw region (width x height samples, 1 byte per sample for 8-bit sensors, else 2 bytes
// little-endian holding the low `bits` bits), row after row.
void RenderRaw(const SensorInfo& sensor, const CaptureInfo& capture, uint8_t* out);

}  // namespace qmsim
