// Simulated SDK: the test pattern's formula, output formats and heads, geometry, colour and tone, replay.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tests/unit/simcam/simcam_fixture.h"

namespace qmtest {
namespace {

constexpr uint32_t kGrey8 = 0x1080001;
constexpr uint32_t kBgr24 = 0x2180015;
constexpr uint32_t kGrey16 = 0x1100007;

// Colour of the Bayer site at a sensor position: 0 green, 1 red, 2 blue.
int SiteColour(int x, int y) { return (y & 1) == 0 ? ((x & 1) ? 1 : 0) : ((x & 1) ? 0 : 2); }
// Rows of the frame-number box of a 120-row frame (font unit 2 pixels, box 9 units high 8 pixels
// down): the pattern formula holds below them.
constexpr int kBelowBox = 8 + 18;

uint16_t At16(const std::vector<uint8_t>& p, int w, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * w + x) * 2;
  return static_cast<uint16_t>(p[i] | (p[i + 1] << 8));
}

class FrameTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Configure(qmtest::CameraConfig("mono12_colour10_160x120.conf"));
    mono_ = Open(0);
    colour_ = Open(1);
    ASSERT_NE(mono_, 0);
    ASSERT_NE(colour_, 0);
  }
  int mono_ = 0;
  int colour_ = 0;
};

