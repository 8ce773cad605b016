// Raw-to-output processing: demosaic, binning, channel gains, saturation, tone curve, mirror and rotation.
#include "cameras/core/isp.h"

#include "cameras/core/band_pool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAMSDK_X86 1
#endif

namespace camsdk {
namespace {

// Working levels have 12 bits, or 16 for 16-bit samples.
int WorkBits(int bits) { return bits > 12 ? 16 : 12; }

int OutBits(const RawFrame& raw, uint32_t format) { return format == kOutGrey16 ? raw.layout.bits : 8; }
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
  int workBits = 12;
  int workMax = 4095;
  bool identity8 = false;           // 8-bit samples straight through in every channel
  std::vector<uint16_t> toWork[3];  // index by channel 0 green, 1 red, 2 blue
  std::vector<uint16_t> toOut;
  std::vector<uint16_t> direct[3];
  std::vector<uint8_t> direct8[3];  // direct as bytes, for 8-bit output

  bool Matches(const RawFrame& r, const IspSettings& s, int ob) const {
    const bool m = r.layout.mono;
    return bits == r.layout.bits && outBits == ob && mono == m && gamma == s.gamma && contrast == s.contrast &&
           inverse == s.inverse && (m || (gain[0] == s.gainG && gain[1] == s.gainR && gain[2] == s.gainB));
  }

  void Build(const RawFrame& r, const IspSettings& s, int ob) {
    bits = r.layout.bits;
    outBits = ob;
    mono = r.layout.mono;
    gamma = s.gamma;
    contrast = s.contrast;
    inverse = s.inverse;
    gain[0] = mono ? 100 : s.gainG;
    gain[1] = mono ? 100 : s.gainR;
    gain[2] = mono ? 100 : s.gainB;
    workBits = WorkBits(bits);
    workMax = (1 << workBits) - 1;
    const int rawCount = 1 << bits;
    for (int c = 0; c < 3; ++c) {
      toWork[c].resize(static_cast<size_t>(rawCount));
      for (int v = 0; v < rawCount; ++v) {
        int64_t w = (static_cast<int64_t>(v) << (workBits - bits)) * std::max(gain[c], 0) / 100;
        toWork[c][static_cast<size_t>(v)] = static_cast<uint16_t>(std::min<int64_t>(w, workMax));
      }
    }
    const int outMax = (1 << ob) - 1;
    const double g = 100.0 / std::max(gamma, 1);
    const double k = contrast / 100.0;
    const double mid = (outMax + 1) / 2.0;
    toOut.resize(static_cast<size_t>(workMax) + 1);
    for (int w = 0; w <= workMax; ++w) {
      double t = static_cast<double>(w >> (workBits - ob));
      if (gamma != 100) t = std::round(outMax * std::pow(t / outMax, g));
      if (contrast != 100) t = std::round(mid + (t - mid) * k);
      t = std::min<double>(std::max<double>(t, 0.0), outMax);
      int o = static_cast<int>(t);
      if (inverse) o = outMax - o;
      toOut[static_cast<size_t>(w)] = static_cast<uint16_t>(o);
    }
    identity8 = bits == 8 && ob == 8;
    for (int c = 0; c < 3; ++c) {
      direct[c].resize(static_cast<size_t>(rawCount));
      direct8[c].resize(static_cast<size_t>(rawCount));
      for (int v = 0; v < rawCount; ++v) {
        const uint16_t o = toOut[toWork[c][static_cast<size_t>(v)]];
        direct[c][static_cast<size_t>(v)] = o;
        direct8[c][static_cast<size_t>(v)] = static_cast<uint8_t>(o);
        if (o != v) identity8 = false;
      }
    }
  }
};

const Tables& TablesFor(const RawFrame& r, const IspSettings& s, int ob) {
  thread_local Tables t;
  if (!t.Matches(r, s, ob)) t.Build(r, s, ob);
  return t;
}

bool ValidBits(int bits) { return bits == 8 || bits == 10 || bits == 12 || bits == 16; }

}  // namespace

