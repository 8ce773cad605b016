// PNG files of grabbed images: the checks shared by both writers, the built-in encoder, and the
// choice of writer.
#include "tools/qmgrab/png_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/output_file.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace qmgrab {

// Validates an image, then builds its PNG file in memory: rows become big-endian bytes, each row
// is filtered, stb compresses them as one zlib stream, and the result is wrapped in chunks with
// their CRCs. EncodePng calls CheckPngImage first, and the row and chunk code relies on the depth,
// channels and sample count it accepted. WritePngWithEncoder saves the finished bytes; WritePng
// takes that route or libpng's, as fixed at build time.
void CheckPngImage(const PngImage& image) {
  // PNG limits each side to 31 bits, and a zero side is invalid.
  if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFFu || image.height > 0x7FFFFFFFu) {
    throw ToolError("image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " pixels cannot be stored");
  }
  if (image.channels != 1 && image.channels != 3) {
    throw ToolError("images of " + std::to_string(image.channels) + " channels cannot be stored");
  }
  // Passes 8 bits for grey and RGB but 16 bits for grey alone, so 16-bit RGB stops here.
  if (image.bitDepth != 8 && !(image.bitDepth == 16 && image.channels == 1)) {
    throw ToolError("images of " + std::to_string(image.bitDepth) + " bits per sample cannot be stored");
  }
  for (const auto& [keyword, text] : image.text) {
    bool printable = !keyword.empty() && keyword.size() <= 79 && keyword.front() != ' ' && keyword.back() != ' ';
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7E).
    for (const char c : keyword) printable = printable && c >= 0x20 && c < 0x7F;
    if (!printable) throw ToolError("'" + keyword + "' cannot be a PNG text keyword");
    // libpng takes the text as a C string, so a NUL inside would cut it short.
    if (text.find('\0') != std::string::npos) throw ToolError("the PNG text '" + keyword + "' holds a NUL byte");
  }
  // Cannot overflow: two 31-bit sides times 3 channels stay below 2^64. Surplus samples are
  // accepted; only a shortage is refused.
  const uint64_t samples = uint64_t{image.width} * image.height * static_cast<uint64_t>(image.channels);
  const uint64_t have = image.bitDepth == 8 ? image.samples8.size() : image.samples16.size();
  if (have < samples) throw ToolError("image holds fewer samples than its size needs");
}

namespace {

// The table is built once, on the first call. The inversions on entry and exit cancel out between
// calls, so passing an earlier result as crc continues it over further bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG wants: 640 (0x280) is appended as 00 00 02 80.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The length field counts the data alone, while the CRC covers type and data, hence start is taken
// after the length. Four characters of type are copied, without its closing NUL. data may be null
// when size is 0, as for IEND.
void PutChunk(std::vector<uint8_t>& out, const char type[5], const uint8_t* data, size_t size) {
  PutU32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  PutU32(out, Crc32(out.data() + start, out.size() - start));
}

// Picks the neighbour (a left, b above, c above left) nearest to a + b - c. For a=10, b=20, c=12
// the estimate is 18 with distances 8, 2 and 6, so 20 is returned. Ties go to a, then b; a decoder
// repeats this order, so changing it would corrupt images.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

// Filters one row (raw bytes, previous row or null) with the filter whose output has the smallest
// sum of absolute values, the usual choice of PNG encoders; writes filter byte + row into out.
void FilterRow(const uint8_t* row, const uint8_t* prev, size_t length, size_t bpp, uint8_t* out) {
  std::vector<uint8_t> trial(length);
  uint64_t best = UINT64_MAX;
  for (int filter = 0; filter < 5; ++filter) {
    uint64_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = prev ? prev[i] : 0;
      const int c = (prev && i >= bpp) ? prev[i - bpp] : 0;
      int predictor = 0;
      switch (filter) {
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4:
          predictor = Paeth(a, b, c);
          break;
        default:
          break;
      }
      trial[i] = static_cast<uint8_t>(row[i] - predictor);
      sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(trial[i])));
    }
    if (sum < best) {
      best = sum;
      out[0] = static_cast<uint8_t>(filter);
      std::memcpy(out + 1, trial.data(), length);
    }
  }
}