// Fault caught: pixels that are not the documented function of frame, position, exposure and gain.
// The samples are worked out by hand from the pattern's definition (cameras/simulator/README.md): level
// (x + 2y + 4n) & 255, times 2^(12-8), exposure / 10000 and the gain (steps of 0.125), rounded,
// at most 4095. At the six points the levels are 64 82 212 153 255 0 in frame 3 and 76 94 224 165
// 11 12 in frame 70.
TEST_F(FrameTest, MonochromePixelsFollowThePatternForSeveralSettings) {
  struct Point {
    int x, y;
  };
  const Point points[6] = {{0, 26}, {10, 30}, {100, 50}, {159, 119}, {63, 90}, {64, 90}};
  struct Row {
    double exposure;
    int gain;  // steps
    uint32_t frame;
    uint16_t want[6];
  } rows[] = {
      {10000, 8, 3, {1024, 1312, 3392, 2448, 4080, 0}},    // x 16
      {5000, 8, 3, {512, 656, 1696, 1224, 2040, 0}},       // x 8
      {10000, 16, 3, {2048, 2624, 4095, 4095, 4095, 0}},   // x 32, clipped
      {20000, 12, 3, {3072, 3936, 4095, 4095, 4095, 0}},   // x 48
      {30000, 128, 3, {4095, 4095, 4095, 4095, 4095, 0}},  // x 768
      {1000, 1, 3, {13, 16, 42, 31, 51, 0}},               // x 0.2, rounded
      {10000, 8, 70, {1216, 1504, 3584, 2640, 176, 192}},
      {5000, 8, 70, {608, 752, 1792, 1320, 88, 96}},
      {20000, 12, 70, {3648, 4095, 4095, 4095, 528, 576}},
      {1000, 1, 70, {15, 19, 45, 33, 2, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "exposure " << r.exposure << " gain " << r.gain << " frame " << r.frame);
    ASSERT_EQ(CameraSetExposureTime(mono_, r.exposure), 0);
    ASSERT_EQ(CameraSetAnalogGain(mono_, r.gain), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> picture = RenderPicture(0, r.frame, kGrey16, &w, &h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(At16(picture, 160, points[k].x, points[k].y), r.want[k]) << points[k].x << "," << points[k].y;
    }
  }

  // A grabbed frame is that function of its own frame number; its 8-bit output is the 12-bit
  // sample without its low 4 bits.
  ASSERT_EQ(CameraSetExposureTime(mono_, 10000), 0);
  ASSERT_EQ(CameraSetAnalogGain(mono_, 8), 0);
  ASSERT_EQ(CameraSetIspOutFormat(mono_, kGrey16), 0);
  Processed p;
  ASSERT_TRUE(GrabOne(mono_, &p));
  ASSERT_EQ(p.head.iWidth, 160);
  ASSERT_EQ(p.head.iHeight, 120);
  const uint32_t n = p.raw.uiFrameId;
  int w = 0, h = 0;
  EXPECT_EQ(p.picture, RenderPicture(0, n, kGrey16, &w, &h));
  EXPECT_EQ(At16(p.picture, 160, 0, 26), ((52 + 4 * n) & 255) * 16);
  std::vector<uint8_t> g8 = RenderPicture(0, n, kGrey8, &w, &h);
  ASSERT_EQ(g8.size(), 160u * 120u);
  for (int y = kBelowBox; y < 120; y += 7)
    for (int x = 0; x < 160; x += 3) ASSERT_EQ(g8[static_cast<size_t>(y) * 160 + x], At16(p.picture, 160, x, y) >> 4);
}

// Fault caught: a colour frame whose channels do not come from the documented Bayer sites and gains.
// Worked out by hand for frame 3 (10 bits, exposure 10000, gain 1): sites green (even row, even
// column), red (even row, odd column), blue (odd row, even column), green; red and blue from the
// 2x2 cell's sites, green its own or the cell's two greens averaged; each channel
// min(4095, 4 v * gain / 100) / 16. At (0, 26) the raw values are green 256, red 600, blue 944.
TEST_F(FrameTest, ColourPixelsFollowThePatternWithChannelGains) {
  struct Point {
    int x, y;
  };
  const Point points[6] = {{0, 26}, {1, 26}, {0, 27}, {1, 27}, {101, 51}, {158, 118}};
  struct Bgr {
    uint8_t b, g, r;
  };
  struct Row {
    int r, g, b;
    Bgr want[6];
  } rows[] = {
      {100, 100, 100, {{236, 64, 150}, {236, 65, 150}, {236, 65, 150}, {236, 67, 150}, {128, 215, 42}, {66, 150, 236}}},
      {150, 100, 50, {{118, 64, 225}, {118, 65, 225}, {118, 65, 225}, {118, 67, 225}, {64, 215, 63}, {33, 150, 255}}},
      {400, 20, 250, {{255, 12, 255}, {255, 13, 255}, {255, 13, 255}, {255, 13, 255}, {255, 43, 168}, {165, 30, 255}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "gains " << row.r << " " << row.g << " " << row.b);
    ASSERT_EQ(CameraSetGain(colour_, row.r, row.g, row.b), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> picture = RenderPicture(1, 3, kBgr24, &w, &h);
    ASSERT_EQ(w, 160);
    for (int k = 0; k < 6; ++k) {
      const uint8_t* px = &picture[(static_cast<size_t>(points[k].y) * 160 + points[k].x) * 3];
      SCOPED_TRACE(testing::Message() << points[k].x << "," << points[k].y);
      EXPECT_EQ(px[0], row.want[k].b);
      EXPECT_EQ(px[1], row.want[k].g);
      EXPECT_EQ(px[2], row.want[k].r);
    }
    // A grabbed frame is that function of its own frame number.
    Processed p;
    ASSERT_TRUE(GrabOne(colour_, &p));
    ASSERT_EQ(p.head.uiMediaType, kBgr24);
    EXPECT_EQ(p.picture, RenderPicture(1, p.raw.uiFrameId, kBgr24, &w, &h));
  }
}

// Fault caught: the frame number not drawn, or drawn the same for every frame.
TEST_F(FrameTest, FrameNumberIsDrawnInTheBox) {
  int w = 0, h = 0;
  std::vector<uint8_t> f0 = RenderPicture(0, 0, kGrey8, &w, &h);
  std::vector<uint8_t> f1 = RenderPicture(0, 1, kGrey8, &w, &h);
  ASSERT_EQ(w, 160);
  auto px = [&](const std::vector<uint8_t>& f, int x, int y) { return f[static_cast<size_t>(y) * 160 + x]; };
  EXPECT_EQ(px(f0, 8, 8), 0);      // box background
  EXPECT_EQ(px(f0, 10, 12), 255);  // left stroke of "0"
  EXPECT_EQ(px(f1, 10, 12), 0);    // "1" has none there
  EXPECT_EQ(px(f1, 14, 10), 255);  // the top of "1"
}

// Fault caught: a processed frame stored top-down, which a host that reverses the rows (as for a
// bottom-up bitmap) shows upside down; a raw frame not in sensor order; mirror or rotation applied
// to the stored rows instead of the upright picture.
TEST_F(FrameTest, ProcessedOutputIsBottomUpWhileRawFramesAreTopDown) {
  ASSERT_EQ(CameraSetIspOutFormat(mono_, kGrey16), 0);
  // Sensor position shown by pixel i of the buffer's first row (the picture's bottom row) and of its
  // last row (the picture's top row); rotation is clockwise.
  struct Row {
    const char* what;
    int mh, mv, rot;
    int outW, outH;
    void (*first)(int i, int* x, int* y);
    void (*last)(int i, int* x, int* y);
  } rows[] = {
      {"upright", 0, 0, 0, 160, 120, [](int i, int* x, int* y) { *x = i, *y = 119; },
       [](int i, int* x, int* y) { *x = i, *y = 0; }},
      {"mirror vertical", 0, 1, 0, 160, 120, [](int i, int* x, int* y) { *x = i, *y = 0; },
       [](int i, int* x, int* y) { *x = i, *y = 119; }},
      {"mirror horizontal", 1, 0, 0, 160, 120, [](int i, int* x, int* y) { *x = 159 - i, *y = 119; },
       [](int i, int* x, int* y) { *x = 159 - i, *y = 0; }},
      {"rotate 90", 0, 0, 1, 120, 160, [](int i, int* x, int* y) { *x = 159, *y = 119 - i; },
       [](int i, int* x, int* y) { *x = 0, *y = 119 - i; }},
      {"rotate 180", 0, 0, 2, 160, 120, [](int i, int* x, int* y) { *x = 159 - i, *y = 0; },
       [](int i, int* x, int* y) { *x = 159 - i, *y = 119; }},
      {"rotate 270", 0, 0, 3, 120, 160, [](int i, int* x, int* y) { *x = 0, *y = i; },
       [](int i, int* x, int* y) { *x = 159, *y = i; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(CameraSetMirror(mono_, 0, r.mh), 0);
    ASSERT_EQ(CameraSetMirror(mono_, 1, r.mv), 0);
    ASSERT_EQ(CameraSetRotate(mono_, r.rot), 0);
    Processed p;
    ASSERT_TRUE(GrabOne(mono_, &p));
    ASSERT_EQ(p.head.iWidth, r.outW);
    ASSERT_EQ(p.head.iHeight, r.outH);
    const uint32_t n = p.raw.uiFrameId;
    // The same frame without mirror or rotation: the sample at each sensor position.
    ASSERT_EQ(CameraSetMirror(mono_, 0, 0), 0);
    ASSERT_EQ(CameraSetMirror(mono_, 1, 0), 0);
    ASSERT_EQ(CameraSetRotate(mono_, 0), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> unmoved = RenderPicture(0, n, kGrey16, &w, &h);
    ASSERT_EQ(w, 160);
    auto pattern = [&](int x, int y) { return At16(unmoved, 160, x, y); };
    int bad = 0;
    for (int i = 0; i < r.outW; ++i) {
      int x = 0, y = 0;
      r.first(i, &x, &y);
      bad += At16(p.pixels, r.outW, i, 0) != pattern(x, y);
      r.last(i, &x, &y);
      bad += At16(p.pixels, r.outW, i, r.outH - 1) != pattern(x, y);
    }
    EXPECT_EQ(bad, 0);
    // The raw frame is unaffected by the processing settings: sensor order, top row first, with the
    // frame-number box near its start.
    ASSERT_EQ(p.rawPixels.size(), 160u * 120u * 2u);
    for (int x = 0; x < 160; ++x) {
      bad += At16(p.rawPixels, 160, x, 0) != pattern(x, 0);
      bad += At16(p.rawPixels, 160, x, 119) != pattern(x, 119);
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(At16(p.rawPixels, 160, 8, 8), 0);  // box corner
  }
}

// The glyphs of 0 to 9 as a person reads them, one character per font unit, a blank unit between.
const char* const kGlyphs[7] = {
    ".###. ..#.. .###. ##### ...#. ##### ..##. ##### .###. .###.",
    "#...# .##.. #...# ...#. ..##. #.... .#... ....# #...# #...#",
    "#..## ..#.. ....# ..#.. .#.#. ####. #.... ...#. #...# #...#",
    "#.#.# ..#.. ...#. ...#. #..#. ....# ####. ..#.. .###. .####",
    "##..# ..#.. ..#.. ....# ##### ....# #...# .#... #...# ....#",
    "#...# ..#.. .#... #...# ...#. #...# #...# .#... #...# ...#.",
    ".###. .###. ##### .###. ...#. .###. .###. .#... .###. .##..",
};

class FrameNumberTest : public SimTest {};

// Fault caught: a frame number too small to read in a saved image, drawn elsewhere than top-left,
// upside down or mirrored, without its dark box, or not predictable byte for byte.
TEST_F(FrameNumberTest, DrawnLargeUprightTopLeftOnADarkBox) {
  struct Case {
    const char* what;
    int sensorW, sensorH;
    int preset1X, preset1Y, preset1W, preset1H;  // a second preset to grab from, or width 0
    uint32_t frame;
    int unit;  // pixels per font unit
  } cases[] = {
      {"smallest unit in a small frame", 160, 120, 0, 0, 0, 0, 1234567890u, 2},
      {"height below 168 keeps 2", 200, 167, 0, 0, 0, 0, 42, 2},
      {"a twelfth of 252 rows", 320, 252, 0, 0, 0, 0, 7, 3},
      {"1280x1024", 1280, 1024, 0, 0, 0, 0, 4096, 12},
      {"ten digits in 1280x1024", 1280, 1024, 0, 0, 0, 0, 1234567890u, 12},
      {"1920x1200", 1920, 1200, 0, 0, 0, 0, 90, 14},
      {"region of 512 rows", 1280, 1024, 320, 256, 640, 512, 5318, 6},
      {"clipped on the right", 40, 30, 0, 0, 0, 0, 12345, 2},
      {"clipped at the bottom", 64, 12, 0, 0, 0, 0, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "[camera]\nname = Digits\nsensor = " + std::to_string(c.sensorW) + "x" +
                       std::to_string(c.sensorH) + "\nbits = 8\n";
    if (c.preset1W > 0) {
      text += "resolution = " + std::to_string(c.preset1W) + "x" + std::to_string(c.preset1H) + "+" +
              std::to_string(c.preset1X) + "+" + std::to_string(c.preset1Y) + "\n";
    }
    Configure(text);
    int h = 0;
    if (c.preset1W > 0) {
      h = Open(0);
      ASSERT_NE(h, 0);
      CameraResolution preset{1, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      ASSERT_EQ(CameraSetImageResolution(h, &preset), 0);
    }
    const int offX = c.preset1W > 0 ? c.preset1X : 0;
    const int offY = c.preset1W > 0 ? c.preset1Y : 0;
    const int regionW = c.preset1W > 0 ? c.preset1W : c.sensorW;
    const int regionH = c.preset1W > 0 ? c.preset1H : c.sensorH;
    int w = 0, hh = 0;
    const std::vector<uint8_t> pic = RenderPicture(0, c.frame, kGrey8, &w, &hh);
    if (h != 0) Close(h);
    ASSERT_EQ(w, regionW);
    ASSERT_EQ(hh, regionH);
    const std::string digits = std::to_string(c.frame);
    const int nd = static_cast<int>(digits.size());
    const int s = c.unit;
    const int boxW = (6 * nd + 1) * s, boxH = 9 * s;
    // Every pixel of the box and of a band around it: white strokes of the glyphs on black inside
    // the box, the pattern (gain 1, 8 bits: the level itself) outside.
    int bad = 0;
    for (int y = 0; y < std::min(regionH, 8 + boxH + 2 * s); ++y) {
      for (int x = 0; x < std::min(regionW, 8 + boxW + 2 * s); ++x) {
        int expect;
        if (x >= 8 && y >= 8 && x < 8 + boxW && y < 8 + boxH) {
          const int cx = (x - 8) / s, cy = (y - 8) / s;
          const int k = (cx - 1) / 6, col = (cx - 1) % 6;
          const bool stroke = cx >= 1 && cy >= 1 && cy <= 7 && k < nd && col < 5 &&
                              kGlyphs[cy - 1][(digits[static_cast<size_t>(k)] - '0') * 6 + col] == '#';
          expect = stroke ? 255 : 0;
        } else {
          expect = (offX + x + 2 * (offY + y) + 4 * static_cast<int>(c.frame % 64)) & 255;
        }
        bad += pic[static_cast<size_t>(y) * w + x] != expect;
      }
    }
    EXPECT_EQ(bad, 0);
    // The glyphs are 7 units high from one unit below the box's top edge (as far as the frame holds
    // them); once above the smallest unit, about a twelfth of the frame's height.
    int first = -1, last = -1;
    for (int y = 0; y < regionH; ++y) {
      for (int x = 8; x < std::min(regionW, 8 + boxW); ++x) {
        if (y >= 8 && y < 8 + boxH && pic[static_cast<size_t>(y) * w + x] == 255) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    EXPECT_EQ(first, 8 + s);
    EXPECT_EQ(last, std::min(regionH, 8 + 8 * s) - 1);
    if (s > 2) {
      EXPECT_NEAR(7.0 * s, regionH / 12.0, regionH / 12.0 * 0.15);
    }
  }
}

// Fault caught: CameraImageProcess and QmSimRenderFrame disagreeing, so tests could not predict frames.
TEST_F(FrameTest, RenderedFramesEqualFetchedFrames) {
  ASSERT_EQ(CameraSetMirror(colour_, 0, 1), 0);
  ASSERT_EQ(CameraSetRotate(colour_, 1), 0);
  ASSERT_EQ(CameraSetSaturation(colour_, 60), 0);
  ASSERT_EQ(CameraSetGamma(mono_, 150), 0);
  for (uint32_t format : {kGrey8, kBgr24, kGrey16}) {
    for (int cam : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "camera " << cam << " format " << format);
      const int h = cam == 0 ? mono_ : colour_;
      ASSERT_EQ(CameraSetIspOutFormat(h, format), 0);
      Processed p;
      ASSERT_TRUE(GrabOne(h, &p));
      int w = 0, hh = 0;
      std::vector<uint8_t> r = Render(cam, p.raw.uiFrameId, format, &w, &hh);
      EXPECT_EQ(w, p.head.iWidth);
      EXPECT_EQ(hh, p.head.iHeight);
      EXPECT_TRUE(r == p.pixels);
      EXPECT_EQ(QmSimLastFrameId(cam), static_cast<int64_t>(p.raw.uiFrameId));
    }
  }
}

// Fault caught: heads that do not describe the pixels (media type, byte count, size).
TEST_F(FrameTest, HeadsDescribeRawAndProcessedPixels) {
  struct Row {
    int cam;
    uint32_t format;
    uint32_t rawType;
    int bytesPerPixel;
  } rows[] = {{0, kGrey8, 0x10C0005, 1}, {0, kBgr24, 0x10C0005, 3}, {0, kGrey16, 0x10C0005, 2},
              {1, kGrey8, 0x10A000C, 1}, {1, kBgr24, 0x10A000C, 3}, {1, kGrey16, 0x10A000C, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "camera " << r.cam << " format " << r.format);
    const int h = r.cam == 0 ? mono_ : colour_;
    ASSERT_EQ(CameraSetIspOutFormat(h, r.format), 0);
    uint32_t got = 0;
    ASSERT_EQ(CameraGetIspOutFormat(h, &got), 0);
    EXPECT_EQ(got, r.format);
    Processed p;
    ASSERT_TRUE(GrabOne(h, &p));
    EXPECT_EQ(p.raw.uiMediaType, r.rawType);
    EXPECT_EQ(p.raw.uBytes, 160u * 120u * 2u);
    EXPECT_EQ(p.raw.iWidth, 160);
    EXPECT_EQ(p.raw.iHeight, 120);
    EXPECT_EQ(p.head.uiMediaType, r.format);
    EXPECT_EQ(p.head.uBytes, static_cast<uint32_t>(160 * 120 * r.bytesPerPixel));
    EXPECT_EQ(p.head.iWidth, 160);
    EXPECT_EQ(p.head.iHeight, 120);
    EXPECT_EQ(p.head.uiFrameId, p.raw.uiFrameId);
  }
  // 16-bit samples of a 10-bit sensor hold 10 significant bits.
  ASSERT_EQ(CameraSetIspOutFormat(colour_, kGrey16), 0);
  Processed p;
  ASSERT_TRUE(GrabOne(colour_, &p));
  uint16_t top = 0;
  for (size_t i = 0; i + 1 < p.pixels.size(); i += 2)
    top = std::max<uint16_t>(top, static_cast<uint16_t>(p.pixels[i] | (p.pixels[i + 1] << 8)));
  EXPECT_EQ(top, 1023);
}

// Fault caught: processing that trusts a bad head or format and writes garbage or past the buffer.
TEST_F(FrameTest, ProcessingRefusesBadInput) {
  EXPECT_EQ(CameraSetIspOutFormat(mono_, 0x2180014), CAMERA_STATUS_NOT_SUPPORTED);
  uint32_t got = 0;
  CameraGetIspOutFormat(mono_, &got);
  EXPECT_EQ(got, kGrey8);
  std::vector<uint8_t> raw(size_t{160} * 120 * 2), out(size_t{160} * 120 * 3);
  CameraFrameHead good{};
  good.uiMediaType = 0x10C0005;
  good.uBytes = 160 * 120 * 2;
  good.iWidth = 160;
  good.iHeight = 120;
  struct Row {
    const char* what;
    void (*edit)(CameraFrameHead*);
  } rows[] = {
      {"raw type of another sensor", [](CameraFrameHead* h) { h->uiMediaType = 0x1080008; }},
      {"too few bytes", [](CameraFrameHead* h) { h->uBytes = 100; }},
      {"wider than the sensor", [](CameraFrameHead* h) { h->iWidth = 161; }},
      {"negative height", [](CameraFrameHead* h) { h->iHeight = -1; }},
  };
  for (const Row& r : rows) {
    CameraFrameHead h = good;
    r.edit(&h);
    const CameraFrameHead before = h;
    EXPECT_EQ(CameraImageProcess(mono_, raw.data(), out.data(), &h), CAMERA_STATUS_PARAMETER_INVALID) << r.what;
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0) << r.what;
  }
  CameraFrameHead h = good;
  EXPECT_EQ(CameraImageProcess(mono_, nullptr, out.data(), &h), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraImageProcess(mono_, raw.data(), nullptr, &h), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraImageProcess(mono_, raw.data(), out.data(), nullptr), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraImageProcess(9999, raw.data(), out.data(), &h), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraImageProcess(mono_, raw.data(), out.data(), &h), 0);
}

// Fault caught: mirror and rotation moving pixels elsewhere than a viewer expects, or wrong sizes.
TEST_F(FrameTest, MirrorAndRotationMovePixels) {
  int w = 0, h = 0;
  const std::vector<uint8_t> base = RenderPicture(0, 3, kGrey8, &w, &h);
  ASSERT_EQ(w, 160);
  // Both act on the upright picture. (mirror h, mirror v, rotation): output corner (0, 0) shows this source corner.
  struct Row {
    int mh, mv, rot;
    int outW, outH;
    int srcX, srcY;  // source of output (0, 0)
  } rows[] = {
      {0, 0, 0, 160, 120, 0, 0},     {1, 0, 0, 160, 120, 159, 0},   {0, 1, 0, 160, 120, 0, 119},
      {0, 0, 1, 120, 160, 0, 119},   {0, 0, 2, 160, 120, 159, 119}, {0, 0, 3, 120, 160, 159, 0},
      {1, 0, 1, 120, 160, 159, 119}, {1, 1, 2, 160, 120, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mirror " << r.mh << r.mv << " rotate " << r.rot);
    ASSERT_EQ(CameraSetMirror(mono_, 0, r.mh), 0);
    ASSERT_EQ(CameraSetMirror(mono_, 1, r.mv), 0);
    ASSERT_EQ(CameraSetRotate(mono_, r.rot), 0);
    int ow = 0, oh = 0;
    const std::vector<uint8_t> out = RenderPicture(0, 3, kGrey8, &ow, &oh);
    ASSERT_EQ(ow, r.outW);
    ASSERT_EQ(oh, r.outH);
    EXPECT_EQ(out[0], base[static_cast<size_t>(r.srcY) * 160 + r.srcX]);
    // Every pixel: undo the rotation (clockwise), then the mirror.
    int bad = 0;
    for (int oy = 0; oy < oh; ++oy) {
      for (int ox = 0; ox < ow; ++ox) {
        int mx, my;
        switch (r.rot) {
          case 1:
            mx = oy;
            my = 119 - ox;
            break;
          case 2:
            mx = 159 - ox;
            my = 119 - oy;
            break;
          case 3:
            mx = 159 - oy;
            my = ox;
            break;
          default:
            mx = ox;
            my = oy;
            break;
        }
        const int sx = r.mh ? 159 - mx : mx;
        const int sy = r.mv ? 119 - my : my;
        bad += out[static_cast<size_t>(oy) * ow + ox] != base[static_cast<size_t>(sy) * 160 + sx];
      }
    }
    EXPECT_EQ(bad, 0);
  }
  EXPECT_EQ(CameraSetRotate(mono_, 4), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraSetMirror(mono_, 2, 1), CAMERA_STATUS_PARAMETER_INVALID);
}

// Fault caught: binning or regions that give the wrong size or do not sum/average the right pixels.
TEST_F(FrameTest, RegionAndBinningFromTheResolutionRecord) {
  int w = 0, h = 0;
  const std::vector<uint8_t> full16 = RenderPicture(0, 2, kGrey16, &w, &h);
  ASSERT_EQ(w, 160);
  struct Row {
    const char* what;
    CameraResolution req;
    int outW, outH;
    int offX, offY;
    int bin;  // 0 none, 1 sum, 2 average
  } rows[] = {
      {"sum 2x2", {255, {}, 1, 0, 0, 0, 0, 0, 160, 120, 0, 0, 0, 0, 0, 0}, 80, 60, 0, 0, 1},
      {"average 2x2", {255, {}, 0, 1, 0, 0, 0, 0, 160, 120, 0, 0, 0, 0, 0, 0}, 80, 60, 0, 0, 2},
      {"sum, bit 16", {255, {}, 1u << 16, 0, 0, 0, 0, 0, 100, 60, 0, 0, 0, 0, 0, 0}, 50, 30, 0, 0, 1},
      {"region", {255, {}, 0, 0, 0, 0, 32, 48, 96, 64, 0, 0, 0, 0, 0, 0}, 96, 64, 32, 48, 0},
      {"region clamped", {255, {}, 0, 0, 0, 0, 150, 100, 96, 64, 0, 0, 0, 0, 0, 0}, 96, 64, 64, 56, 0},
      {"preset 1", {1, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 64, 48, 16, 16, 0},
      {"preset 2 (average)", {2, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 80, 60, 0, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CameraResolution req = r.req;
    ASSERT_EQ(CameraSetImageResolution(mono_, &req), 0);
    CameraResolution got{};
    ASSERT_EQ(CameraGetImageResolution(mono_, &got), 0);
    EXPECT_EQ(got.iWidth, r.outW);
    EXPECT_EQ(got.iHeight, r.outH);
    EXPECT_EQ(got.iWidthZoomSw, r.outW);
    EXPECT_EQ(got.iHOffsetFOV, r.offX);
    EXPECT_EQ(got.iVOffsetFOV, r.offY);
    int ow = 0, oh = 0;
    const std::vector<uint8_t> out = RenderPicture(0, 2, kGrey8, &ow, &oh);
    ASSERT_EQ(ow, r.outW);
    ASSERT_EQ(oh, r.outH);
    int bad = 0;
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        int expect;
        if (r.bin == 0) {
          if (y < kBelowBox) continue;  // the region draws its own frame-number box
          expect = At16(full16, 160, r.offX + x, r.offY + y) >> 4;
        } else {
          int sum = 0;
          for (int d = 0; d < 4; ++d) sum += At16(full16, 160, 2 * x + (d & 1), 2 * y + (d >> 1));
          expect = (r.bin == 1 ? std::min(sum, 4095) : (sum + 2) / 4) >> 4;
        }
        bad += out[static_cast<size_t>(y) * ow + x] != expect;
      }
    }
    EXPECT_EQ(bad, 0);
  }
  // Refusals leave the record as it was.
  CameraResolution before{};
  CameraGetImageResolution(mono_, &before);
  CameraResolution both{255, {}, 1, 1, 0, 0, 0, 0, 160, 120, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CameraSetImageResolution(mono_, &both), CAMERA_STATUS_NOT_SUPPORTED);
  CameraResolution skip{255, {}, 0, 0, 1, 0, 0, 0, 160, 120, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CameraSetImageResolution(mono_, &skip), CAMERA_STATUS_NOT_SUPPORTED);
  CameraResolution big{255, {}, 1u << 5, 0, 0, 0, 0, 0, 160, 120, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CameraSetImageResolution(mono_, &big), CAMERA_STATUS_NOT_SUPPORTED);
  CameraResolution preset{7, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CameraSetImageResolution(mono_, &preset), CAMERA_STATUS_PARAMETER_INVALID);
  CameraResolution after{};
  CameraGetImageResolution(mono_, &after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
  // Colour regions keep the Bayer phase: offsets and sizes become even.
  CameraResolution odd{255, {}, 0, 0, 0, 0, 33, 17, 95, 63, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(CameraSetImageResolution(colour_, &odd), 0);
  CameraGetImageResolution(colour_, &after);
  EXPECT_EQ(after.iHOffsetFOV, 32);
  EXPECT_EQ(after.iVOffsetFOV, 16);
  EXPECT_EQ(after.iWidthFOV, 94);
  EXPECT_EQ(after.iHeightFOV, 62);
}

// Fault caught: colour and tone settings having no effect, or a different one than documented.
TEST_F(FrameTest, ColourAndToneSettingsChangeTheOutput) {
  int w = 0, h = 0;
  const std::vector<uint8_t> base = Render(1, 4, kBgr24, &w, &h);
  const std::vector<uint8_t> grey = Render(1, 4, kGrey8, &w, &h);
  ASSERT_EQ(base.size(), grey.size() * 3);
  struct Row {
    const char* what;
    void (*apply)(int h);
    int (*expect)(int value, int grey);  // per channel value of the default frame, and its grey
  } rows[] = {
      {"inverse", [](int h) { CameraSetInverse(h, 1); }, [](int v, int) { return 255 - v; }},
      {"monochrome", [](int h) { CameraSetMonochrome(h, 1); }, [](int, int g) { return g; }},
      {"saturation 0", [](int h) { CameraSetSaturation(h, 0); }, [](int, int g) { return g; }},
      {"gamma 200", [](int h) { CameraSetGamma(h, 200); },
       [](int v, int) { return static_cast<int>(std::round(255 * std::pow(v / 255.0, 0.5))); }},
      {"contrast 150", [](int h) { CameraSetContrast(h, 150); },
       [](int v, int) { return std::min(255, std::max(0, static_cast<int>(std::round(128 + (v - 128) * 1.5)))); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.apply(colour_);
    const std::vector<uint8_t> out = Render(1, 4, kBgr24, &w, &h);
    ASSERT_EQ(out.size(), base.size());
    int bad = 0;
    for (size_t i = 0; i < out.size(); ++i) bad += out[i] != r.expect(base[i], grey[i / 3]);
    EXPECT_EQ(bad, 0);
    CameraSetInverse(colour_, 0);
    CameraSetMonochrome(colour_, 0);
    CameraSetSaturation(colour_, 100);
    CameraSetGamma(colour_, 100);
    CameraSetContrast(colour_, 100);
    EXPECT_TRUE(Render(1, 4, kBgr24, &w, &h) == base);
  }
  // Saturation above 100 pushes channels away from their grey.
  CameraSetSaturation(colour_, 200);
  const std::vector<uint8_t> vivid = Render(1, 4, kBgr24, &w, &h);
  int further = 0, closer = 0;
  for (size_t i = 0; i < vivid.size(); ++i) {
    const int g = grey[i / 3];
    further += std::abs(vivid[i] - g) > std::abs(base[i] - g);
    closer += std::abs(vivid[i] - g) < std::abs(base[i] - g);
  }
  EXPECT_GT(further, 0);
  EXPECT_EQ(closer, 0);
}

// Fault caught: replayed images not shown in order, or converted to the sensor's samples wrongly.
TEST_F(FrameTest, ReplaysPngFilesInNameOrder) {
  // The folder's three images (written with libpng) hold these samples: 8-bit grey, 16-bit grey, RGB.
  const std::string dir = std::string(QM_TEST_DATA_DIR) + "/simcam/replay-grey8-grey16-rgb";
  const int w = 40, h = 30;
  std::vector<uint16_t> g8(size_t{w} * h), g16(size_t{w} * h), rgb(size_t{w} * h * 3);
  for (int i = 0; i < w * h; ++i) {
    g8[i] = static_cast<uint16_t>((i * 7) & 255);
    g16[i] = static_cast<uint16_t>((i * 977) & 0xFFFF);
    rgb[size_t{3} * i] = static_cast<uint16_t>(i & 255);
    rgb[3 * i + 1] = static_cast<uint16_t>((i * 3) & 255);
    rgb[3 * i + 2] = static_cast<uint16_t>(255 - (i & 255));
  }
  for (int hd : handles_) CameraUnInit(hd);
  handles_.clear();
  Configure("[camera]\nname = Replay\nsensor = 40x30\nbits = 12\nreplay = " + dir +
            "\n[camera]\nname = ReplayColour\nsensor = 40x30\nmono = 0\nbits = 8\nreplay = \"" + dir + "\"\n");
  int ow = 0, oh = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    const std::vector<uint8_t> f = RenderPicture(0, n, kGrey16, &ow, &oh);
    ASSERT_EQ(ow, w);
    ASSERT_EQ(oh, h);
    int bad = 0;
    for (int i = 0; i < w * h; ++i) {
      int expect;
      switch (n % 3) {
        case 0:
          expect = (g8[i] * 257) >> 4;
          break;
        case 1:
          expect = g16[i] >> 4;
          break;
        default:
          expect =
              ((77 * rgb[size_t{3} * i] * 257 + 150 * rgb[3 * i + 1] * 257 + 29 * rgb[3 * i + 2] * 257 + 128) >> 8) >>
              4;
          break;
      }
      bad += At16(f, w, i % w, i / w) != expect;
    }
    EXPECT_EQ(bad, 0);
  }
  // On a colour sensor the RGB image is mosaicked and demosaicked again: red and blue come from the
  // cell, green from the pixel's own site where it is green.
  const std::vector<uint8_t> c = RenderPicture(1, 2, kBgr24, &ow, &oh);
  int bad = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int cx = x & ~1, cy = y & ~1;
      const uint8_t* px = &c[(static_cast<size_t>(y) * w + x) * 3];
      bad += px[2] != rgb[(static_cast<size_t>(cy) * w + cx + 1) * 3];
      bad += px[0] != rgb[(static_cast<size_t>(cy + 1) * w + cx) * 3 + 2];
      if (SiteColour(x, y) == 0) bad += px[1] != rgb[(static_cast<size_t>(y) * w + x) * 3 + 1];
    }
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace qmtest
