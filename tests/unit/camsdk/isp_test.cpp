// The shared core's processing of raw frames in the layouts only the GenICam SDK's cameras deliver:
// the four Bayer orders (each pixel computed by hand from its 2x2 cell), frame sizes that leave a
// remainder to every vectorised path, 16-bit samples, and full-colour RGB and BGR pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cameras/core/isp.h"

namespace {

using camsdk::BayerOrder;

// Colour of site (x, y): 0 blue, 1 green, 2 red (the BGR channel it fills).
int SiteChannel(BayerOrder o, int x, int y) {
  const bool top = (y & 1) == 0, left = (x & 1) == 0;
  switch (o) {
    case BayerOrder::kGR:
      return top ? (left ? 1 : 2) : (left ? 0 : 1);
    case BayerOrder::kRG:
      return top ? (left ? 2 : 1) : (left ? 1 : 0);
    case BayerOrder::kGB:
      return top ? (left ? 1 : 0) : (left ? 2 : 1);
    case BayerOrder::kBG:
      return top ? (left ? 0 : 1) : (left ? 1 : 2);
  }
  return 1;
}

std::vector<uint8_t> Mosaic(int w, int h, uint32_t seed) {
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h);
  for (uint8_t& v : raw) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 23);
  }
  return raw;
}

// Faults caught: a Bayer order read with another's sites, a cell mean rounded differently, the last
// column of an odd width or the last row of an odd height taken from outside the frame, a vectorised
// path that differs from the rule, rows not stored bottom-up.
TEST(Demosaic, EveryOrderAndSizeFollowsTheCellRule) {
  const struct {
    BayerOrder order;
    const char* name;
  } orders[] = {{BayerOrder::kGR, "GR"}, {BayerOrder::kRG, "RG"}, {BayerOrder::kGB, "GB"}, {BayerOrder::kBG, "BG"}};
  const int sizes[][2] = {{64, 8}, {37, 21}, {50, 3}, {1, 1}, {2, 2}, {17, 2}};
  for (const auto& o : orders) {
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      SCOPED_TRACE(testing::Message() << o.name << " " << w << "x" << h);
      const std::vector<uint8_t> raw = Mosaic(w, h, static_cast<uint32_t>(w * 131 + h));
      auto at = [&](int x, int y) {
        return static_cast<int>(raw[static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)]);
      };
      camsdk::RawFrame frame;
      frame.data = raw.data();
      frame.width = w;
      frame.height = h;
      frame.layout = {8, false, o.order};
      camsdk::IspSettings s;
      s.outFormat = camsdk::kOutBgr24;
      std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3, 0xEE);
      camsdk::IspOutput result;
      ASSERT_TRUE(camsdk::ProcessFrame(frame, s, out.data(), static_cast<int64_t>(out.size()), &result));
      int wrong = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The cell's samples (a cell cut by the frame's edge repeats its last row).
          const int cx = x & ~1, cy = y & ~1;
          int value[3] = {-1, -1, -1};  // blue, green, red found in the cell
          int greens = 0, greenSum = 0;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2 && cx + dx < w; ++dx) {
              const int c = SiteChannel(o.order, cx + dx, cy + dy);
              const int v = at(cx + dx, cy + dy);
              if (c == 1) {
                ++greens;
                greenSum += v;
              } else {
                value[c] = v;
              }
            }
          }
          if (greens == 0) continue;
          const int own = SiteChannel(o.order, x, y);
          const int green = own == 1 ? at(x, y) : (greenSum + greens - 1) / greens;
          if (value[0] < 0 || value[2] < 0) continue;  // a one-column cell lacks a colour: no rule
          const uint8_t* p = out.data() + (static_cast<size_t>(h - 1 - y) * w + x) * 3;
          wrong += p[0] != value[0] || p[1] != green || p[2] != value[2];
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Faults caught: 16-bit samples cut to 12 bits in the working level, or changed on their way to the
// 16-bit grey output.
TEST(Processing, SixteenBitSamplesPassUnchanged) {
  const int w = 19, h = 5;
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 2);
  for (size_t i = 0; i < raw.size() / 2; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 4099u + 7u);
    raw[2 * i] = static_cast<uint8_t>(v & 0xFF);
    raw[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  camsdk::RawFrame frame;
  frame.data = raw.data();
  frame.width = w;
  frame.height = h;
  frame.layout = {16, true, BayerOrder::kGR};
  camsdk::IspSettings s;
  s.outFormat = camsdk::kOutGrey16;
  std::vector<uint8_t> out(raw.size());
  camsdk::IspOutput result;
  ASSERT_TRUE(camsdk::ProcessFrame(frame, s, out.data(), static_cast<int64_t>(out.size()), &result));
  for (int y = 0; y < h; ++y) {
    // Bottom-up: output row y is picture row h - 1 - y.
    EXPECT_EQ(0, std::memcmp(out.data() + static_cast<size_t>(y) * w * 2,
                             raw.data() + static_cast<size_t>(h - 1 - y) * w * 2, static_cast<size_t>(w) * 2))
        << "row " << y;
  }
}