bool IspOutputSize(const RawFrame& raw, const IspSettings& s, IspOutput* out) {
  if (!IsOutputFormat(s.outFormat) || s.binFactor < 1 || s.binFactor > 16 || s.rotate < 0 || s.rotate > 3) return false;
  if (raw.width <= 0 || raw.height <= 0 || !ValidBits(raw.layout.bits)) return false;
  if (raw.layout.colour != FullColour::kNone && raw.layout.bits != 8) return false;
  const int f = s.binMode == 0 ? 1 : s.binFactor;
  const int uw = raw.width / f;
  const int uh = raw.height / f;
  if (uw <= 0 || uh <= 0) return false;
  out->width = (s.rotate & 1) ? uh : uw;
  out->height = (s.rotate & 1) ? uw : uh;
  out->bytes = static_cast<int64_t>(uw) * uh * OutChannels(s.outFormat) * OutBytesPerSample(s.outFormat);
  return true;
}

namespace {

inline int Luma(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }
inline int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Output kinds of the row writers.
enum Kind { kGrey8, kBgr24, kGrey16 };

struct Job {
  const RawFrame* raw;
  const IspSettings* s;
  const Tables* t;
  int f;       // bin factor (1 = none)
  int uw, uh;  // upright (binned) size
  Kind kind;
  bool mix;  // colour sensor with grey output, monochrome or saturation
  uint8_t* out;
  int64_t rowStep;  // bytes between upright rows at ux = 0
  int64_t pixStep;  // bytes between upright pixels along a row
  int64_t origin;   // byte offset of upright pixel (0, 0)
};

// Loads raw row y (clamped) as masked 16-bit samples.
void LoadRow(const RawFrame& raw, int y, uint16_t* dst) {
  y = std::min(std::max(y, 0), raw.height - 1);
  const int w = raw.width;
  if (raw.layout.bits <= 8) {
    const uint8_t* p = raw.data + static_cast<int64_t>(y) * w;
    for (int x = 0; x < w; ++x) dst[x] = p[x];
  } else {
    const uint8_t* p = raw.data + static_cast<int64_t>(y) * w * 2;
    const uint16_t mask = static_cast<uint16_t>((1u << raw.layout.bits) - 1);
    for (ptrdiff_t x = 0; x < w; ++x) dst[x] = static_cast<uint16_t>((p[2 * x] | (p[2 * x + 1] << 8)) & mask);
  }
}

// Where the colours of a 2x2 cell are: greens on the main diagonal (G R / B G, G B / R G) or on the
// other one (R G / G B, B G / G R); red in the top row or the bottom one.
struct CellLayout {
  bool greenDiagonal;
  bool redTop;
};
CellLayout CellOf(BayerOrder o) {
  switch (o) {
    case BayerOrder::kGR:
      return {true, true};
    case BayerOrder::kGB:
      return {true, false};
    case BayerOrder::kRG:
      return {false, true};
    case BayerOrder::kBG:
      return {false, false};
  }
  return {true, true};
}

inline uint16_t Mean(uint16_t a, uint16_t b) { return static_cast<uint16_t>((a + b + 1) >> 1); }

// Demosaic of one raw row by 2x2 cell: the cell's red and blue, the pixel's own green or the mean of
// the cell's greens. top and bot are the cell's rows, oddRow whether the row is the cell's bottom one.
void DemosaicRow(const uint16_t* top, const uint16_t* bot, bool oddRow, int w, CellLayout cell, uint16_t* r,
                 uint16_t* g, uint16_t* b) {
  int x = 0;
  for (; x + 1 < w; x += 2) {
    // The cell: a b / c d.
    const uint16_t a = top[x], bb = top[x + 1], c = bot[x], d = bot[x + 1];
    uint16_t cr, cb, own0, own1;
    if (cell.greenDiagonal) {
      cr = cell.redTop ? bb : c;
      cb = cell.redTop ? c : bb;
      const uint16_t mean = Mean(a, d);
      own0 = oddRow ? mean : a;
      own1 = oddRow ? d : mean;
    } else {
      cr = cell.redTop ? a : d;
      cb = cell.redTop ? d : a;
      const uint16_t mean = Mean(bb, c);
      own0 = oddRow ? c : mean;
      own1 = oddRow ? mean : bb;
    }
    r[x] = r[x + 1] = cr;
    b[x] = b[x + 1] = cb;
    g[x] = own0;
    g[x + 1] = own1;
  }
  if (x < w) {  // odd width: the last cell has one column, top sample a over bottom sample c
    const uint16_t a = top[x], c = bot[x];
    if (cell.greenDiagonal) {  // a green, c red or blue: the missing colour takes the green
      r[x] = cell.redTop ? a : c;
      b[x] = cell.redTop ? c : a;
      g[x] = oddRow ? Mean(a, c) : a;
    } else {  // a red or blue, c green
      r[x] = cell.redTop ? a : c;
      b[x] = cell.redTop ? c : a;
      g[x] = oddRow ? c : Mean(a, c);
    }
  }
}

template <Kind K>
inline void Put(uint8_t* p, uint16_t bv, uint16_t gv, uint16_t rv) {
  if constexpr (K == kGrey8) {
    p[0] = static_cast<uint8_t>(gv);
  } else if constexpr (K == kGrey16) {
    p[0] = static_cast<uint8_t>(gv & 0xFF);
    p[1] = static_cast<uint8_t>(gv >> 8);
  } else {
    p[0] = static_cast<uint8_t>(bv);
    p[1] = static_cast<uint8_t>(gv);
    p[2] = static_cast<uint8_t>(rv);
  }
}

template <Kind K>
void WriteMono(const Job& j, const uint16_t* v, uint8_t* dst) {
  const uint16_t* lut = j.t->direct[0].data();
  for (int x = 0; x < j.uw; ++x, dst += j.pixStep) {
    const uint16_t o = lut[v[x]];
    Put<K>(dst, o, o, o);
  }
}

template <Kind K>
void WriteColour(const Job& j, const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* dst) {
  const Tables& t = *j.t;
  if (!j.mix) {
    const uint16_t* lr = t.direct[1].data();
    const uint16_t* lg = t.direct[0].data();
    const uint16_t* lb = t.direct[2].data();
    for (int x = 0; x < j.uw; ++x, dst += j.pixStep) Put<K>(dst, lb[b[x]], lg[g[x]], lr[r[x]]);
    return;
  }
  const uint16_t* wr = t.toWork[1].data();
  const uint16_t* wg = t.toWork[0].data();
  const uint16_t* wb = t.toWork[2].data();
  const uint16_t* to = t.toOut.data();
  const int workMax = t.workMax;
  const bool grey = K != kBgr24 || j.s->monochrome;
  const int sat = j.s->saturation;
  for (int x = 0; x < j.uw; ++x, dst += j.pixStep) {
    int cr = wr[r[x]];
    int cg = wg[g[x]];
    int cb = wb[b[x]];
    const int y = Luma(cr, cg, cb);
    if (grey) {
      Put<K>(dst, to[y], to[y], to[y]);
    } else {
      cr = Clamp(y + (cr - y) * sat / 100, workMax);
      cg = Clamp(y + (cg - y) * sat / 100, workMax);
      cb = Clamp(y + (cb - y) * sat / 100, workMax);
      Put<K>(dst, to[cb], to[cg], to[cr]);
    }
  }
}

#if defined(CAMSDK_X86)
// One pair of raw rows (a row of cells) to two BGR24 rows with the samples unchanged, 16 pixels per
// step; returns how many pixels of each row it wrote (a multiple of 16), the rest is left to the
// scalar code. _mm_avg_epu8 rounds (a + b + 1) >> 1, the cell mean of the scalar code.
// Three planes of 16 samples into 16 BGR triples; streamed past the caches (dst 16-byte aligned) or
// stored.
__attribute__((target("ssse3"))) inline void StoreBgr48(uint8_t* dst, __m128i b, __m128i g, __m128i r, bool stream) {
  // Output vector k takes bytes of each plane by these shuffles (-1: none).
  const __m128i b0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
  const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
  const __m128i r0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
  const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
  const __m128i r1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
  const __m128i b2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
  const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
  const __m128i r2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
  const __m128i v0 =
      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b0), _mm_shuffle_epi8(g, g0)), _mm_shuffle_epi8(r, r0));
  const __m128i v1 =
      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b1), _mm_shuffle_epi8(g, g1)), _mm_shuffle_epi8(r, r1));
  const __m128i v2 =
      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, b2), _mm_shuffle_epi8(g, g2)), _mm_shuffle_epi8(r, r2));
  if (stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), v0);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), v1);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), v2);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), v1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), v2);
  }
}

