// Raw-to-output processing: demosaic, binning, channel gains, saturation, tone curve, mirror and rotation.
#include "simcam/sim_isp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace qmsim {
namespace {

// Turns a raw sensor frame into a packed grey or BGR picture in a caller's buffer. ProcessFrame
// validates through IspOutputSize, picks the lookup tables, reduces mirror and rotation to one
// start offset and two byte steps, and hands a Job to ProcessRows, on several threads when the
// frame is large. Each row is then loaded, demosaiced for colour sensors, optionally binned in raw
// levels, and passed through the tables by WriteMono or WriteColour. The Job and its tables are
// shared read-only by the threads, so both must stay unchanged until the last one has joined.
constexpr int kWorkBits = 12;
constexpr int kWorkMax = (1 << kWorkBits) - 1;

// 16-bit grey keeps the sensor's own depth in the low bits of each sample: a 10-bit sensor gives
// 0..1023, not values stretched to 65535.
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

  // Gains are left out of the comparison for monochrome sensors because Build pins them to 100
  // there; a changed gain setting must not force a rebuild. A setting that Build starts to use has
  // to be compared here too, or stale tables would be served.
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
      toWork[c].resize(static_cast<size_t>(rawCount));
      for (int v = 0; v < rawCount; ++v) {
        // Scales the raw value up to 12 bits, then applies the gain in percent. For an 8-bit
        // sensor, value 200 at gain 150 gives 200 << 4 = 3200, then 4800, which is cut to 4095. A
        // negative gain counts as 0. The cut keeps each entry a valid index into toOut.
        int64_t w = (static_cast<int64_t>(v) << (kWorkBits - bits)) * std::max(gain[c], 0) / 100;
        toWork[c][static_cast<size_t>(v)] = static_cast<uint16_t>(std::min<int64_t>(w, kWorkMax));
      }
    }
    const int outMax = (1 << ob) - 1;
    // The exponent is the inverse of gamma/100, and a gamma below 1 counts as 1 so the division is
    // defined. With 8-bit output and gamma 200, level 64 becomes round(255 * (64/255)^0.5) = 128.
    const double g = 100.0 / std::max(gamma, 1);
    const double k = contrast / 100.0;
    const double mid = (outMax + 1) / 2.0;
    toOut.resize(kWorkMax + 1);
    for (int w = 0; w <= kWorkMax; ++w) {
      // The order is fixed: reduce to output depth, gamma, contrast about mid-level, clamp,
      // invert. At 8 bits, contrast 200 moves level 100 to 128 + (100 - 128) * 2 = 72. Clamping
      // has to come before the inversion, otherwise outMax - o could leave the output range.
      double t = static_cast<double>(w >> (kWorkBits - ob));
      if (gamma != 100) t = std::round(outMax * std::pow(t / outMax, g));
      if (contrast != 100) t = std::round(mid + (t - mid) * k);
      t = std::min<double>(std::max<double>(t, 0.0), outMax);
      int o = static_cast<int>(t);
      if (inverse) o = outMax - o;
      toOut[static_cast<size_t>(w)] = static_cast<uint16_t>(o);
    }
    for (int c = 0; c < 3; ++c) {
      direct[c].resize(static_cast<size_t>(rawCount));
      for (size_t v = 0; v < direct[c].size(); ++v) direct[c][v] = toOut[toWork[c][v]];
    }
  }
};

// Keeps one table set per calling thread, rebuilt only when the settings differ. The reference
// stays valid for the life of the thread, but a later call on the same thread with other settings
// overwrites what it refers to.
const Tables& TablesFor(const RawFrame& r, const IspSettings& s, int ob) {
  thread_local Tables t;
  if (!t.Matches(r, s, ob)) t.Build(r, s, ob);
  return t;
}

}  // namespace

// Checks the settings and the frame, then derives the output size; out is written only on success.
// Binning drops the incomplete cells at the right and bottom: 1000x750 by 4 gives 250x187, and a
// quarter turn swaps that to 187x250. Rows have no padding, so BGR needs 250 * 187 * 3 = 140250
// bytes. The bin factor must be in range even when binning is off.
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

