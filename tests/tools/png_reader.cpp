// Reads PNG files back for the tool's tests: the chunk structure (with CRCs) checked here, the
// pixels decoded by the header-only stb decoder.
#include "tests/tools/png_reader.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#  pragma GCC diagnostic ignored "-Wsign-compare"
#  pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

namespace qmtest {

namespace {

uint32_t U32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

DecodedPng Failed(const std::string& why) {
  DecodedPng png;
  png.error = why;
  return png;
}

}  // namespace

DecodedPng DecodePng(const std::vector<uint8_t>& bytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return Failed("no PNG signature");
  DecodedPng png;
  bool sawHeader = false, sawEnd = false;
  for (size_t pos = 8; pos < bytes.size();) {
    if (bytes.size() - pos < 12) return Failed("truncated chunk");
    const uint32_t length = U32(&bytes[pos]);
    if (length > bytes.size() - pos - 12) return Failed("chunk longer than the file");
    const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
    const uint8_t* data = &bytes[pos + 8];
    if (Crc32(&bytes[pos + 4], length + 4) != U32(data + length)) return Failed("bad CRC in chunk " + type);
    if (type == "IHDR") {
      if (length != 13) return Failed("IHDR of wrong length");
      png.width = U32(data);
      png.height = U32(data + 4);
      png.bitDepth = data[8];
      png.colourType = data[9];
      sawHeader = true;
    } else if (type == "sBIT" && length >= 1) {
      png.sbit = data[0];
    } else if (type == "tEXt" || type == "iTXt") {
      const std::string chunk(reinterpret_cast<const char*>(data), length);
      const size_t nul = chunk.find('\0');
      if (nul == std::string::npos) return Failed(type + " without a keyword");
      std::string text = chunk.substr(nul + 1);
      if (type == "iTXt") {
        // Compression flag and method, then language tag and translated keyword, each NUL-ended.
        if (text.size() < 2 || text[0] != 0) return Failed("compressed iTXt");
        const size_t language = text.find('\0', 2);
        const size_t translated = language == std::string::npos ? language : text.find('\0', language + 1);
        if (translated == std::string::npos) return Failed("iTXt without its fields");
        text = text.substr(translated + 1);
      }
      png.texts[chunk.substr(0, nul)] = text;
    } else if (type == "IEND") {
      sawEnd = true;
      if (pos + 12 + length != bytes.size()) return Failed("bytes after IEND");
    }
    pos += 12 + length;
  }
  if (!sawHeader || !sawEnd) return Failed("IHDR or IEND missing");

  int w = 0, h = 0, n = 0;
  const int size = static_cast<int>(bytes.size());
  if (png.bitDepth == 16) {
    stbi_us* pixels = stbi_load_16_from_memory(bytes.data(), size, &w, &h, &n, 0);
    if (pixels == nullptr) return Failed(std::string("decoder: ") + stbi_failure_reason());
    png.samples.assign(pixels, pixels + size_t(w) * size_t(h) * size_t(n));
    stbi_image_free(pixels);
  } else {
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), size, &w, &h, &n, 0);
    if (pixels == nullptr) return Failed(std::string("decoder: ") + stbi_failure_reason());
    png.samples.assign(pixels, pixels + size_t(w) * size_t(h) * size_t(n));
    stbi_image_free(pixels);
  }
  if (static_cast<uint32_t>(w) != png.width || static_cast<uint32_t>(h) != png.height) {
    return Failed("decoded size differs from IHDR");
  }
  png.channels = n;
  png.ok = true;
  return png;
}

DecodedPng ReadPngFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed("cannot open " + path);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodePng(bytes);
}

}  // namespace qmtest
