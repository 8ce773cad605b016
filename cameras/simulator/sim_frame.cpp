// Raw frame rendering: test pattern with frame-number digits, the test chart, and replayed PNG images.
#include "cameras/simulator/sim_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// Writes the digits as values 0 to 9, not characters, most significant first and without a
// terminator, and returns how many there are. The do-while gives 0 one digit; the largest 32-bit
// number needs 10, so callers' 12-byte buffers are enough.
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
  // Rejecting cx below 1 also keeps the divisions below non-negative. With cx = 7, k is 1 and col
  // is 0, the left column of the second digit; col 5 is the gap after a digit, which for the last
  // digit serves as the right border.
  if (cx < 1 || cy < 1 || cy > kDigitGlyphUnits) return false;
  const int k = (cx - 1) / 6;
  const int col = (cx - 1) % 6;
  if (k >= d || col >= 5) return false;
  return ((kFont[static_cast<unsigned char>(digits[k])][cy - 1] >> (4 - col)) & 1) != 0;
}

// The index i counts samples, not bytes. The caller keeps v within the sensor's bit depth, because
// higher bits are cut off silently.
inline void Store(uint8_t* out, int64_t i, int bytes, int v) {
  if (bytes == 1) {
    out[i] = static_cast<uint8_t>(v);
  } else {
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

// Sums are unsigned 32-bit and may wrap: 256 divides 2^32, so the level modulo 256 stays right for
// large frame numbers. With offsetX 10, y 3 and frame 2 the row starts at 10 + 6 + 8 = 24 for
// green or mono, and a red site there would have 24 + 85 = 109.
template <typename Sample>
void PatternRows(const SensorInfo& s, const CaptureInfo& c, const int (&lut)[256], Sample* out) {
  for (int ry = 0; ry < c.height; ++ry) {
    const int y = c.offsetY + ry;
    Sample* row = out + static_cast<int64_t>(ry) * c.width;
    // level = (x + 2y + 4n + 85c) mod 256, with x = offsetX + rx.
    const uint32_t base = static_cast<uint32_t>(c.offsetX) + 2u * static_cast<uint32_t>(y) + 4u * c.frameId;
    if (s.mono) {
      for (int rx = 0; rx < c.width; ++rx)
        row[rx] = static_cast<Sample>(lut[(base + static_cast<uint32_t>(rx)) & 255u]);
      continue;
    }
    for (int rx = 0; rx < c.width; ++rx) {
      // The channel follows the sensor position, not the region position, so an odd offset shifts
      // the mosaic: a region starting at (1, 0) begins with a red sample.
      const int ch = BayerChannel(c.offsetX + rx, y);
      row[rx] = static_cast<Sample>(lut[(base + static_cast<uint32_t>(rx) + 85u * static_cast<uint32_t>(ch)) & 255u]);
    }
  }
}

void RenderPattern(const SensorInfo& s, const CaptureInfo& c, uint8_t* out) {
  const int bytes = RawBytesPerSample(s.bits);
  int lut[256];
  // Exposure, gain and rounding are worked out once for each of the 256 levels, leaving the pixel
  // loops with a table lookup.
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
  // The scale comes from the region height, not the sensor height, and InDigitBox callers need the
  // same value. A region 480 high gives 480 / 84 = 5, so a three-digit box is 19 * 5 = 95 pixels
  // wide and ends before x = 103.
  const int scale = DigitScale(c.height);
  const int rawMax = (1 << s.bits) - 1;
  const int x1 = std::min(c.width, kDigitMargin + DigitBoxWidth(d, scale));
  const int y1 = std::min(c.height, kDigitMargin + DigitBoxHeight(scale));
  for (int ry = kDigitMargin; ry < y1; ++ry) {
    const int cy = (ry - kDigitMargin) / scale;  // font row
    for (int rx = kDigitMargin; rx < x1; ++rx) {
      const int cx = (rx - kDigitMargin) / scale;
      // The box is written over the ramp with full scale and zero directly, bypassing the table,
      // so the number keeps its contrast at any exposure or gain.
      Store(out, static_cast<int64_t>(ry) * c.width + rx, bytes, FontStroke(digits, d, cx, cy) ? rawMax : 0);
    }
  }
}

// ---- The test chart --------------------------------------------------------------------------------

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// 5x7 glyphs of the chart's letters, as kFont.
struct Letter {
  char c;
  uint8_t rows[7];
};
constexpr Letter kLetters[] = {
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
};

// Takes digit values as DigitCount writes them, not '0' to '9', so one text parameter can carry
// numbers or letters. Anything else gives null, which PaintText treats as no stroke.
const uint8_t* Glyph(char c) {
  if (c >= 0 && c <= 9) return kFont[static_cast<unsigned char>(c)];
  for (const Letter& l : kLetters) {
    if (l.c == c) return l.rows;
  }
  return nullptr;
}

// The bars in their order, with their letters; letters are black on light bars, white on dark ones.
struct Bar {
  char letter;
  Rgb colour;
  Rgb ink;
};
constexpr Bar kBars[8] = {
    {'W', {255, 255, 255}, kBlack}, {'Y', {255, 255, 0}, kBlack}, {'C', {0, 255, 255}, kBlack},
    {'G', {0, 255, 0}, kBlack},     {'M', {255, 0, 255}, kWhite}, {'R', {255, 0, 0}, kWhite},
    {'B', {0, 0, 255}, kWhite},     {'K', {0, 0, 0}, kWhite},
};

// Clearing the low bit rounds down for negative values too (-3 becomes -4), which occurs when
// centred text is wider than the room it has.
inline int Even(int v) { return v & ~1; }

// Paints the part of row ry that a text covers. Boxed: a box of (6n+1) x 9 units in bg, the glyphs
// one unit in; otherwise only the strokes, the glyphs' top-left corner at (x0, y0).
void PaintText(const char* text, int n, int x0, int y0, int u, bool boxed, Rgb fg, Rgb bg, int ry, int w, Rgb* row) {
  // Unboxed text drops the gap after its last glyph: one letter is 5 units wide, against 7 with a
  // box.
  const int boxW = (6 * n + (boxed ? 1 : -1)) * u;
  const int boxH = (boxed ? kDigitGlyphUnits + 2 : kDigitGlyphUnits) * u;
  if (ry < y0 || ry >= y0 + boxH) return;
  const int gx = boxed ? x0 + u : x0;
  const int cy = (ry - y0) / u - (boxed ? 1 : 0);  // glyph row, or outside the glyphs
  // Clipping to the row lets callers pass positions that are negative or run past the right edge.
  const int first = std::max(0, x0);
  const int last = std::min(w, x0 + boxW);
  for (int x = first; x < last; ++x) {
    bool stroke = false;
    if (cy >= 0 && cy < kDigitGlyphUnits && x >= gx) {
      const int cx = (x - gx) / u;
      const int k = cx / 6;
      const int col = cx % 6;
      const uint8_t* g = k < n ? Glyph(text[k]) : nullptr;
      stroke = g != nullptr && col < 5 && ((g[cy] >> (4 - col)) & 1) != 0;
    }
    if (stroke) {
      row[x] = fg;
    } else if (boxed) {
      row[x] = bg;
    }
  }
}

template <typename Sample>
void ChartRows(const SensorInfo& s, const CaptureInfo& c, const int (&lut)[256], Sample* out) {
  const int w = c.width;
  const int h = c.height;
  const int u = 2 * std::max(1, h / 168);
  const int barsEnd = Even(h / 2);
  const int rampEnd = Even(3 * h / 4);
  int barStart[9];
  // The last edge is w itself, not rounded, so the bars cover an odd width completely: with w =
  // 645 the edges run 0, 80, 160 and so on to 564, then 645.
  for (int i = 0; i <= 8; ++i) barStart[i] = i == 8 ? w : Even(i * w / 8);
  const int labelTop = Even((barsEnd - kDigitGlyphUnits * u) / 2);
  char digits[12];
  const int d = DigitCount(c.frameId, digits);
  const int numberLeft = Even((w - DigitBoxWidth(d, u)) / 2);
  const int markerW = DigitBoxWidth(2, u);
  const int markerH = DigitBoxHeight(u);
  const int rightMarker = Even(w - u - markerW);
  const int bottomMarker = Even(h - u - markerH);
  // Ramp steps are two columns wide, so both columns of a pair share a level. With w = 640 there
  // are 320 cells, and the last pair gets 319 * 256 / 320 = 255.
  const int cells = std::max(1, (w + 1) / 2);
  // One row buffer is reused for the whole chart. Each of the three bands below overwrites it
  // fully before text goes on top, so nothing carries over from the previous row.
  std::vector<Rgb> row(static_cast<size_t>(w));
  for (int ry = 0; ry < h; ++ry) {
    if (ry < barsEnd) {
      for (int i = 0; i < 8; ++i) {
        std::fill(row.begin() + barStart[i], row.begin() + std::max(barStart[i], barStart[i + 1]), kBars[i].colour);
      }
      // Labels need their own pass after all the bars are filled; in a narrow region a letter can
      // be wider than its bar, and the next bar's fill would cut it off.
      for (int i = 0; i < 8; ++i) {
        const int left = Even(barStart[i] + (barStart[i + 1] - barStart[i] - 5 * u) / 2);
        PaintText(&kBars[i].letter, 1, left, labelTop, u, false, kBars[i].ink, kBars[i].ink, ry, w, row.data());
      }
    } else if (ry < rampEnd) {
      for (int x = 0; x < w; ++x) {
        const auto level = static_cast<uint8_t>(std::min(255, (x / 2) * 256 / cells));
        row[static_cast<size_t>(x)] = {level, level, level};
      }
    } else {
      std::fill(row.begin(), row.end(), kBlack);
      PaintText(digits, d, numberLeft, rampEnd + u, u, true, kWhite, kBlack, ry, w, row.data());
    }
    // The markers come last so that they cover bars, ramp or frame number wherever they overlap.
    PaintText("TL", 2, u, u, u, true, kWhite, kBlack, ry, w, row.data());
    PaintText("TR", 2, rightMarker, u, u, true, kWhite, kBlack, ry, w, row.data());
    PaintText("BL", 2, u, bottomMarker, u, true, kWhite, kBlack, ry, w, row.data());
    PaintText("BR", 2, rightMarker, bottomMarker, u, true, kWhite, kBlack, ry, w, row.data());

    const int y = c.offsetY + ry;
    Sample* dst = out + static_cast<int64_t>(ry) * w;
    for (int rx = 0; rx < w; ++rx) {
      const Rgb p = row[static_cast<size_t>(rx)];
      int level = 0;
      if (s.mono) {
        // The weights add up to 256 and 128 rounds to nearest, so white stays at 255 and the
        // result never leaves the table; pure red gives 77.
        level = (77 * p.r + 150 * p.g + 29 * p.b + 128) >> 8;
      } else {
        const int ch = BayerChannel(c.offsetX + rx, y);
        level = ch == 0 ? p.g : (ch == 1 ? p.r : p.b);
      }
      dst[rx] = static_cast<Sample>(lut[level]);
    }
  }
}

// Everything in the chart, digits and markers included, goes through the table, so unlike the
// ramp's number box its white dims with short exposures.
void RenderChart(const SensorInfo& s, const CaptureInfo& c, uint8_t* out) {
  int lut[256];
  for (int l = 0; l < 256; ++l) lut[l] = PatternRaw(l, s.bits, c.exposureUs, c.realGain);
  if (RawBytesPerSample(s.bits) == 1) {
    ChartRows<uint8_t>(s, c, lut, out);
  } else {
    ChartRows<uint16_t>(s, c, lut, reinterpret_cast<uint16_t*>(out));
  }
}

// Frame numbers cycle through the images: with three images, frame 7 shows image 1. The set must
// not be empty because of the modulo, which RenderRaw checks first. Exposure and gain have no
// effect here, and no number is drawn.
void RenderReplay(const SensorInfo& s, const CaptureInfo& c, uint8_t* out) {
  const std::shared_ptr<const ReplayImage> shown = s.replay->Image(c.frameId % s.replay->size());
  if (shown == nullptr) {  // no memory to decode it: a black frame
    std::memset(
        out, 0,
        static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * static_cast<size_t>(RawBytesPerSample(s.bits)));
    return;
  }
  const ReplayImage& img = *shown;
  const int bytes = RawBytesPerSample(s.bits);
  // Replay samples span 16 bits, and the shift keeps the top ones: for a 12-bit sensor 65535
  // becomes 4095.
  const int shift = 16 - s.bits;
  for (int ry = 0; ry < c.height; ++ry) {
    const int y = c.offsetY + ry;
    for (int rx = 0; rx < c.width; ++rx) {
      const int x = c.offsetX + rx;
      int v = 0;
      // Sensor positions beyond the image stay black, so an image may be smaller than the sensor.
      // Only the upper limits are tested; offsets have to be non-negative.
      if (x < img.width && y < img.height) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x);
        const uint16_t* p = &img.samples[at * static_cast<size_t>(img.channels)];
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

// Any depth other than 8 or 10 gets the 12-bit code. The 10-bit colour code equals kMediaBayGr10
// in sim_config.h.
uint32_t RawMediaType(bool mono, int bits) {
  if (mono) return bits == 8 ? 0x1080001u : (bits == 10 ? 0x10A0003u : 0x10C0005u);
  return bits == 8 ? 0x1080008u : (bits == 10 ? 0x10A000Cu : 0x10C0010u);
}

// Level 200 at 10 bits, 5000 us and gain 1.5 gives 200 * 4 * 0.5 * 1.5 = 600. The depth must be at
// least 8, or the shift count would be negative.
int PatternRaw(int level, int bits, double exposureUs, double realGain) {
  const double v =
      std::round(level * static_cast<double>(1 << (bits - 8)) * (exposureUs / kReferenceExposureUs) * realGain);
  const double rawMax = static_cast<double>((1 << bits) - 1);
  // Written as a negation so that NaN also ends up as 0. The upper limit is applied while still in
  // double, since converting a value too large for int is undefined.
  if (!(v > 0)) return 0;
  return static_cast<int>(std::min(v, rawMax));
}

// Matches the box of the ramp pattern only; the chart centres its number elsewhere. The region's
// edges are not considered, so a position in a clipped part of the box still counts as inside.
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

// Replay takes precedence over the chart, and an empty replay set falls through to the generated
// images. For depths above 8 the buffer must be aligned for 16-bit samples, as the chart and ramp
// write through a uint16_t pointer.
void RenderRaw(const SensorInfo& sensor, const CaptureInfo& capture, uint8_t* out) {
  if (sensor.replay != nullptr && sensor.replay->size() > 0) {
    RenderReplay(sensor, capture, out);
  } else if (sensor.chart) {
    RenderChart(sensor, capture, out);
  } else {
    RenderPattern(sensor, capture, out);
  }
}

}  // namespace qmsim