namespace {

// The weights add up to 256, so equal channels come back unchanged and working levels up to 4095
// give a result that still fits the toOut table.
inline int Luma(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }
inline int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Output kinds of the row writers.
enum Kind { kGrey8, kBgr24, kGrey16 };

struct Job {
  const RawFrame* raw;
  const IspSettings* s;
  const Tables* t;
  int f;             // bin factor (1 = none)
  int uw, uh;        // upright (binned) size
  Kind kind;
  bool mix;          // colour sensor with grey output, monochrome or saturation
  uint8_t* out;
  int64_t rowStep;   // bytes between upright rows at ux = 0
  // Both steps can be negative, and after a quarter turn pixStep spans a whole output row.
  int64_t pixStep;   // bytes between upright pixels along a row
  int64_t origin;    // byte offset of upright pixel (0, 0)
};

// Loads raw row y (clamped) as masked 16-bit samples.
void LoadRow(const RawFrame& raw, int y, uint16_t* dst) {
  y = std::min(std::max(y, 0), raw.height - 1);
  const int w = raw.width;
  if (raw.bits <= 8) {
    const uint8_t* p = raw.data + static_cast<int64_t>(y) * w;
    for (int x = 0; x < w; ++x) dst[x] = p[x];
  } else {
    const uint8_t* p = raw.data + static_cast<int64_t>(y) * w * 2;
    // Bits above the sensor depth are cleared because the samples index tables of exactly 1 <<
    // bits entries. At 12 bits, the bytes 0x34 0xF2 read as 0x234.
    const uint16_t mask = static_cast<uint16_t>((1 << raw.bits) - 1);
    for (int x = 0; x < w; ++x) dst[x] = static_cast<uint16_t>((p[2 * x] | (p[2 * x + 1] << 8)) & mask);
  }
}

// Demosaic of raw row y by 2x2 cell (G R / B G): the cell's red and blue, the pixel's own green or
// the mean of the cell's greens. top and bot are the cell's rows.
void DemosaicRow(const uint16_t* top, const uint16_t* bot, bool oddRow, int w, uint16_t* r, uint16_t* g, uint16_t* b) {
  int x = 0;
  for (; x + 1 < w; x += 2) {
    const uint16_t cr = top[x + 1];
    const uint16_t cb = bot[x];
    const uint16_t mean = static_cast<uint16_t>((top[x] + bot[x + 1] + 1) >> 1);
    r[x] = r[x + 1] = cr;
    b[x] = b[x + 1] = cb;
    // In the cell's lower row the left pixel is the blue site and takes the mean green, while the
    // right one has its own green; in the upper row it is the other way round.
    if (oddRow) {
      g[x] = mean;
      g[x + 1] = bot[x + 1];
    } else {
      g[x] = top[x];
      g[x + 1] = mean;
    }
  }
  if (x < w) {  // odd width: the last cell has one column
    // A lone column has no red site, so the green sample above stands in for red.
    r[x] = top[x];
    b[x] = bot[x];
    g[x] = oddRow ? static_cast<uint16_t>((top[x] + bot[x] + 1) >> 1) : top[x];
  }
}

// The kind is a template parameter, so the layout is chosen at compile time and not per pixel.
// Grey kinds take their value from gv; 16-bit samples are stored low byte first.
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
  // Without mixing, the channels are independent and one combined lookup per channel does gains
  // and tone curve together.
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
  const bool grey = K != kBgr24 || j.s->monochrome;
  const int sat = j.s->saturation;
  for (int x = 0; x < j.uw; ++x, dst += j.pixStep) {
    // Mixing needs all three channels after gains but before the tone curve, so the two lookups
    // are done separately here.
    int cr = wr[r[x]];
    int cg = wg[g[x]];
    int cb = wb[b[x]];
    const int y = Luma(cr, cg, cb);
    if (grey) {
      Put<K>(dst, to[y], to[y], to[y]);
    } else {
      // Moves each channel away from or towards the luma by the saturation percentage. With y =
      // 2000, a channel at 3000 and saturation 50 gives 2500; a channel at 3500 and saturation 200
      // gives 5000, clamped to 4095 so that it can index the tone table.
      cr = Clamp(y + (cr - y) * sat / 100, kWorkMax);
      cg = Clamp(y + (cg - y) * sat / 100, kWorkMax);
      cb = Clamp(y + (cb - y) * sat / 100, kWorkMax);
      Put<K>(dst, to[cb], to[cg], to[cr]);
    }
  }
}