// A tiny full-colour frame: pixel (x, y) has red, green and blue samples spread over the whole range.
struct ColourPixel {
  int r, g, b;
};
ColourPixel ColourAt(int x, int y) {
  return {(x * 53 + y * 29 + 7) % 256, (x * 17 + y * 91 + 200) % 256, (x * 101 + y * 13 + 31) % 256};
}

// Faults caught: red and blue exchanged for either sample order, BGR8 rows not copied as they are,
// the grey weights other than the colour path's luminance, channel gains, binning, inversion, mirror
// or rotation skipped for full-colour input, rows not stored bottom-up, the band split of a frame
// losing or repeating rows, a 10-bit full-colour layout accepted.
TEST(FullColour, RgbAndBgrFramesThroughEverySetting) {
  const int w = 7, h = 5;
  struct Setting {
    const char* name;
    uint32_t format;
    int gainR, gainG, gainB;
    bool inverse, mirrorH, mirrorV;
    int rotate, bin, workers;
  };
  const Setting settings[] = {
      {"bgr24", camsdk::kOutBgr24, 100, 100, 100, false, false, false, 0, 1, 0},
      {"grey8", camsdk::kOutGrey8, 100, 100, 100, false, false, false, 0, 1, 0},
      {"bgr24 gains", camsdk::kOutBgr24, 150, 80, 210, false, false, false, 0, 1, 0},
      {"grey8 gains", camsdk::kOutGrey8, 150, 80, 210, false, false, false, 0, 1, 0},
      {"bgr24 inverse mirrored", camsdk::kOutBgr24, 100, 100, 100, true, true, true, 0, 1, 0},
      {"grey8 mirrored", camsdk::kOutGrey8, 100, 100, 100, false, true, false, 0, 1, 0},
      {"bgr24 rotated", camsdk::kOutBgr24, 100, 100, 100, false, false, true, 1, 1, 0},
      {"bgr24 binned", camsdk::kOutBgr24, 100, 100, 100, false, false, false, 0, 2, 0},
      {"grey8 binned", camsdk::kOutGrey8, 100, 100, 100, false, false, false, 0, 2, 0},
      {"bgr24 in bands", camsdk::kOutBgr24, 100, 100, 100, false, false, false, 0, 1, 3},
      {"grey8 in bands", camsdk::kOutGrey8, 120, 100, 100, false, false, false, 0, 1, 3},
  };
  const struct {
    camsdk::FullColour colour;
    const char* name;
  } orders[] = {{camsdk::FullColour::kRgb, "RGB"}, {camsdk::FullColour::kBgr, "BGR"}};
  for (const auto& o : orders) {
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const ColourPixel c = ColourAt(x, y);
        uint8_t* p = raw.data() + (static_cast<size_t>(y) * w + x) * 3;
        const bool rgb = o.colour == camsdk::FullColour::kRgb;
        p[0] = static_cast<uint8_t>(rgb ? c.r : c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(rgb ? c.b : c.r);
      }
    }
    camsdk::RawFrame frame;
    frame.data = raw.data();
    frame.width = w;
    frame.height = h;
    frame.layout.bits = 8;
    frame.layout.mono = false;
    frame.layout.colour = o.colour;
    for (const Setting& st : settings) {
      SCOPED_TRACE(testing::Message() << o.name << " " << st.name);
      camsdk::IspSettings s;
      s.outFormat = st.format;
      s.gainR = st.gainR;
      s.gainG = st.gainG;
      s.gainB = st.gainB;
      s.inverse = st.inverse;
      s.mirrorH = st.mirrorH;
      s.mirrorV = st.mirrorV;
      s.rotate = st.rotate;
      s.binMode = st.bin > 1 ? 2 : 0;
      s.binFactor = st.bin;
      s.workers = st.workers;
      const int channels = st.format == camsdk::kOutBgr24 ? 3 : 1;
      const int uw = w / st.bin, uh = h / st.bin;
      const int ow = (st.rotate & 1) != 0 ? uh : uw, oh = (st.rotate & 1) != 0 ? uw : uh;
      std::vector<uint8_t> out(static_cast<size_t>(uw) * uh * channels, 0xEE);
      camsdk::IspOutput result;
      ASSERT_TRUE(camsdk::ProcessFrame(frame, s, out.data(), static_cast<int64_t>(out.size()), &result));
      EXPECT_EQ(result.width, ow);
      EXPECT_EQ(result.height, oh);
      EXPECT_EQ(result.bytes, static_cast<int64_t>(out.size()));
      // 8-bit samples become 12-bit working levels (times the gain, at most 4095) and go back to 8
      // bits; grey is (77 R + 150 G + 29 B + 128) >> 8 of the working levels.
      auto work = [](int v, int gain) { return std::min(v * 16 * gain / 100, 4095); };
      auto toOut = [&](int level) { return st.inverse ? 255 - (level >> 4) : level >> 4; };
      int wrong = 0;
      for (int uy = 0; uy < uh; ++uy) {
        for (int ux = 0; ux < uw; ++ux) {
          int sum[3] = {0, 0, 0};  // r, g, b of the bin
          for (int dy = 0; dy < st.bin; ++dy) {
            for (int dx = 0; dx < st.bin; ++dx) {
              const ColourPixel c = ColourAt(ux * st.bin + dx, uy * st.bin + dy);
              sum[0] += c.r;
              sum[1] += c.g;
              sum[2] += c.b;
            }
          }
          const int n = st.bin * st.bin;
          const int r = work((sum[0] + n / 2) / n, st.gainR);
          const int g = work((sum[1] + n / 2) / n, st.gainG);
          const int b = work((sum[2] + n / 2) / n, st.gainB);
          // Mirror, then rotate clockwise; row oy of the picture is buffer row oh - 1 - oy.
          const int mx = st.mirrorH ? uw - 1 - ux : ux;
          const int my = st.mirrorV ? uh - 1 - uy : uy;
          const int ox = st.rotate == 1 ? uh - 1 - my : mx;
          const int oy = st.rotate == 1 ? mx : my;
          const uint8_t* p = out.data() + (static_cast<size_t>(oh - 1 - oy) * ow + ox) * channels;
          if (channels == 3) {
            wrong += p[0] != toOut(b) || p[1] != toOut(g) || p[2] != toOut(r);
          } else {
            wrong += p[0] != toOut((77 * r + 150 * g + 29 * b + 128) >> 8);
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
  // BGR8 into BGR24 with nothing to change: the output rows are the raw rows, bottom row first.
  {
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + 5);
    camsdk::RawFrame frame;
    frame.data = raw.data();
    frame.width = w;
    frame.height = h;
    frame.layout.mono = false;
    frame.layout.colour = camsdk::FullColour::kBgr;
    camsdk::IspSettings s;
    s.outFormat = camsdk::kOutBgr24;
    std::vector<uint8_t> out(raw.size(), 0xEE);
    camsdk::IspOutput result;
    ASSERT_TRUE(camsdk::ProcessFrame(frame, s, out.data(), static_cast<int64_t>(out.size()), &result));
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(std::memcmp(out.data() + static_cast<size_t>(h - 1 - y) * w * 3,
                            raw.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3),
                0)
          << "row " << y;
    }
    // Full-colour samples are 8-bit only; the processing refuses another depth and writes nothing.
    frame.layout.bits = 10;
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_FALSE(camsdk::ProcessFrame(frame, s, out.data(), static_cast<int64_t>(out.size()), &result));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
  }
}

}  // namespace