// One pair of raw rows (a row of cells) to two BGR24 rows with the samples unchanged, 16 pixels per
// step; returns how many pixels of each row it wrote (a multiple of 16), the rest is left to the
// scalar code. _mm_avg_epu8 rounds (a + b + 1) >> 1, the cell mean of the scalar code. stream: both
// output rows are 16-byte aligned and written past the caches (the caller fences).
__attribute__((target("ssse3"))) int Bayer8PairSsse3(const uint8_t* top, const uint8_t* bot, int w, CellLayout cell,
                                                     uint8_t* o0, uint8_t* o1, bool stream) {
  const __m128i even = _mm_set1_epi16(0x00FF);
  const __m128i odd = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i dupEven = _mm_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
  const __m128i dupOdd = _mm_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bot + x));
    __m128i gTop, gBot, red, blue;
    if (cell.greenDiagonal) {                                      // greens at top even and bottom odd sites
      const __m128i mean = _mm_avg_epu8(t, _mm_srli_si128(b, 1));  // in the even lanes
      gTop = _mm_or_si128(_mm_and_si128(t, even), _mm_and_si128(_mm_slli_si128(mean, 1), odd));
      gBot = _mm_or_si128(_mm_and_si128(mean, even), _mm_and_si128(b, odd));
      red = cell.redTop ? _mm_shuffle_epi8(t, dupOdd) : _mm_shuffle_epi8(b, dupEven);
      blue = cell.redTop ? _mm_shuffle_epi8(b, dupEven) : _mm_shuffle_epi8(t, dupOdd);
    } else {                                                       // greens at top odd and bottom even sites
      const __m128i mean = _mm_avg_epu8(_mm_srli_si128(t, 1), b);  // in the even lanes
      gTop = _mm_or_si128(_mm_and_si128(mean, even), _mm_and_si128(t, odd));
      gBot = _mm_or_si128(_mm_and_si128(b, even), _mm_and_si128(_mm_slli_si128(mean, 1), odd));
      red = cell.redTop ? _mm_shuffle_epi8(t, dupEven) : _mm_shuffle_epi8(b, dupOdd);
      blue = cell.redTop ? _mm_shuffle_epi8(b, dupOdd) : _mm_shuffle_epi8(t, dupEven);
    }
    StoreBgr48(o0 + 3 * static_cast<ptrdiff_t>(x), blue, gTop, red, stream);
    if (o1 != nullptr) StoreBgr48(o1 + 3 * static_cast<ptrdiff_t>(x), blue, gBot, red, stream);
  }
  return x;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// The common case of a colour camera: 8-bit Bayer to BGR24 without binning, mixing or horizontal
