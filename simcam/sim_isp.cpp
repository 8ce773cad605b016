// Raw-to-output processing: demosaic, binning, channel gains, saturation, tone curve, mirror and rotation.
#include "simcam/sim_isp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qmsim {
namespace {

constexpr int kWorkBits = 12;
constexpr int kWorkMax = (1 << kWorkBits) - 1;

int OutBits(const RawFrame& raw, uint32_t format) { return format == kOutGrey16 ? raw.bits : 8; }
int OutChannels(uint32_t format) { return format == kOutBgr24 ? 3 : 1; }
int OutBytesPerSample(uint32_t format) { return format == kOutGrey16 ? 2 : 1; }

// Look-up tables for one combination of settings: raw -> working level per channel (gains), working
// level -> output sample (gamma, contrast, inverse), and both combined.
struct Tables {
  int bits = -1;
  int outBits = -1;
  int gain[3] = {-1, -1, -1};
  int gamma = -1;
  int contrast = -1;
  bool inverse = false;
  bool mono = false;
  std::vector<uint16_t> toWork[3];  // index by channel 0 green, 1 red, 2 blue
  std::vector<uint16_t> toOut;
  std::vector<uint16_t> direct[3];

  bool Matches(const RawFrame& r, const IspSettings& s, int ob) const {
    return bits == r.bits && outBits == ob && mono == r.mono && gamma == s.gamma && contrast == s.contrast &&
           inverse == s.inverse && (r.mono || (gain[0] == s.gainG && gain[1] == s.gainR && gain[2] == s.gainB));
  }

