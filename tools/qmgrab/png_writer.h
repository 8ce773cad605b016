// PNG files of grabbed images: 8-bit or 16-bit grey, or 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qmgrab {

// An image ready for a PNG file, rows from the top.
struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 1;                 // 1 grey, 3 RGB (interleaved)
  int bitDepth = 8;                 // 8 or 16 (16 only for grey)
  int significantBits = 0;          // recorded in an sBIT chunk when 1..bitDepth-1
  std::vector<uint8_t> samples8;    // bitDepth 8: width * height * channels samples
  std::vector<uint16_t> samples16;  // bitDepth 16: width * height samples
  // Text chunks before the image data, keyword (1 to 79 printable ASCII characters) and text:
  // tEXt for ASCII texts, uncompressed iTXt for any other (UTF-8) text.
  std::vector<std::pair<std::string, std::string>> text;
};

// Writes the image to path with the build's PNG writer (libpng where the build has it, else the
// built-in encoder), through an OutputFile: a link or anything but a regular file at path is
// refused, and path is only ever replaced by the complete file. Throws ToolError naming the file.
void WritePng(const std::string& path, const PngImage& image);

// The built-in encoder: the whole PNG file in memory (deflate from the header-only stb writer).
// Throws ToolError for an image it cannot encode.
std::vector<uint8_t> EncodePng(const PngImage& image);

// Writes the built-in encoder's file; errors as WritePng.
void WritePngWithEncoder(const std::string& path, const PngImage& image);

// The libpng writer, where the build has libpng (QMGRAB_HAVE_LIBPNG).
void WritePngWithLibpng(const std::string& path, const PngImage& image);

// Whether a text is plain ASCII (a tEXt chunk); others go into iTXt.
bool IsAsciiText(const std::string& text);

// Checks what both writers need: a size above 0, a known depth and channel count, enough samples.
// Throws ToolError describing the first problem.
void CheckPngImage(const PngImage& image);

}  // namespace qmgrab