// reordering (no horizontal mirror, no rotation). Works on whole cells: each pair of raw rows gives
// two output rows, written straight from the samples (through the tables when they are not the
// identity).
template <bool kIdentity>
void Bayer8ToBgrRows(const Job& j, int cy0, int cy1) {
  const RawFrame& raw = *j.raw;
  const int w = raw.width;
  const int h = raw.height;
  const CellLayout cell = CellOf(raw.layout.order);
  const uint8_t* lr = j.t->direct8[1].data();
  const uint8_t* lg = j.t->direct8[0].data();
  const uint8_t* lb = j.t->direct8[2].data();
  auto R = [&](uint8_t v) { return kIdentity ? v : lr[v]; };
  auto G = [&](uint8_t v) { return kIdentity ? v : lg[v]; };
  auto B = [&](uint8_t v) { return kIdentity ? v : lb[v]; };
  const int pairs = w / 2;
#if defined(CAMSDK_X86)
  // Frames far larger than the caches are written past them, when every row starts aligned.
  constexpr int64_t kStreamBytes = int64_t{8} << 20;
  const bool stream = static_cast<int64_t>(w) * h * 3 >= kStreamBytes && j.rowStep % 16 == 0 &&
                      reinterpret_cast<uintptr_t>(j.out + j.origin) % 16 == 0;
#endif
  for (int cy = cy0; cy < cy1; ++cy) {
    const int y0 = 2 * cy;
    const bool single = y0 + 1 >= h;  // odd height: the last cell has one row, its bottom clamped
    const uint8_t* top = raw.data + static_cast<int64_t>(y0) * w;
    const uint8_t* bot = single ? top : top + w;
    uint8_t* o0 = j.out + j.origin + j.rowStep * y0;
    uint8_t* o1 = single ? nullptr : o0 + j.rowStep;
    int p0 = 0;
#if defined(CAMSDK_X86)
    if (kIdentity && HasSsse3()) p0 = Bayer8PairSsse3(top, bot, w, cell, o0, o1, stream) / 2;
#endif
    for (int p = p0; p < pairs; ++p) {
      const int x = 2 * p;
      const uint8_t a = top[x], bb = top[x + 1], c = bot[x], d = bot[x + 1];
      uint8_t cr, cb, g00, g01, g10, g11;
      if (cell.greenDiagonal) {
        cr = cell.redTop ? bb : c;
        cb = cell.redTop ? c : bb;
        const uint8_t mean = static_cast<uint8_t>((a + d + 1) >> 1);
        g00 = a;
        g01 = mean;
        g10 = mean;
        g11 = d;
      } else {
        cr = cell.redTop ? a : d;
        cb = cell.redTop ? d : a;
        const uint8_t mean = static_cast<uint8_t>((bb + c + 1) >> 1);
        g00 = mean;
        g01 = bb;
        g10 = c;
        g11 = mean;
      }
      const uint8_t rr = R(cr), bl = B(cb);
      uint8_t* q0 = o0 + 6 * static_cast<ptrdiff_t>(p);
      q0[0] = bl;
      q0[1] = G(g00);
      q0[2] = rr;
      q0[3] = bl;
      q0[4] = G(g01);
      q0[5] = rr;
      if (o1 != nullptr) {
        uint8_t* q1 = o1 + 6 * static_cast<ptrdiff_t>(p);
        q1[0] = bl;
        q1[1] = G(g10);
        q1[2] = rr;
        q1[3] = bl;
        q1[4] = G(g11);
        q1[5] = rr;
      }
    }
    if ((w & 1) != 0) {  // odd width: the general rule for the last column
      uint16_t t16[1] = {top[w - 1]}, b16[1] = {bot[w - 1]};
      for (int row = 0; row < (single ? 1 : 2); ++row) {
        uint16_t r1, g1, b1;
        DemosaicRow(t16, b16, row == 1, 1, cell, &r1, &g1, &b1);
        uint8_t* q = (row == 0 ? o0 : o1) + 3 * static_cast<int64_t>(w - 1);
        q[0] = B(static_cast<uint8_t>(b1));
        q[1] = G(static_cast<uint8_t>(g1));
        q[2] = R(static_cast<uint8_t>(r1));
      }
    }
  }
}

