// Text chunks of a PNG file read back with libpng, independently of the tool's writers.
#include <png.h>

#include <cstdio>

#include "tests/tools/png_reader.h"

namespace qmtest {

namespace {

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// Reads up to the image data and collects the texts; false when libpng refuses the file. Only plain
// pointers live across the setjmp.
bool ReadTexts(FILE* file, std::map<std::string, std::string>* texts) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_textp text = nullptr;
  const int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i) {
    const size_t length = text[i].compression == PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length : text[i].text_length;
    (*texts)[text[i].key] = std::string(text[i].text, length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::map<std::string, std::string> ReadPngTextWithLibpng(const std::string& path, std::string& error) {
  std::map<std::string, std::string> texts;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path;
    return texts;
  }
  if (!ReadTexts(file, &texts)) error = "libpng refuses " + path;
  std::fclose(file);
  return texts;
}

}  // namespace qmtest
