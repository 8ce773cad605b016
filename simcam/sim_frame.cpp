// Raw frame rendering: test pattern with frame-number digits, and replayed PNG images.
#include "simcam/sim_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qmsim {
namespace {

// 5x7 font of the decimal digits, one byte per row, bit 4 = leftmost column.
constexpr uint8_t kFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Writes the values 0 to 9, not characters, highest digit first and without a terminator: 305 is
// collected as 5, 0, 3 and copied out as 3, 0, 5. Zero gives one digit because the loop tests
// last; a 32-bit number needs at most ten.
int DigitCount(uint32_t n, char* digits) {
  char tmp[12];
  int k = 0;
  do {
    tmp[k++] = static_cast<char>(n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < k; ++i) digits[i] = tmp[k - 1 - i];
  return k;
}

// Whether font unit (cx, cy) of the box holding `d` digits is a stroke: one unit of border, then
// each digit 5 units wide and 1 apart, 7 rows high.
inline bool FontStroke(const char* digits, int d, int cx, int cy) {
  if (cx < 1 || cy < 1 || cy > kDigitGlyphUnits) return false;
  // Six units per digit: cx = 9 gives k = 1 and col = 2, the middle column of the second digit.
  // Column 5 is the gap, and behind the last digit it serves as the right border.
  const int k = (cx - 1) / 6;
  const int col = (cx - 1) % 6;
  if (k >= d || col >= 5) return false;
  return ((kFont[static_cast<int>(digits[k])][cy - 1] >> (4 - col)) & 1) != 0;
}

inline void Store(uint8_t* out, int64_t i, int bytes, int v) {
  if (bytes == 1) {
    out[i] = static_cast<uint8_t>(v);
  } else {
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

// Levels follow sensor coordinates, so a smaller region shows the same part of the ramp that the
// full frame has there. At x = 10, y = 3 and frame 2 the sum is 10 + 6 + 8 = 24, and a site of
// channel 1 adds 85 to give 109. Unsigned overflow does no harm, because 256 divides 2^32.
template <typename Sample>
void PatternRows(const SensorInfo& s, const CaptureInfo& c, const int (&lut)[256], Sample* out) {
  for (int ry = 0; ry < c.height; ++ry) {
    const int y = c.offsetY + ry;
    Sample* row = out + static_cast<int64_t>(ry) * c.width;
    // level = (x + 2y + 4n + 85c) mod 256, with x = offsetX + rx.
    const uint32_t base = static_cast<uint32_t>(c.offsetX) + 2u * static_cast<uint32_t>(y) + 4u * c.frameId;
    if (s.mono) {
      for (int rx = 0; rx < c.width; ++rx) row[rx] = static_cast<Sample>(lut[(base + static_cast<uint32_t>(rx)) & 255u]);
      continue;
    }
    for (int rx = 0; rx < c.width; ++rx) {
      const int ch = BayerChannel(c.offsetX + rx, y);
      row[rx] = static_cast<Sample>(lut[(base + static_cast<uint32_t>(rx) + 85u * static_cast<uint32_t>(ch)) & 255u]);
    }
  }
}

void RenderPattern(const SensorInfo& s, const CaptureInfo& c, uint8_t* out) {
  const int bytes = RawBytesPerSample(s.bits);
  int lut[256];
  // Exposure and gain act on the level alone, so 256 results replace a calculation with rounding
  // for each pixel.
  for (int l = 0; l < 256; ++l) lut[l] = PatternRaw(l, s.bits, c.exposureUs, c.realGain);
  if (bytes == 1) {
    PatternRows<uint8_t>(s, c, lut, out);
  } else {
    // Raw buffers are the simulator's own allocations, aligned for 16-bit samples; samples are
    // little-endian, as the processor of this machine stores them.
    PatternRows<uint16_t>(s, c, lut, reinterpret_cast<uint16_t*>(out));
  }
  // The frame-number box, clipped to the region: one font row at a time, each unit scale pixels.
  char digits[12];
  const int d = DigitCount(c.frameId, digits);
  const int scale = DigitScale(c.height);
  const int rawMax = (1 << s.bits) - 1;
  const int x1 = std::min(c.width, kDigitMargin + DigitBoxWidth(d, scale));
  const int y1 = std::min(c.height, kDigitMargin + DigitBoxHeight(scale));
  for (int ry = kDigitMargin; ry < y1; ++ry) {
    const int cy = (ry - kDigitMargin) / scale;  // font row
    for (int rx = kDigitMargin; rx < x1; ++rx) {
      const int cx = (rx - kDigitMargin) / scale;
      Store(out, static_cast<int64_t>(ry) * c.width + rx, bytes, FontStroke(digits, d, cx, cy) ? rawMax : 0);
    }
  }
}

void RenderReplay(const SensorInfo& s, const CaptureInfo& c, uint8_t* out) {
  const std::shared_ptr<const ReplayImage> shown = s.replay->Image(c.frameId % s.replay->size());
  if (shown == nullptr) {  // no memory to decode it: a black frame
    std::memset(out, 0, static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * RawBytesPerSample(s.bits));
    return;
  }
  const ReplayImage& img = *shown;
  const int bytes = RawBytesPerSample(s.bits);
  const int shift = 16 - s.bits;
  for (int ry = 0; ry < c.height; ++ry) {
    const int y = c.offsetY + ry;
    for (int rx = 0; rx < c.width; ++rx) {
      const int x = c.offsetX + rx;
      int v = 0;
      if (x < img.width && y < img.height) {
        const uint16_t* p = &img.samples[(static_cast<size_t>(y) * img.width + x) * img.channels];
        if (img.channels == 1) {
          v = p[0];
        } else if (s.mono) {
          v = (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8;
        } else {
          static constexpr int kRgbIndex[3] = {1, 0, 2};  // green, red, blue sites
          v = p[kRgbIndex[BayerChannel(x, y)]];
        }
      }
      Store(out, static_cast<int64_t>(ry) * c.width + rx, bytes, v >> shift);
    }
  }
}

}  // namespace

uint32_t RawMediaType(bool mono, int bits) {
  if (mono) return bits == 8 ? 0x1080001u : (bits == 10 ? 0x10A0003u : 0x10C0005u);
  return bits == 8 ? 0x1080008u : (bits == 10 ? 0x10A000Cu : 0x10C0010u);
}

int PatternRaw(int level, int bits, double exposureUs, double realGain) {
  // At the reference exposure and gain 1 a 10-bit value is 4 times the level: 128 gives 512. With
  // twice the exposure and gain 2 it is 2048, cut to 1023 below. bits must be at least 8 for the
  // shift.
  const double v = std::round(level * static_cast<double>(1 << (bits - 8)) * (exposureUs / kReferenceExposureUs) * realGain);
  const double rawMax = static_cast<double>((1 << bits) - 1);
  // Written this way round so that NaN gives 0 too.
  if (!(v > 0)) return 0;
  // Limited as a double, because converting a value outside the int range is undefined.
  return static_cast<int>(std::min(v, rawMax));
}

// Uses the same margin, digit count and FontStroke as RenderPattern, so both agree on each pixel
// when scale is the one used for drawing. The region's size is not known here, so the box is not
// clipped.
bool InDigitBox(uint32_t frameId, int scale, int rx, int ry, bool* stroke) {
  *stroke = false;
  if (scale < 1) return false;
  char digits[12];
  const int d = DigitCount(frameId, digits);
  const int ux = rx - kDigitMargin;
  const int uy = ry - kDigitMargin;
  if (ux < 0 || uy < 0 || ux >= DigitBoxWidth(d, scale) || uy >= DigitBoxHeight(scale)) return false;
  *stroke = FontStroke(digits, d, ux / scale, uy / scale);
  return true;
}

void RenderRaw(const SensorInfo& sensor, const CaptureInfo& capture, uint8_t* out) {
  if (sensor.replay != nullptr && sensor.replay->size() > 0) {
    RenderReplay(sensor, capture, out);
  } else {
    RenderPattern(sensor, capture, out);
  }
}

}  // namespace qmsim
