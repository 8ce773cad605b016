// Simulated SDK: the test chart's pixels at its bars, labels, ramp, frame number and corner markers.
//
// Expected values are worked out by hand from the chart's layout for a 320x240 region (unit 2
// pixels; bars 40 pixels wide in the upper 120 rows; the ramp in rows 120..179; black below with the
// frame number; markers 26x18 pixels, 2 pixels from the edges), not computed by the chart's code.
#include <string>

#include "tests/unit/simcam/simcam_fixture.h"

namespace qmtest {
namespace {

constexpr uint32_t kGrey8 = 0x1080001;
constexpr uint32_t kBgr24 = 0x2180015;
constexpr uint32_t kGrey16 = 0x1100007;

class ChartTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Configure(qmtest::CameraConfig("chart_colour_mono_and_ramp.conf"));
  }
};

struct Rgb {
  int r, g, b;
};
constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

// Red, green, blue of an upright BGR24 picture of width 320.
Rgb ColourAt(const std::vector<uint8_t>& picture, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 3;
  return {picture[i + 2], picture[i + 1], picture[i]};
}

void ExpectColour(const std::vector<uint8_t>& picture, int x, int y, Rgb want, const char* what) {
  const Rgb got = ColourAt(picture, x, y);
  EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
      << what << " at (" << x << ", " << y << "): got " << got.r << "," << got.g << "," << got.b << ", want " << want.r
      << "," << want.g << "," << want.b;
}