  void Build(const RawFrame& r, const IspSettings& s, int ob) {
    bits = r.bits;
    outBits = ob;
    mono = r.mono;
    gamma = s.gamma;
    contrast = s.contrast;
    inverse = s.inverse;
    gain[0] = r.mono ? 100 : s.gainG;
    gain[1] = r.mono ? 100 : s.gainR;
    gain[2] = r.mono ? 100 : s.gainB;
    const int rawCount = 1 << bits;
    for (int c = 0; c < 3; ++c) {
      toWork[c].resize(rawCount);
      for (int v = 0; v < rawCount; ++v) {
        int64_t w = (static_cast<int64_t>(v) << (kWorkBits - bits)) * std::max(gain[c], 0) / 100;
        toWork[c][v] = static_cast<uint16_t>(std::min<int64_t>(w, kWorkMax));
      }
    }
    const int outMax = (1 << ob) - 1;
    const double g = 100.0 / std::max(gamma, 1);
    const double k = contrast / 100.0;
    const double mid = (outMax + 1) / 2.0;
    toOut.resize(kWorkMax + 1);
    for (int w = 0; w <= kWorkMax; ++w) {
      double t = static_cast<double>(w >> (kWorkBits - ob));
      if (gamma != 100) t = std::round(outMax * std::pow(t / outMax, g));
      if (contrast != 100) t = std::round(mid + (t - mid) * k);
      t = std::min<double>(std::max<double>(t, 0.0), outMax);
      int o = static_cast<int>(t);
      if (inverse) o = outMax - o;
      toOut[w] = static_cast<uint16_t>(o);
    }
    for (int c = 0; c < 3; ++c) {
      direct[c].resize(rawCount);
      for (int v = 0; v < rawCount; ++v) direct[c][v] = toOut[toWork[c][v]];
    }
  }
};

const Tables& TablesFor(const RawFrame& r, const IspSettings& s, int ob) {
  thread_local Tables t;
  if (!t.Matches(r, s, ob)) t.Build(r, s, ob);
  return t;
}

struct RawReader {
  const uint8_t* data;
  int width;
  int height;
  int mask;
  bool wide;
  inline int At(int x, int y) const {
    x = std::min(std::max(x, 0), width - 1);
    y = std::min(std::max(y, 0), height - 1);
    const int64_t i = static_cast<int64_t>(y) * width + x;
    if (!wide) return data[i];
    return (data[2 * i] | (data[2 * i + 1] << 8)) & mask;
  }
};

// Demosaic by 2x2 cell: red and blue of the cell, the pixel's own green or the cell's green mean.
inline void FetchColour(const RawReader& rd, int ox, int oy, int rx, int ry, int* r, int* g, int* b) {
  const int px = (ox + rx) & 1;
  const int py = (oy + ry) & 1;
  const int cx = rx - px;
  const int cy = ry - py;
  *r = rd.At(cx + 1, cy);
  *b = rd.At(cx, cy + 1);
  if (px == py) {
    *g = rd.At(rx, ry);
  } else {
    *g = (rd.At(cx, cy) + rd.At(cx + 1, cy + 1) + 1) >> 1;
  }
}

inline int Luma(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

inline int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

}  // namespace

bool IspOutputSize(const RawFrame& raw, const IspSettings& s, IspOutput* out) {
  if (!IsOutputFormat(s.outFormat) || s.binFactor < 1 || s.binFactor > 16 || s.rotate < 0 || s.rotate > 3) return false;
  if (raw.width <= 0 || raw.height <= 0 || (raw.bits != 8 && raw.bits != 10 && raw.bits != 12)) return false;
  const int f = s.binMode == 0 ? 1 : s.binFactor;
  const int uw = raw.width / f;
  const int uh = raw.height / f;
  if (uw <= 0 || uh <= 0) return false;
  out->width = (s.rotate & 1) ? uh : uw;
  out->height = (s.rotate & 1) ? uw : uh;
  out->bytes = static_cast<int64_t>(uw) * uh * OutChannels(s.outFormat) * OutBytesPerSample(s.outFormat);
  return true;
}

bool ProcessFrame(const RawFrame& raw, const IspSettings& s, uint8_t* out, int64_t capacity, IspOutput* result) {
  IspOutput size;
  if (raw.data == nullptr || out == nullptr || !IspOutputSize(raw, s, &size) || size.bytes > capacity) return false;
  const int f = s.binMode == 0 ? 1 : s.binFactor;
  const int uw = raw.width / f;
  const int uh = raw.height / f;
  const int ob = OutBits(raw, s.outFormat);
  const int ch = OutChannels(s.outFormat);
  const int bps = OutBytesPerSample(s.outFormat);
  const Tables& t = TablesFor(raw, s, ob);
  const int rawMax = (1 << raw.bits) - 1;
  const RawReader rd{raw.data, raw.width, raw.height, rawMax, raw.bits > 8};
  const bool greyOut = ch == 1;
  const bool mix = !raw.mono && (greyOut || s.monochrome || s.saturation != 100);
  const int n = f * f;
  std::vector<uint16_t> row(static_cast<size_t>(uw) * ch);
  const int pixelBytes = ch * bps;
  const int W = size.width;

  for (int uy = 0; uy < uh; ++uy) {
    // One upright output row, samples in output order (B, G, R for colour).
    uint16_t* o = row.data();
    for (int ux = 0; ux < uw; ++ux) {
      if (raw.mono) {
        int v;
        if (f == 1) {
          v = rd.At(ux, uy);
        } else {
          int sum = 0;
          for (int dy = 0; dy < f; ++dy)
            for (int dx = 0; dx < f; ++dx) sum += rd.At(ux * f + dx, uy * f + dy);
          v = s.binMode == 1 ? std::min(sum, rawMax) : (sum + n / 2) / n;
        }
        const uint16_t out16 = t.direct[0][v];
        for (int c = 0; c < ch; ++c) *o++ = out16;
        continue;
      }
      int r, g, b;
      if (f == 1) {
        FetchColour(rd, raw.originX, raw.originY, ux, uy, &r, &g, &b);
      } else {
        int sr = 0, sg = 0, sb = 0;
        for (int dy = 0; dy < f; ++dy) {
          for (int dx = 0; dx < f; ++dx) {
            int pr, pg, pb;
            FetchColour(rd, raw.originX, raw.originY, ux * f + dx, uy * f + dy, &pr, &pg, &pb);
            sr += pr;
            sg += pg;
            sb += pb;
          }
        }
        if (s.binMode == 1) {
          r = std::min(sr, rawMax);
          g = std::min(sg, rawMax);
          b = std::min(sb, rawMax);
        } else {
          r = (sr + n / 2) / n;
          g = (sg + n / 2) / n;
          b = (sb + n / 2) / n;
        }
      }
      if (!mix) {
        *o++ = t.direct[2][b];
        *o++ = t.direct[0][g];
        *o++ = t.direct[1][r];
        continue;
      }
      int wr = t.toWork[1][r];
      int wg = t.toWork[0][g];
      int wb = t.toWork[2][b];
      const int y = Luma(wr, wg, wb);
      if (greyOut || s.monochrome) {
        wr = wg = wb = y;
      } else {
        wr = Clamp(y + (wr - y) * s.saturation / 100, kWorkMax);
        wg = Clamp(y + (wg - y) * s.saturation / 100, kWorkMax);
        wb = Clamp(y + (wb - y) * s.saturation / 100, kWorkMax);
      }
      if (greyOut) {
        *o++ = t.toOut[y];
      } else {
        *o++ = t.toOut[wb];
        *o++ = t.toOut[wg];
        *o++ = t.toOut[wr];
      }
    }
    // Place the row: mirror first, then rotate clockwise.
    const int my = s.mirrorV ? uh - 1 - uy : uy;
    for (int ux = 0; ux < uw; ++ux) {
      const int mx = s.mirrorH ? uw - 1 - ux : ux;
      int ox, oy;
      switch (s.rotate) {
        case 1: ox = uh - 1 - my; oy = mx; break;
        case 2: ox = uw - 1 - mx; oy = uh - 1 - my; break;
        case 3: ox = my; oy = uw - 1 - mx; break;
        default: ox = mx; oy = my; break;
      }
      uint8_t* p = out + (static_cast<int64_t>(oy) * W + ox) * pixelBytes;
      const uint16_t* src = row.data() + static_cast<size_t>(ux) * ch;
      if (bps == 1) {
        for (int c = 0; c < ch; ++c) p[c] = static_cast<uint8_t>(src[c]);
      } else {
        p[0] = static_cast<uint8_t>(src[0] & 0xFF);
        p[1] = static_cast<uint8_t>(src[0] >> 8);
      }
    }
  }
  *result = size;
  return true;
}

}  // namespace qmsim
