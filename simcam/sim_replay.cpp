// PNG replay folders: listing, decoding with stb_image and conversion to 16-bit samples.
#include "simcam/sim_replay.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wunused-function"
#  pragma GCC diagnostic ignored "-Wsign-compare"
#  pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#  pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

namespace qmsim {

// The image is complete only when this returns true. The samples are resized before decoding, so a
// failed decode leaves a partly changed record that the caller must discard, as LoadReplayFolder
// does. Each failure writes its reason to why.
bool DecodePng(const std::string& path, ReplayImage* image, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot be read";
    return false;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // stb_image takes the length as an int, so the size is bounded before the cast below.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) {
    *why = bytes.empty() ? "empty file" : "file too large";
    return false;
  }
  const int len = static_cast<int>(bytes.size());
  int w = 0;
  int h = 0;
  int n = 0;
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &n)) {
    *why = std::string("not a PNG image (") + stbi_failure_reason() + ")";
    return false;
  }
  // Only the header has been read here. Checking its size first bounds the allocation that
  // follows: 16384 x 16384 RGB is 805,306,368 samples of two bytes.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    *why = "image size outside 1 to 16384";
    return false;
  }
  // Grey with alpha (n = 2) decodes to 1 channel and RGBA (n = 4) to 3; passing want to stb_image
  // makes it drop the alpha.
  const int want = (n == 1 || n == 2) ? 1 : 3;
  const bool deep = stbi_is_16_bit_from_memory(bytes.data(), len) != 0;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(want);
  image->samples.resize(count);
  int rw = 0;
  int rh = 0;
  int rn = 0;
  if (deep) {
    stbi_us* p = stbi_load_16_from_memory(bytes.data(), len, &rw, &rh, &rn, want);
    if (p == nullptr) {
      *why = std::string("cannot be decoded (") + stbi_failure_reason() + ")";
      return false;
    }
    std::copy(p, p + count, image->samples.begin());
    stbi_image_free(p);
  } else {
    stbi_uc* p = stbi_load_from_memory(bytes.data(), len, &rw, &rh, &rn, want);
    if (p == nullptr) {
      *why = std::string("cannot be decoded (") + stbi_failure_reason() + ")";
      return false;
    }
    // Multiplying by 257 repeats the byte in both halves, so the full range is kept: 255 becomes
    // 65535 and 128 becomes 0x8080. Shifting right by 8 gives the original byte back.
    for (size_t i = 0; i < count; ++i) image->samples[i] = static_cast<uint16_t>(p[i] * 257u);
    stbi_image_free(p);
  }
  image->width = w;
  image->height = h;
  image->channels = want;
  image->file = path;
  return true;
}

// One file that cannot be decoded rejects the whole folder, with the file's name put before the
// reason.
std::shared_ptr<const ReplaySet> LoadReplayFolder(const std::string& folder, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(fs::u8path(folder), ec)) {
    *why = "not a folder";
    return nullptr;
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = it->path().extension().string();
    // Only ASCII letters are folded, whatever the locale, so "A.PNG" is accepted too.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; });
    if (ext == ".png" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    *why = "cannot be listed";
    return nullptr;
  }
  if (files.empty()) {
    *why = "holds no PNG file";
    return nullptr;
  }
  // Directory order is unspecified, so sorting is what makes the frame sequence repeatable. The
  // comparison is by character, not by number: "img10.png" comes before "img2.png".
  std::sort(files.begin(), files.end());
  auto set = std::make_shared<ReplaySet>();
  for (const fs::path& f : files) {
    ReplayImage img;
    std::string reason;
    if (!DecodePng(f.u8string(), &img, &reason)) {
      *why = f.filename().u8string() + ": " + reason;
      return nullptr;
    }
    set->images.push_back(std::move(img));
  }
  return set;
}

}  // namespace qmsim