// Fault caught: bars in the wrong order or channels swapped, so that red would not show as red.
TEST_F(ChartTest, ColourBarsStandInTheirOrderWithTheirColours) {
  int w = 0, h = 0;
  const std::vector<uint8_t> pic = RenderPicture(0, 7, kBgr24, &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  const struct {
    const char* name;
    Rgb colour;
  } bars[] = {{"white", {255, 255, 255}}, {"yellow", {255, 255, 0}}, {"cyan", {0, 255, 255}}, {"green", {0, 255, 0}},
              {"magenta", {255, 0, 255}}, {"red", {255, 0, 0}},      {"blue", {0, 0, 255}},   {"black", {0, 0, 0}}};
  for (int i = 0; i < 8; ++i) {
    // Inside each bar, clear of its label (rows 52..65) and of the corner markers (rows 2..19).
    ExpectColour(pic, 40 * i + 20, 100, bars[i].colour, bars[i].name);
    ExpectColour(pic, 40 * i + 1, 30, bars[i].colour, bars[i].name);
    ExpectColour(pic, 40 * i + 38, 119, bars[i].colour, bars[i].name);
  }
}

// Fault caught: unlabelled bars, or labels drawn where the chart does not say.
TEST_F(ChartTest, EachBarCarriesItsLetter) {
  int w = 0, h = 0;
  const std::vector<uint8_t> pic = RenderPicture(0, 0, kBgr24, &w, &h);
  // The label of bar i starts at column 40i + 14, row 52. "R" (bar 5, white on red): its top row
  // is 11110, its fourth row 11110, its last row 10001.
  ExpectColour(pic, 214, 52, kWhite, "R top-left stroke");
  ExpectColour(pic, 221, 53, kWhite, "R top row, fourth column");
  ExpectColour(pic, 222, 52, {255, 0, 0}, "red beside R's top row");
  ExpectColour(pic, 214, 64, kWhite, "R bottom-left stroke");
  ExpectColour(pic, 216, 64, {255, 0, 0}, "red inside R's bottom row");
  ExpectColour(pic, 222, 64, kWhite, "R bottom-right stroke");
  // "W" (bar 0, black on white): 10001 in its top row.
  ExpectColour(pic, 14, 52, kBlack, "W top-left stroke");
  ExpectColour(pic, 16, 52, kWhite, "white inside W's top row");
  ExpectColour(pic, 22, 52, kBlack, "W top-right stroke");
  // "B" (bar 6, white on blue): 11110 in its top row.
  ExpectColour(pic, 254, 52, kWhite, "B top-left stroke");
  ExpectColour(pic, 262, 52, {0, 0, 255}, "blue beside B's top row");
  // Below the labels the bars are plain.
  ExpectColour(pic, 214, 66, {255, 0, 0}, "red below R");
}

// Fault caught: a picture upside down or mirrored that still looks plausible.
TEST_F(ChartTest, CornerMarkersNameTheirCorners) {
  int w = 0, h = 0;
  const std::vector<uint8_t> pic = RenderPicture(0, 0, kBgr24, &w, &h);
  // TL: box at (2, 2)..(27, 19) on the white bar; "T" from column 4, "L" from column 16, row 4.
  ExpectColour(pic, 1, 1, kWhite, "white bar outside the TL box");
  ExpectColour(pic, 2, 2, kBlack, "TL box");
  ExpectColour(pic, 4, 4, kWhite, "T top row");
  ExpectColour(pic, 12, 5, kWhite, "T top row, last column");
  ExpectColour(pic, 4, 6, kBlack, "T stem only in the middle");
  ExpectColour(pic, 8, 18, kBlack, "box below T's glyph");
  ExpectColour(pic, 8, 16, kWhite, "T stem, last row");
  ExpectColour(pic, 16, 4, kWhite, "L stem");
  ExpectColour(pic, 18, 4, kBlack, "L top row has only its stem");
  ExpectColour(pic, 24, 16, kWhite, "L foot");
  // TR: box at (292, 2) on the black bar; "T" from 294, "R" from 306, whose last row is 10001.
  ExpectColour(pic, 294, 4, kWhite, "T of TR");
  ExpectColour(pic, 306, 16, kWhite, "R of TR, bottom-left");
  ExpectColour(pic, 308, 16, kBlack, "R of TR, inside its bottom row");
  ExpectColour(pic, 314, 16, kWhite, "R of TR, bottom-right");
  // BL: box at (2, 220); "B" from 4, "L" from 16, row 222.
  ExpectColour(pic, 4, 222, kWhite, "B of BL");
  ExpectColour(pic, 12, 222, kBlack, "B's top row ends after four columns");
  ExpectColour(pic, 16, 222, kWhite, "L of BL");
  ExpectColour(pic, 18, 224, kBlack, "L of BL has only its stem");
  ExpectColour(pic, 18, 234, kWhite, "L of BL, its foot");
  // BR: box at (292, 220); "B" from 294, "R" from 306.
  ExpectColour(pic, 294, 222, kWhite, "B of BR");
  ExpectColour(pic, 306, 222, kWhite, "R of BR");
  ExpectColour(pic, 314, 222, kBlack, "R of BR, top row ends after four columns");
  ExpectColour(pic, 314, 224, kWhite, "R of BR, right side of its bowl");
}

// Fault caught: a ramp that does not run from black on the left to white on the right.
TEST_F(ChartTest, GreyRampRisesFromLeftToRightAndFrameNumberSitsInTheBottomBand) {
  int w = 0, h = 0;
  const std::vector<uint8_t> pic = RenderPicture(0, 7, kBgr24, &w, &h);
  // Level of column x: (x / 2) * 256 / 160, grey in every channel.
  const struct {
    int x, level;
  } ramp[] = {{0, 0}, {1, 0}, {2, 1}, {100, 80}, {160, 128}, {161, 128}, {250, 200}, {318, 254}, {319, 254}};
  for (const auto& r : ramp) {
    ExpectColour(pic, r.x, 120, {r.level, r.level, r.level}, "ramp, first row");
    ExpectColour(pic, r.x, 179, {r.level, r.level, r.level}, "ramp, last row");
  }
  // Frame 7: a box of 14x18 pixels from (152, 182), the digit from (154, 184): top row 11111, then
  // 00001.
  ExpectColour(pic, 152, 182, kBlack, "number box");
  ExpectColour(pic, 154, 184, kWhite, "7, top row");
  ExpectColour(pic, 162, 185, kWhite, "7, top row, last column");
  ExpectColour(pic, 154, 186, kBlack, "7, second row, first column");
  ExpectColour(pic, 162, 186, kWhite, "7, second row, last column");
  ExpectColour(pic, 100, 210, kBlack, "bottom band");
  // Another frame number changes the digits and nothing else of the chart.
  const std::vector<uint8_t> other = RenderPicture(0, 1, kBgr24, &w, &h);
  ExpectColour(other, 154, 184, kBlack, "1, top row, first column");
  ExpectColour(other, 158, 184, kWhite, "1, top row, middle column");
  size_t differ = 0;
  for (size_t i = 0; i < pic.size(); ++i) {
    const size_t y = i / 3 / 320, x = i / 3 % 320;
    if (pic[i] != other[i] && !(y >= 182 && y < 200 && x >= 152 && x < 166)) ++differ;
  }
  EXPECT_EQ(differ, 0u);
}

// Fault caught: monochrome sensors showing the chart's colours as something else than their luma,
// or exposure not acting on the chart.
TEST_F(ChartTest, MonochromeSensorsShowTheLumaOfTheBars) {
  int w = 0, h = 0;
  const std::vector<uint8_t> pic = RenderPicture(1, 0, kGrey8, &w, &h);
  ASSERT_EQ(w, 320);
  // (77 R + 150 G + 29 B + 128) >> 8 per bar: white 255, yellow 226, cyan 178, green 149, magenta
  // 106, red 77, blue 29, black 0; a 12-bit sensor delivers 16 times that, 8-bit output >> 4.
  const int luma[8] = {255, 226, 178, 149, 106, 77, 29, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pic[static_cast<size_t>(100 * 320 + 40 * i + 20)], luma[i]) << "bar " << i;
  const std::vector<uint8_t> wide = RenderPicture(1, 0, kGrey16, &w, &h);
  auto at16 = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 2;
    return wide[i] | (wide[i + 1] << 8);
  };
  EXPECT_EQ(at16(20, 100), 4080);  // white: 255 << 4
  EXPECT_EQ(at16(220, 100), 77 * 16);
  EXPECT_EQ(at16(160, 150), 128 * 16);  // the ramp's middle
  // Half the exposure halves the levels, as it does for the ramp.
  const int h1 = Open(1);
  ASSERT_NE(h1, 0);
  ASSERT_EQ(CameraSetExposureTime(h1, 5000.0), 0);
  const std::vector<uint8_t> dim = RenderPicture(1, 0, kGrey16, &w, &h);
  EXPECT_EQ(dim[(size_t{100} * 320 + 20) * 2] | (dim[(size_t{100} * 320 + 20) * 2 + 1] << 8), 2040);
}

// Fault caught: the option leaking into cameras that did not ask for it.
TEST_F(ChartTest, CamerasWithoutTheOptionKeepTheRamp) {
  int w = 0, h = 0;
  const std::vector<uint8_t> pic = RenderPicture(2, 0, kGrey8, &w, &h);
  // The ramp: level (x + 2y) mod 256 at frame 0, below the frame-number box.
  EXPECT_EQ(pic[static_cast<size_t>(100 * 320 + 10)], (10 + 200) % 256);
  EXPECT_EQ(pic[static_cast<size_t>(100 * 320 + 100)], (100 + 200) % 256);
}

}  // namespace
}  // namespace qmtest
