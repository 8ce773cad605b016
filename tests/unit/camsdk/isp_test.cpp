// The shared core's processing of raw frames in the layouts only the GenICam SDK's cameras deliver:
// the four Bayer orders (each pixel computed by hand from its 2x2 cell), frame sizes that leave a
// remainder to every vectorised path, and 16-bit samples.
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

}  // namespace