bool FastBayerPath(const Job& j) {
  return !j.raw->layout.mono && j.raw->layout.colour == FullColour::kNone && j.raw->layout.bits == 8 &&
         j.kind == kBgr24 && j.f == 1 && !j.mix && j.pixStep == 3;
}

// The row buffers of the general pipeline: raw rows, demosaiced channels and bin sums.
struct RowScratch {
  std::vector<uint16_t> top, bot, r, g, b;
  std::vector<uint32_t> ar, ag, ab;
  std::vector<uint16_t> br, bg, bb;

  // At least w samples per row buffer and uw per bin buffer (sizes only grow).
  void Fit(size_t w, size_t uw) {
    for (std::vector<uint16_t>* v : {&top, &bot, &r, &g, &b}) {
      if (v->size() < w) v->resize(w);
    }
    for (std::vector<uint32_t>* v : {&ar, &ag, &ab}) {
      if (v->size() < uw) v->resize(uw);
    }
    for (std::vector<uint16_t>* v : {&br, &bg, &bb}) {
      if (v->size() < uw) v->resize(uw);
    }
  }
};

// A frame that needs no change of its samples: 8-bit monochrome into 8-bit grey with the tables the
// identity, no binning and rows kept in order (a vertical mirror only reverses them). Each row is one
// copy.
bool CopyPath(const Job& j) {
  return j.raw->layout.mono && j.raw->layout.bits == 8 && j.kind == kGrey8 && j.f == 1 && j.pixStep == 1 &&
         j.t->identity8;
}