// The image's rows as PNG stores them: samples big-endian, interleaved.
std::vector<uint8_t> RawRows(const PngImage& image, size_t& rowBytes) {
  const size_t samplesPerRow = size_t{image.width} * static_cast<size_t>(image.channels);
  rowBytes = samplesPerRow * static_cast<size_t>(image.bitDepth / 8);
  std::vector<uint8_t> raw(rowBytes * image.height);
  if (image.bitDepth == 8) {
    // Bounded by the computed size, not by samples8, which may hold more than the image needs.
    std::memcpy(raw.data(), image.samples8.data(), raw.size());
  } else {
    for (size_t i = 0; i < samplesPerRow * image.height; ++i) {
      raw[2 * i] = static_cast<uint8_t>(image.samples16[i] >> 8);
      raw[2 * i + 1] = static_cast<uint8_t>(image.samples16[i]);
    }
  }
  return raw;
}

}  // namespace

// An empty text counts as ASCII, and so do control characters. The cast keeps bytes from 0x80 up
// from comparing as negative where char is signed.
bool IsAsciiText(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::vector<uint8_t> EncodePng(const PngImage& image) {
  CheckPngImage(image);
  size_t rowBytes = 0;
  const std::vector<uint8_t> raw = RawRows(image, rowBytes);
  const size_t bpp = static_cast<size_t>(image.channels * image.bitDepth / 8);
  const uint64_t filteredSize = uint64_t{rowBytes + 1} * image.height;
  if (filteredSize > 0x7FFFFFFF) throw ToolError("image too large for the built-in PNG encoder");
  std::vector<uint8_t> filtered(static_cast<size_t>(filteredSize));
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = raw.data() + size_t{y} * rowBytes;
    FilterRow(row, y > 0 ? row - rowBytes : nullptr, rowBytes, bpp, filtered.data() + size_t{y} * (rowBytes + 1));
  }
  int compressedSize = 0;
  unsigned char* compressed =
      stbi_zlib_compress(filtered.data(), static_cast<int>(filtered.size()), &compressedSize, 8);
  if (compressed == nullptr) throw ToolError("out of memory while compressing an image");

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutU32(header, image.width);
  PutU32(header, image.height);
  header.push_back(static_cast<uint8_t>(image.bitDepth));
  header.push_back(image.channels == 3 ? 2 : 0);  // colour type: RGB or grey
  header.push_back(0);                            // deflate
  header.push_back(0);                            // adaptive filtering
  header.push_back(0);                            // no interlace
  PutChunk(png, "IHDR", header.data(), header.size());
  if (image.significantBits > 0 && image.significantBits < image.bitDepth) {
    const uint8_t sbit[3] = {static_cast<uint8_t>(image.significantBits), static_cast<uint8_t>(image.significantBits),
                             static_cast<uint8_t>(image.significantBits)};
    PutChunk(png, "sBIT", sbit, static_cast<size_t>(image.channels));
  }
  for (const auto& [keyword, text] : image.text) {
    std::vector<uint8_t> chunk(keyword.begin(), keyword.end());
    chunk.push_back(0);
    const bool ascii = IsAsciiText(text);
    if (!ascii) chunk.insert(chunk.end(), {0, 0, 0, 0});  // not compressed; no language, no translated keyword
    chunk.insert(chunk.end(), text.begin(), text.end());
    PutChunk(png, ascii ? "tEXt" : "iTXt", chunk.data(), chunk.size());
  }
  PutChunk(png, "IDAT", compressed, static_cast<size_t>(compressedSize));
  STBIW_FREE(compressed);
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}

void WritePngWithEncoder(const std::string& path, const PngImage& image) {
  const std::vector<uint8_t> png = EncodePng(image);
  OutputFile file(path);
  if (std::fwrite(png.data(), 1, png.size(), file.stream()) != png.size()) {
    throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  }
  file.Commit();
}

void WritePng(const std::string& path, const PngImage& image) {
#if defined(QMGRAB_HAVE_LIBPNG)
  WritePngWithLibpng(path, image);
#else
  WritePngWithEncoder(path, image);
#endif
}

}  // namespace qmgrab
