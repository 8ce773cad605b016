// The viewer's frame: its histogram (bins, extremes, means at every bit depth), the samples under
// the pointer and the reduced JPEG form, on small images whose every sample is known.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// Samples at either end of the range are counted as clipped, per channel and at every depth.
TEST(ViewFrame, HistogramCountsClippedSamples) {
  PngImage grey = Grey8(16, 16);  // 0..255 once
  grey.samples8[1] = 0;
  grey.samples8[2] = 255;
  const ViewFrame g(1, 0, grey);
  EXPECT_EQ(g.Histogram().clippedLow, std::vector<uint64_t>{2});
  EXPECT_EQ(g.Histogram().clippedHigh, std::vector<uint64_t>{2});

  PngImage deep;
  deep.width = 5;
  deep.height = 1;
  deep.bitDepth = 16;
  deep.significantBits = 12;
  for (uint16_t v : {0, 0, 4095, 4094, 1}) deep.samples16.push_back(static_cast<uint16_t>((v << 4) | (v >> 8)));
  const ViewFrame d(1, 0, deep);
  EXPECT_EQ(d.Histogram().clippedLow, std::vector<uint64_t>{2});
  EXPECT_EQ(d.Histogram().clippedHigh, std::vector<uint64_t>{1});

  PngImage rgb;
  rgb.width = 2;
  rgb.height = 1;
  rgb.channels = 3;
  rgb.samples8 = {0, 255, 7, 0, 3, 255};
  const ViewFrame c(1, 0, rgb);
  EXPECT_EQ(c.Histogram().clippedLow, (std::vector<uint64_t>{2, 0, 0}));
  EXPECT_EQ(c.Histogram().clippedHigh, (std::vector<uint64_t>{0, 1, 1}));
}

// Regions: clipped to the frame (nothing left of it: the whole frame), reduced as the whole frame is.
TEST(ViewFrame, JpegOfARegion) {
  const ViewFrame frame(1, 0, Grey8(100, 40));
  struct Case {
    qmgrab::FrameRegion region;
    uint32_t maxWidth;
    qmgrab::FrameRegion expected;
    uint32_t factor, width, height;
  };
  const Case cases[] = {
      {{10, 5, 30, 20}, 0, {10, 5, 30, 20}, 1, 30, 20},   {{10, 5, 30, 20}, 15, {10, 5, 30, 20}, 2, 15, 10},
      {{90, 30, 50, 50}, 0, {90, 30, 10, 10}, 1, 10, 10}, {{100, 0, 5, 5}, 0, {0, 0, 100, 40}, 1, 100, 40},
      {{0, 0, 0, 0}, 50, {0, 0, 100, 40}, 2, 50, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.region.x) + "," + std::to_string(c.region.y) + " max " + std::to_string(c.maxWidth));
    const auto form = frame.Jpeg(c.region, c.maxWidth);
    EXPECT_EQ(form->region.x, c.expected.x);
    EXPECT_EQ(form->region.y, c.expected.y);
    EXPECT_EQ(form->region.width, c.expected.width);
    EXPECT_EQ(form->region.height, c.expected.height);
    EXPECT_EQ(form->factor, c.factor);
    EXPECT_EQ(form->width, c.width);
    EXPECT_EQ(form->height, c.height);
    EXPECT_EQ(form->data.at(0), 0xFF);
  }
}

// One encoding per frame and form, whatever the number of threads asking at once.
TEST(ViewFrame, OneEncodingPerFormSharedByAllAskers) {
  const ViewFrame frame(1, 0, Grey8(640, 480));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const qmgrab::JpegForm>> forms(16);
  for (size_t i = 0; i < forms.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      forms[i] = frame.Jpeg(qmgrab::FrameRegion{}, i % 2 == 0 ? 320 : 200);
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(frame.encodings(), 2);
  for (size_t i = 2; i < forms.size(); ++i) EXPECT_EQ(forms[i], forms[i % 2]) << i;
  EXPECT_NE(forms[0], forms[1]);
  EXPECT_EQ(forms[0]->width, 320u);
  EXPECT_EQ(forms[1]->width, 160u);  // the smallest whole factor that fits 200: 4
}

}  // namespace