// Full-colour pixels into BGR24 with the tables the identity, no binning, mixing or horizontal
// reordering: blue-first rows are copied, red-first rows have their red and blue swapped.
bool FullColourCopyPath(const Job& j) {
  return j.raw->layout.colour != FullColour::kNone && j.kind == kBgr24 && j.f == 1 && !j.mix && j.pixStep == 3 &&
         j.t->identity8;
}

void FullColourCopyRows(const Job& j, int uy0, int uy1) {
  const int64_t rowBytes = static_cast<int64_t>(j.raw->width) * 3;
  const bool swap = j.raw->layout.colour == FullColour::kRgb;
  for (int uy = uy0; uy < uy1; ++uy) {
    const uint8_t* src = j.raw->data + rowBytes * uy;
    uint8_t* dst = j.out + j.origin + j.rowStep * uy;
    if (!swap) {
      std::memcpy(dst, src, static_cast<size_t>(rowBytes));
      continue;
    }
    for (int64_t x = 0; x < rowBytes; x += 3) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
    }
  }
}

// Raw row y (clamped) of full-colour pixels into the three channel rows.
void LoadColourRow(const RawFrame& raw, int y, uint16_t* r, uint16_t* g, uint16_t* b) {
  y = std::min(std::max(y, 0), raw.height - 1);
  const int w = raw.width;
  const uint8_t* p = raw.data + static_cast<int64_t>(y) * w * 3;
  const bool rgb = raw.layout.colour == FullColour::kRgb;
  for (ptrdiff_t x = 0; x < w; ++x, p += 3) {
    r[x] = rgb ? p[0] : p[2];
    g[x] = p[1];
    b[x] = rgb ? p[2] : p[0];
  }
}

