// The viewer's frame: its histogram (bins, extremes, means at every bit depth), the samples under
// the pointer and the reduced JPEG form, on small images whose every sample is known.
#include <gtest/gtest.h>

#include "tools/qmgrab/view_camera.h"

namespace {

using qmgrab::PngImage;
using qmgrab::ViewFrame;

PngImage Grey8(uint32_t w, uint32_t h) {
  PngImage image;
  image.width = w;
  image.height = h;
  for (uint32_t i = 0; i < w * h; ++i) image.samples8.push_back(static_cast<uint8_t>(i % 256));
  return image;
}

TEST(ViewFrame, HistogramOfGrey8CountsEveryValue) {
  const ViewFrame frame(1, 0, Grey8(32, 16));  // 0..255 twice
  const auto& h = frame.Histogram();
  ASSERT_EQ(h.bins.size(), 1u);
  EXPECT_EQ(h.bits, 8);
  for (uint32_t bin : h.bins[0]) EXPECT_EQ(bin, 2u);
  EXPECT_EQ(h.min[0], 0u);
  EXPECT_EQ(h.max[0], 255u);
  EXPECT_DOUBLE_EQ(h.mean[0], 127.5);
  EXPECT_EQ(frame.Pixel(5, 1), std::vector<uint32_t>{37});
  EXPECT_TRUE(frame.Pixel(32, 0).empty());
}

// 16-bit samples scaled from 12 bits (sBIT 12): the camera's values, bins of 16 values.
TEST(ViewFrame, HistogramOf12BitSamplesUsesTheCamerasValues) {
  PngImage image;
  image.width = 4;
  image.height = 1;
  image.bitDepth = 16;
  image.significantBits = 12;
  for (uint16_t v : {0, 15, 16, 4095}) image.samples16.push_back(static_cast<uint16_t>((v << 4) | (v >> 8)));
  const ViewFrame frame(1, 0, image);
  const auto& h = frame.Histogram();
  EXPECT_EQ(h.bits, 12);
  EXPECT_EQ(h.bins[0][0], 2u);
  EXPECT_EQ(h.bins[0][1], 1u);
  EXPECT_EQ(h.bins[0][255], 1u);
  EXPECT_EQ(h.min[0], 0u);
  EXPECT_EQ(h.max[0], 4095u);
  EXPECT_DOUBLE_EQ(h.mean[0], (0 + 15 + 16 + 4095) / 4.0);
  EXPECT_EQ(frame.Pixel(3, 0), std::vector<uint32_t>{4095});
}

TEST(ViewFrame, HistogramOfRgbPerChannel) {
  PngImage image;
  image.width = 2;
  image.height = 1;
  image.channels = 3;
  image.samples8 = {10, 20, 30, 12, 20, 200};
  const ViewFrame frame(1, 0, image);
  const auto& h = frame.Histogram();
  ASSERT_EQ(h.bins.size(), 3u);
  EXPECT_EQ(h.bins[0][10] + h.bins[0][12], 2u);
  EXPECT_EQ(h.bins[1][20], 2u);
  EXPECT_EQ(h.min[2], 30u);
  EXPECT_EQ(h.max[2], 200u);
  EXPECT_DOUBLE_EQ(h.mean[0], 11.0);
  EXPECT_EQ(frame.Pixel(1, 0), (std::vector<uint32_t>{12, 20, 200}));
}

// The JPEG form: full size, or reduced by the smallest whole factor that fits the width asked for.
TEST(ViewFrame, JpegReducedByWholeFactors) {
  const ViewFrame frame(1, 0, Grey8(100, 40));
  struct Case {
    uint32_t maxWidth, width, height;
  };
  // Down to one pixel: a factor larger than the image's height makes one row as high as the image.
  for (const Case& c :
       {Case{0, 100, 40}, Case{100, 100, 40}, Case{99, 50, 20}, Case{34, 33, 13}, Case{2, 2, 1}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.maxWidth);
    const auto jpeg = frame.Jpeg(c.maxWidth);
    ASSERT_GT(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    // The frame size from the baseline start-of-frame marker.
    uint32_t w = 0, h = 0;
    for (size_t i = 2; i + 8 < jpeg->size(); ++i) {
      if ((*jpeg)[i] == 0xFF && (*jpeg)[i + 1] == 0xC0) {
        h = (*jpeg)[i + 5] << 8 | (*jpeg)[i + 6];
        w = (*jpeg)[i + 7] << 8 | (*jpeg)[i + 8];
        break;
      }
    }
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

}  // namespace
