// Reads PNG files back for the tool's tests: with libpng where the build has it, else with the
// header-only stb decoder (the chunks it skips walked by the reader).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qmtest {

struct DecodedPng {
  bool ok = false;
  std::string error;
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;                          // from IHDR
  int colourType = 0;                        // from IHDR: 0 grey, 2 RGB
  int channels = 0;                          // samples per pixel
  int sbit = 0;                              // the sBIT chunk's first entry, 0 without the chunk
  std::map<std::string, std::string> texts;  // tEXt and uncompressed iTXt chunks: keyword, text
  std::vector<uint16_t> samples;             // width * height * channels, rows from the top
  uint16_t At(uint32_t x, uint32_t y, int c = 0) const {
    return samples[(size_t{y} * width + x) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
  }
};

DecodedPng DecodePng(const std::vector<uint8_t>& bytes);
DecodedPng ReadPngFile(const std::string& path);

// The text chunks of a PNG file as libpng reads them (builds with libpng only: QMTEST_HAVE_LIBPNG);
// error set when libpng refuses the file.
std::map<std::string, std::string> ReadPngTextWithLibpng(const std::string& path, std::string& error);

}  // namespace qmtest
