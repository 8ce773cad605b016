// Reads PNG files back for the tool's tests. With libpng (the Linux build) libpng reads the whole file,
// its CRCs, header, sBIT and text chunks and pixels; without it (the Windows build) the header-only stb
// decoder reads the pixels, and the header and the ancillary chunks stb skips (sBIT, texts) are
// walked here.
#include "tests/tools/png_reader.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(QMTEST_HAVE_LIBPNG)
#include <png.h>
#else
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif

namespace qmtest {

namespace {

// Starts from a new result, so a failure carries only the reason, with ok false and no half-read
// header or samples.
DecodedPng Failed(const std::string& why) {
  DecodedPng png;
  png.error = why;
  return png;
}

}  // namespace

#if defined(QMTEST_HAVE_LIBPNG)

namespace {

// The state libpng's callbacks share: the input with its read position, the last error text, and
// the row buffer. DecodePng owns it, so it outlives a longjmp out of ReadWithLibpng.
struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char error[256];
  std::vector<uint8_t> row;
};

// libpng requires that an error handler does not return. This one copies the message, cut to the
// buffer if need be, and jumps back to the setjmp in ReadWithLibpng.
void OnError(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s", message);
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep out, size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to pos, so a huge size cannot wrap. pos never
  // exceeds size, which keeps the subtraction valid.
  if (size > source->size - source->pos) png_error(png, "truncated file");
  std::memcpy(out, source->data + source->pos, size);
  source->pos += size;
}

// Reads the whole file into *out; false with the reason in source->error. Only plain pointers live
// across the setjmp; the row buffer belongs to the source.
bool ReadWithLibpng(Source* source, DecodedPng* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, OnError, OnWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Reached a second time, with a nonzero result, whenever libpng reports an error further down.
  // Both ways end in the same release of the structures.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, source, ReadBytes);
  // By default libpng only warns about a bad CRC in an ancillary chunk and drops the chunk. A
  // damaged text or sBIT chunk would then look like a missing one.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);  // a bad CRC anywhere is an error
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bitDepth = png_get_bit_depth(png, info);
  out->colourType = png_get_color_type(png, info);
  out->channels = png_get_channels(png, info);
  if ((out->colourType != PNG_COLOR_TYPE_GRAY && out->colourType != PNG_COLOR_TYPE_RGB) ||
      (out->bitDepth != 8 && out->bitDepth != 16) || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    // Goes through OnError like libpng's own errors, so the jump above does the release and the
    // reason reaches the caller.
    png_error(png, "not an 8- or 16-bit grey or RGB image without interlacing");
  }
  png_color_8p sbit = nullptr;
  // Only one entry is kept: the grey one, or red standing for the three colours.
  if (png_get_sBIT(png, info, &sbit) != 0) out->sbit = out->colourType == PNG_COLOR_TYPE_GRAY ? sbit->gray : sbit->red;
  const size_t rowSamples = size_t{out->width} * static_cast<size_t>(out->channels);
  // Sized in bytes as libpng delivers rows, so a 16-bit row takes two bytes per sample, while
  // samples holds one element for each.
  source->row.resize(png_get_rowbytes(png, info));
  out->samples.resize(rowSamples * out->height);
  for (uint32_t y = 0; y < out->height; ++y) {
    png_read_row(png, source->row.data(), nullptr);
    uint16_t* samples = out->samples.data() + size_t{y} * rowSamples;
    for (size_t i = 0; i < rowSamples; ++i) {
      // PNG stores 16-bit samples high byte first: the bytes 12 34 become 0x1234. 8-bit samples
      // are widened without scaling, so 250 stays 250.
      samples[i] = out->bitDepth == 16 ? static_cast<uint16_t>(source->row[2 * i] << 8 | source->row[2 * i + 1])
                                       : source->row[i];
    }
  }
  // Reads on through IEND, which also collects texts placed after the image data and moves pos to
  // the end of the PNG for the check in DecodePng.
  png_read_end(png, info);
  png_textp text = nullptr;
  const int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i) {
    // libpng reports the length of an iTXt text in itxt_length and that of a tEXt text in
    // text_length.
    const size_t length = text[i].compression == PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length : text[i].text_length;
    out->texts[text[i].key] = std::string(text[i].text, length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

DecodedPng DecodePng(const std::vector<uint8_t>& bytes) {
  Source source{bytes.data(), bytes.size(), 0, {}, {}};
  DecodedPng png;
  if (!ReadWithLibpng(&source, &png)) return Failed(std::string("libpng: ") + source.error);
  // libpng stops at IEND without looking further, so leftover bytes have to be found by comparing
  // positions.
  if (source.pos != bytes.size()) return Failed("bytes after IEND");
  png.ok = true;
  return png;
}

#else

namespace {

// PNG integers are big-endian: 00 00 01 02 gives 258. Widening each byte first keeps the shift by
// 24 out of signed arithmetic.
uint32_t U32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The CRC-32 that PNG prescribes, taken bit by bit without a table, with the register starting at
// all ones and inverted at the end.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

}  // namespace

DecodedPng DecodePng(const std::vector<uint8_t>& bytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return Failed("no PNG signature");
  DecodedPng png;
  bool sawHeader = false, sawEnd = false;
  for (size_t pos = 8; pos < bytes.size();) {
    // A chunk has at least 12 bytes: length, type and CRC of four each, around data that may be
    // empty.
    if (bytes.size() - pos < 12) return Failed("truncated chunk");
    const uint32_t length = U32(&bytes[pos]);
    // The check above makes this subtraction valid. Every later read of the chunk's data and CRC
    // depends on this bound.
    if (length > bytes.size() - pos - 12) return Failed("chunk longer than the file");
    const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
    const uint8_t* data = &bytes[pos + 8];
    // The CRC covers type and data but not the length field. It is checked here because stb does
    // not verify CRCs.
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
      // The keyword ends at the first NUL, and the rest of the chunk is the text or, for iTXt,
      // further fields before it.
      const size_t nul = chunk.find('\0');
      if (nul == std::string::npos) return Failed(type + " without a keyword");
      std::string text = chunk.substr(nul + 1);
      if (type == "iTXt") {
        // Compression flag and method, then language tag and translated keyword, each NUL-ended.
        if (text.size() < 2 || text[0] != 0) return Failed("compressed iTXt");
        // The search starts at 2, past flag and method, which may be NUL themselves. With an empty
        // language tag and translated keyword the NULs are at 2 and 3, and the text starts at 4.
        const size_t language = text.find('\0', 2);
        const size_t translated = language == std::string::npos ? language : text.find('\0', language + 1);
        if (translated == std::string::npos) return Failed("iTXt without its fields");
        text = text.substr(translated + 1);
      }
      png.texts[chunk.substr(0, nul)] = text;
    } else if (type == "IEND") {
      sawEnd = true;
      // Besides extra data, this refuses any chunk after IEND, so the loop ends here on a good
      // file.
      if (pos + 12 + length != bytes.size()) return Failed("bytes after IEND");
    }
    pos += 12 + length;
  }
  if (!sawHeader || !sawEnd) return Failed("IHDR or IEND missing");

  int w = 0, h = 0, n = 0;
  const int size = static_cast<int>(bytes.size());
  // The depth from IHDR picks the decoder call, since stb's 8-bit call would reduce 16-bit samples
  // to 8. The final 0 asks for the channels as the file has them.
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
  // Two independent readings of the size, the chunk walk's and stb's, have to agree before the
  // samples are trusted to match width and height.
  if (static_cast<uint32_t>(w) != png.width || static_cast<uint32_t>(h) != png.height) {
    return Failed("decoded size differs from IHDR");
  }
  png.channels = n;
  png.ok = true;
  return png;
}

#endif

DecodedPng ReadPngFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed("cannot open " + path);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodePng(bytes);
}

}  // namespace qmtest