// Processes upright rows uy0 up to but not including uy1. Its scratch buffers are local and rows
// land on separate output pixels, so disjoint ranges can run at the same time.
void ProcessRows(const Job& j, int uy0, int uy1) {
  const RawFrame& raw = *j.raw;
  const int w = raw.width;
  const int f = j.f;
  const int rawMax = (1 << raw.bits) - 1;
  const int n = f * f;
  const bool sum = j.s->binMode == 1;
  const size_t rowLen = static_cast<size_t>(w);
  std::vector<uint16_t> top(rowLen), bot(rowLen), r(rowLen), g(rowLen), b(rowLen);
  std::vector<uint32_t> ar, ag, ab;
  std::vector<uint16_t> br, bg, bb;
  if (f > 1) {
    const size_t uw = static_cast<size_t>(j.uw);
    ar.resize(uw);
    ag.resize(uw);
    ab.resize(uw);
    br.resize(uw);
    bg.resize(uw);
    bb.resize(uw);
  }
  auto produce = [&](int y) {  // raw row y into r, g, b (colour) or g (monochrome)
    if (raw.mono) {
      LoadRow(raw, y, g.data());
      return;
    }
    // The row's place in the Bayer cell follows from its position on the sensor, not in the
    // buffer. With originY 3, buffer row 0 is a lower row whose partner was not captured; LoadRow
    // clamps -1 to 0, so the row serves as both halves of the cell.
    const bool odd = ((raw.originY + y) & 1) != 0;
    const int yt = odd ? y - 1 : y;
    LoadRow(raw, yt, top.data());
    LoadRow(raw, std::min(yt + 1, raw.height - 1), bot.data());
    DemosaicRow(top.data(), bot.data(), odd, w, r.data(), g.data(), b.data());
  };
  auto reduce = [&](uint32_t v) {
    const uint32_t cells = static_cast<uint32_t>(n);
    // Summing saturates at the raw maximum, averaging rounds to nearest. Four 8-bit samples of 100
    // give 255 when summed and (400 + 2) / 4 = 100 when averaged. Either way the result stays a
    // valid raw table index.
    return static_cast<uint16_t>(sum ? std::min<uint32_t>(v, static_cast<uint32_t>(rawMax)) : (v + cells / 2) / cells);
  };
  for (int uy = uy0; uy < uy1; ++uy) {
    const uint16_t *pr = r.data(), *pg = g.data(), *pb = b.data();
    if (f == 1) {
      produce(uy);
    } else {
      std::fill(ar.begin(), ar.end(), 0u);
      std::fill(ag.begin(), ag.end(), 0u);
      std::fill(ab.begin(), ab.end(), 0u);
      for (int dy = 0; dy < f; ++dy) {
        produce(uy * f + dy);
        const size_t uf = static_cast<size_t>(f);
        // Covers uw * f columns, which leaves out the remainder that does not fill a bin.
        for (size_t x = 0; x < ar.size() * uf; ++x) {
          ag[x / uf] += g[x];
          if (!raw.mono) {
            ar[x / uf] += r[x];
            ab[x / uf] += b[x];
          }
        }
      }
      for (size_t x = 0; x < ar.size(); ++x) {
        bg[x] = reduce(ag[x]);
        br[x] = reduce(ar[x]);
        bb[x] = reduce(ab[x]);
      }
      pr = br.data();
      pg = bg.data();
      pb = bb.data();
    }
    uint8_t* dst = j.out + j.origin + j.rowStep * uy;
    if (raw.mono) {
      switch (j.kind) {
        case kGrey8: WriteMono<kGrey8>(j, pg, dst); break;
        case kBgr24: WriteMono<kBgr24>(j, pg, dst); break;
        case kGrey16: WriteMono<kGrey16>(j, pg, dst); break;
      }
    } else {
      switch (j.kind) {
        case kGrey8: WriteColour<kGrey8>(j, pr, pg, pb, dst); break;
        case kBgr24: WriteColour<kBgr24>(j, pr, pg, pb, dst); break;
        case kGrey16: WriteColour<kGrey16>(j, pr, pg, pb, dst); break;
      }
    }
  }
}

}  // namespace

