// The grab subcommand: open, apply settings, grab frames synchronously, asynchronously or from the
// frame callback, save them as PNG files and sum up what happened.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/host_app.h"
#include "tools/qmgrab/png_writer.h"

namespace qmgrab {

enum class GrabMode { kSync, kAsync, kCallback };

struct GrabOptions {
  host::OpenParams open;              // device and open parameters
  std::vector<std::string> settings;  // NAME=VALUE, applied in order before the first grab
  int64_t count = 10;                 // grab attempts, unless duration is above 0
  double duration = 0.0;              // seconds of grabbing
  GrabMode mode = GrabMode::kSync;
  int64_t timeoutMs = 0;              // above 0: the grab timeout ("grab_timeout") to set
  std::string outDir = ".";
  std::string prefix = "frame";
  int64_t every = 1;                  // save every k-th frame
  bool save = true;
  bool progress = false;              // progress bar on err
};

int RunGrab(const GrabOptions& options, std::ostream& out, std::ostream& err);

// Turns the images of one grab into a PNG image: one 8-bit or 16-bit grey image, or three 8-bit
// planes (red, green, blue). bitsPerChannel is the instance's; 16-bit samples of fewer significant
// bits are scaled to the full range and the bit count recorded, unless a sample exceeds that many
// bits (then they are kept as they are). Throws ToolError for anything else.
PngImage ToPngImage(const std::vector<host::Image>& images, int32_t bitsPerChannel);

// "grey 8-bit", "grey 16-bit (12 significant bits)", "RGB 8-bit".
std::string DescribeImage(const PngImage& image);

}  // namespace qmgrab