void ProcessRows(const Job& j, int uy0, int uy1) {
  const RawFrame& raw = *j.raw;
  const int w = raw.width;
  const int f = j.f;
  const bool mono = raw.layout.mono;
  const int rawMax = (1 << raw.layout.bits) - 1;
  const int n = f * f;
  const bool sum = j.s->binMode == 1;
  const CellLayout cell = CellOf(raw.layout.order);
  // Row buffers of this thread, kept from frame to frame (a frame allocates nothing once they have
  // grown to the width it needs).
  thread_local RowScratch scratch;
  scratch.Fit(static_cast<size_t>(w), f > 1 ? static_cast<size_t>(j.uw) : 0);
  std::vector<uint16_t>&top = scratch.top, &bot = scratch.bot, &r = scratch.r, &g = scratch.g, &b = scratch.b;
  std::vector<uint32_t>&ar = scratch.ar, &ag = scratch.ag, &ab = scratch.ab;
  std::vector<uint16_t>&br = scratch.br, &bg = scratch.bg, &bb = scratch.bb;
  auto produce = [&](int y) {  // raw row y into r, g, b (colour) or g (monochrome)
    if (mono) {
      LoadRow(raw, y, g.data());
      return;
    }
    if (raw.layout.colour != FullColour::kNone) {
      LoadColourRow(raw, y, r.data(), g.data(), b.data());
      return;
    }
    const bool odd = (y & 1) != 0;
    const int yt = odd ? y - 1 : y;
    LoadRow(raw, yt, top.data());
    LoadRow(raw, std::min(yt + 1, raw.height - 1), bot.data());
    DemosaicRow(top.data(), bot.data(), odd, w, cell, r.data(), g.data(), b.data());
  };
  auto reduce = [&](uint32_t v) {
    const uint32_t cells = static_cast<uint32_t>(n);
    return static_cast<uint16_t>(sum ? std::min<uint32_t>(v, static_cast<uint32_t>(rawMax)) : (v + cells / 2) / cells);
  };
  for (int uy = uy0; uy < uy1; ++uy) {
    const uint16_t *pr = r.data(), *pg = g.data(), *pb = b.data();
    if (f == 1) {
      produce(uy);
    } else {
      std::fill(ar.begin(), ar.begin() + j.uw, 0u);
      std::fill(ag.begin(), ag.begin() + j.uw, 0u);
      std::fill(ab.begin(), ab.begin() + j.uw, 0u);
      for (int dy = 0; dy < f; ++dy) {
        produce(uy * f + dy);
        for (int x = 0; x < j.uw * f; ++x) {
          ag[static_cast<size_t>(x / f)] += g[static_cast<size_t>(x)];
          if (!mono) {
            ar[static_cast<size_t>(x / f)] += r[static_cast<size_t>(x)];
            ab[static_cast<size_t>(x / f)] += b[static_cast<size_t>(x)];
          }
        }
      }
      for (size_t x = 0; x < static_cast<size_t>(j.uw); ++x) {
        bg[x] = reduce(ag[x]);
        br[x] = reduce(ar[x]);
        bb[x] = reduce(ab[x]);
      }
      pr = br.data();
      pg = bg.data();
      pb = bb.data();
    }
    uint8_t* dst = j.out + j.origin + j.rowStep * uy;
    if (mono) {
      switch (j.kind) {
        case kGrey8:
          WriteMono<kGrey8>(j, pg, dst);
          break;
        case kBgr24:
          WriteMono<kBgr24>(j, pg, dst);
          break;
        case kGrey16:
          WriteMono<kGrey16>(j, pg, dst);
          break;
      }
    } else {
      switch (j.kind) {
        case kGrey8:
          WriteColour<kGrey8>(j, pr, pg, pb, dst);
          break;
        case kBgr24:
          WriteColour<kBgr24>(j, pr, pg, pb, dst);
          break;
        case kGrey16:
          WriteColour<kGrey16>(j, pr, pg, pb, dst);
          break;
      }
    }
  }
}

// Rows uy0..uy1 of the upright picture (in the fast path: cell rows, two picture rows each).
void ProcessBand(const Job& j, int a, int e) {
  if (CopyPath(j)) {
    const size_t w = static_cast<size_t>(j.raw->width);
    for (int uy = a; uy < e; ++uy)
      std::memcpy(j.out + j.origin + j.rowStep * uy, j.raw->data + static_cast<int64_t>(uy) * j.raw->width, w);
    return;
  }
  if (FullColourCopyPath(j)) {
    FullColourCopyRows(j, a, e);
    return;
  }
  if (FastBayerPath(j)) {
    if (j.t->identity8) {
      Bayer8ToBgrRows<true>(j, a, e);
#if defined(CAMSDK_X86)
      _mm_sfence();  // streamed stores are seen before the frame is handed on
#endif
    } else {
      Bayer8ToBgrRows<false>(j, a, e);
    }
  } else {
    ProcessRows(j, a, e);
  }
}

}  // namespace

