// PNG files written with libpng (the Linux build).
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/output_file.h"
#include "tools/qmgrab/png_writer.h"

namespace qmgrab {

namespace {

// Stores an image through libpng, turning it into row pointers and text records that libpng
// streams into an open C file. WritePngWithLibpng builds all vectors before WriteRows arms its
// jump point, so a libpng error jumps back over no object that needs a destructor. The error
// callback leaves its message in a 256-byte buffer owned by WritePngWithLibpng, which closes and
// removes the file and throws that text as a ToolError.
void OnPngError(png_structp png, png_const_charp message) {
  auto* text = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(text, 256, "%s", message);
  png_longjmp(png, 1);
}

// Drops warnings on purpose: without a callback here libpng would print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// Writes with libpng; no C++ object lives between setjmp and the calls that may jump back.
// Returns an empty text, or the reason of the failure.
bool WriteRows(FILE* file, const PngImage& image, const std::vector<png_bytep>& rows, std::vector<png_text>& texts,
               char* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(error, 256, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr) std::snprintf(error, 256, "out of memory");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth,
               image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.significantBits > 0 && image.significantBits < image.bitDepth) {
    png_color_8 sbit{};
    const auto bits = static_cast<png_byte>(image.significantBits);
    sbit.red = sbit.green = sbit.blue = sbit.gray = bits;
    png_set_sBIT(png, info, &sbit);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void WritePngWithLibpng(const std::string& path, const PngImage& image) {
  CheckPngImage(image);
  const size_t samplesPerRow = size_t{image.width} * static_cast<size_t>(image.channels);
  const size_t rowBytes = samplesPerRow * static_cast<size_t>(image.bitDepth / 8);
  std::vector<uint8_t> bigEndian;
  std::vector<png_bytep> rows(image.height);
  if (image.bitDepth == 8) {
    for (uint32_t y = 0; y < image.height; ++y) {
      rows[y] = const_cast<png_bytep>(image.samples8.data() + size_t{y} * rowBytes);
    }
  } else {
    bigEndian.resize(rowBytes * image.height);
    for (size_t i = 0; i < samplesPerRow * image.height; ++i) {
      bigEndian[2 * i] = static_cast<uint8_t>(image.samples16[i] >> 8);
      bigEndian[2 * i + 1] = static_cast<uint8_t>(image.samples16[i]);
    }
    for (uint32_t y = 0; y < image.height; ++y) rows[y] = bigEndian.data() + size_t{y} * rowBytes;
  }

  // The text chunks point into the image's texts, which outlive the write.
  std::vector<png_text> texts(image.text.size());
  for (size_t i = 0; i < image.text.size(); ++i) {
    png_text& t = texts[i];
    t = png_text{};
    t.key = const_cast<png_charp>(image.text[i].first.c_str());
    t.text = const_cast<png_charp>(image.text[i].second.c_str());
    if (IsAsciiText(image.text[i].second)) {
      t.compression = PNG_TEXT_COMPRESSION_NONE;
      t.text_length = image.text[i].second.size();
    } else {
      t.compression = PNG_ITXT_COMPRESSION_NONE;
      t.itxt_length = image.text[i].second.size();
      t.lang = const_cast<png_charp>("");
      t.lang_key = const_cast<png_charp>("");
    }
  }

  OutputFile file(path);
  char error[256] = {0};
  if (!WriteRows(file.stream(), image, rows, texts, error)) throw ToolError("cannot write " + path + ": " + error);
  file.Commit();
}

}  // namespace qmgrab