bool ProcessFrame(const RawFrame& raw, const IspSettings& s, uint8_t* out, int64_t capacity, IspOutput* result) {
  IspOutput size;
  // The size check must precede the divisions below, as it rules out a bin factor of 0. On failure
  // neither out nor result is touched.
  if (raw.data == nullptr || out == nullptr || !IspOutputSize(raw, s, &size) || size.bytes > capacity) return false;
  Job j;
  j.raw = &raw;
  j.s = &s;
  j.f = s.binMode == 0 ? 1 : s.binFactor;
  j.uw = raw.width / j.f;
  j.uh = raw.height / j.f;
  const int ob = OutBits(raw, s.outFormat);
  j.t = &TablesFor(raw, s, ob);
  j.kind = s.outFormat == kOutBgr24 ? kBgr24 : (s.outFormat == kOutGrey16 ? kGrey16 : kGrey8);
  j.mix = !raw.mono && (j.kind != kBgr24 || s.monochrome || s.saturation != 100);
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
      case 1: ox = uh1 - my; oy = mx; break;
      case 2: ox = uw1 - mx; oy = uh1 - my; break;
      case 3: ox = my; oy = uw1 - mx; break;
      default: ox = mx; oy = my; break;
    }
    return ((H1 - oy) * W + ox) * pb;
  };
  // Samples the linear mapping at the origin and one pixel along each axis. For a 4x3 upright BGR
  // picture with rotate 1, the offsets are 33, 24 and 30, so pixStep is -9 and rowStep -3. A
  // single column or row has no neighbour to sample and takes a fixed step.
  j.origin = offset(0, 0);
  j.pixStep = j.uw > 1 ? offset(1, 0) - j.origin : pb;
  j.rowStep = j.uh > 1 ? offset(0, 1) - j.origin : 0;

  // Large frames are split into bands processed in parallel.
  const int64_t pixels = static_cast<int64_t>(raw.width) * raw.height;
  unsigned workers = 1;
  if (pixels >= (1 << 20)) {
    workers = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8u);
    // Gives each thread at least half a mebipixel: a 1920x1080 frame allows 3 threads, however
    // many cores there are.
    workers = std::min<unsigned>(workers, static_cast<unsigned>(std::max<int64_t>(1, pixels >> 19)));
    workers = std::min<unsigned>(workers, static_cast<unsigned>(j.uh));
  }
  if (workers <= 1) {
    ProcessRows(j, 0, j.uh);
  } else {
    std::vector<std::thread> band;
    // Rounded up so the bands cover every row. With 9 rows and 8 threads, per is 2 and the bands
    // starting at row 10 and beyond are empty, which the a < e test skips.
    const int per = (j.uh + static_cast<int>(workers) - 1) / static_cast<int>(workers);
    for (unsigned i = 1; i < workers; ++i) {
      const int a = static_cast<int>(i) * per;
      const int e = std::min(j.uh, a + per);
      if (a < e) band.emplace_back([&j, a, e] { ProcessRows(j, a, e); });
    }
    ProcessRows(j, 0, std::min(j.uh, per));
    // The threads hold a reference to the local Job and write into the caller's buffer, so they
    // must finish before this returns.
    for (std::thread& t : band) t.join();
  }
  *result = size;
  return true;
}

}  // namespace qmsim
