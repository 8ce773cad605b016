// Recorded images replayed as camera frames: a folder of PNG files decoded once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmsim {

// One decoded image: grey (1 channel) or RGB (3 channels), samples scaled to 16 bits (v8 * 257).
struct ReplayImage {
  std::string file;
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<uint16_t> samples;
};

struct ReplaySet {
  std::vector<ReplayImage> images;  // in file-name order; frame n shows image n mod count
};

// Decodes one PNG file (8-bit or 16-bit; grey, grey+alpha, RGB or RGBA; alpha is dropped).
bool DecodePng(const std::string& path, ReplayImage* image, std::string* why);
// Decodes every *.png of the folder, sorted by name. Null with the reason when none can be used.
std::shared_ptr<const ReplaySet> LoadReplayFolder(const std::string& folder, std::string* why);

}  // namespace qmsim