bool ProcessFrame(const RawFrame& frame, const IspSettings& s, uint8_t* out, int64_t capacity, IspOutput* result) {
  IspOutput size;
  if (frame.data == nullptr || out == nullptr || !IspOutputSize(frame, s, &size) || size.bytes > capacity) return false;
  // Full-colour pixels go through the colour paths (gains, saturation, grey by luminance).
  RawFrame raw = frame;
  if (raw.layout.colour != FullColour::kNone) raw.layout.mono = false;
  Job j;
  j.raw = &raw;
  j.s = &s;
  j.f = s.binMode == 0 ? 1 : s.binFactor;
  j.uw = raw.width / j.f;
  j.uh = raw.height / j.f;
  const int ob = OutBits(raw, s.outFormat);
  j.t = &TablesFor(raw, s, ob);
  j.kind = s.outFormat == kOutBgr24 ? kBgr24 : (s.outFormat == kOutGrey16 ? kGrey16 : kGrey8);
  j.mix = !raw.layout.mono && (j.kind != kBgr24 || s.monochrome || s.saturation != 100);
  j.out = out;
  // Upright pixel (ux, uy) goes to output pixel (ox, oy): mirror first, then rotate clockwise. The
  // output is stored bottom-up, so picture row oy is buffer row height - 1 - oy. All of it is linear
  // in ux and uy, so a row is written from a start offset with a constant step.
  const int64_t pb = static_cast<int64_t>(OutChannels(s.outFormat)) * OutBytesPerSample(s.outFormat);
  const int64_t W = size.width;
  const int64_t H1 = size.height - 1;
  const int64_t uw1 = j.uw - 1;
  const int64_t uh1 = j.uh - 1;
  auto offset = [&](int64_t ux, int64_t uy) {
    const int64_t mx = s.mirrorH ? uw1 - ux : ux;
    const int64_t my = s.mirrorV ? uh1 - uy : uy;
    int64_t ox, oy;
    switch (s.rotate) {
      case 1:
        ox = uh1 - my;
        oy = mx;
        break;
      case 2:
        ox = uw1 - mx;
        oy = uh1 - my;
        break;
      case 3:
        ox = my;
        oy = uw1 - mx;
        break;
      default:
        ox = mx;
        oy = my;
        break;
    }
    return ((H1 - oy) * W + ox) * pb;
  };
  j.origin = offset(0, 0);
  j.pixStep = j.uw > 1 ? offset(1, 0) - j.origin : pb;
  j.rowStep = j.uh > 1 ? offset(0, 1) - j.origin : 0;
  const bool fast = FastBayerPath(j);
  const int units = fast ? (j.uh + 1) / 2 : j.uh;  // the fast path works on pairs of rows

  // Large frames are split into bands processed in parallel by the calling thread and the pool's
  // workers. A frame that is only copied stays on the calling thread: a copy is bound by memory, and
  // waking helpers would cost more than it saves.
  const int64_t pixels = static_cast<int64_t>(raw.width) * raw.height;
  unsigned workers = 1;
  if (s.workers > 0) {
    workers = static_cast<unsigned>(s.workers);
  } else if (pixels >= (1 << 20) && !CopyPath(j) && !FullColourCopyPath(j)) {
    workers = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8u);
    workers = std::min<unsigned>(workers, static_cast<unsigned>(std::max<int64_t>(1, pixels >> 19)));
  }
  workers = std::min<unsigned>(workers, static_cast<unsigned>(units));
  if (workers <= 1) {
    ProcessBand(j, 0, units);
  } else {
    struct Bands {
      const Job* job;
      int units;
      int per;
    } bands{&j, units, (units + static_cast<int>(workers) - 1) / static_cast<int>(workers)};
    RunBands(
        static_cast<int>(workers), static_cast<int>(workers) - 1,
        [](void* ctx, int index) {
          const Bands& b = *static_cast<const Bands*>(ctx);
          const int a = index * b.per;
          const int e = std::min(b.units, a + b.per);
          if (a < e) ProcessBand(*b.job, a, e);
        },
        &bands);
  }
  *result = size;
  return true;
}

}  // namespace camsdk
