// The grab subcommand: open, apply settings, grab frames synchronously, asynchronously or from the
// frame callback, save them as PNG files and sum up what happened.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_app.h"
#include "tools/qmgrab/png_writer.h"

namespace qmgrab {

enum class GrabMode { kSync, kAsync, kCallback };

// How saved files are numbered: by grab (0, 1, 2, ... for the frames grabbed) or by the camera's
// frame number (callback mode only: the interface announces every frame the camera delivers, so
// the tool counts them; frames it did not take in time leave gaps).
enum class NameBy { kGrab, kFrame };

struct GrabOptions {
  host::OpenParams open;              // device and open parameters
  std::string loadFile;               // settings file applied before `settings`, or empty
  std::vector<std::string> settings;  // NAME=VALUE, applied in order before the first grab
  int64_t count = 10;                 // grab attempts, unless duration is above 0
  double duration = 0.0;              // seconds of grabbing
  GrabMode mode = GrabMode::kSync;
  int64_t timeoutMs = 0;  // above 0: the grab timeout ("grab_timeout") to set
  std::string outDir = ".";
  std::string prefix = "frame";
  int64_t every = 1;  // save every k-th frame
  NameBy nameBy = NameBy::kGrab;
  bool save = true;
  bool progress = false;  // progress bar on err
};

// Exit status: 0 when every grab delivered a frame, 3 when it did but a setting reads back other
// than asked, 1 for timeouts and failures.
int RunGrab(const GrabOptions& options, std::ostream& out, std::ostream& err);

// Turns the images of one grab into a PNG image: one 8-bit or 16-bit grey image, or three 8-bit
// planes (red, green, blue). bitsPerChannel is the instance's; 16-bit samples of fewer significant
// bits are scaled to the full range and the bit count recorded, unless a sample exceeds that many
// bits (then they are kept as they are). Throws ToolError for anything else.
PngImage ToPngImage(const std::vector<host::Image>& images, int32_t bitsPerChannel);

// The open parameters as lines for the files' "Open parameters" text: what was asked (device is the
// opened name), then the colour space and bits per channel of the opened instance `handle`.
std::string OpenParameterText(const host::OpenParams& open, const std::string& device, FGInstance* handle);

// "grey 8-bit", "grey 16-bit (12 significant bits)", "RGB 8-bit".
std::string DescribeImage(const PngImage& image);

}  // namespace qmgrab
