// Description of one simulated camera (identity, sensor, limits) and the configuration-text parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/sdk/camera_sdk.h"

namespace qmsim {

// Raw Bayer types with 10 significant bits (the SDK's tables name only 8 and 12).
constexpr uint32_t kMediaBayGr10 = 0x10A000C;

// One preset resolution: a region of the sensor and an optional 2x2 binning.
struct PresetResolution {
  std::string description;
  int offsetX = 0;
  int offsetY = 0;
  int width = 0;  // region on the sensor
  int height = 0;
  uint32_t binSumMask = 0;
  uint32_t binAvgMask = 0;
};

class ReplaySet;  // the images of a replay folder (sim_replay.h)

// What the sensor shows when it replays nothing: the moving ramp, or the test chart (colour bars,
// grey ramp, corner markers), both with the frame number drawn in.
enum class SensorPattern { kRamp, kChart };

struct CameraSpec {
  // Identity texts: up to 32 bytes each; exactly 32 bytes are stored without a terminator.
  std::string series = "QM-SIM";
  std::string model = "QM-SIM";
  std::string name;
  std::string link;
  std::string driver = "1.0.0";
  std::string sensorModel = "SIM";
  std::string port = "USB3";
  std::string serial;
  int width = 0;
  int height = 0;
  bool mono = true;
  int bits = 8;  // sensor bit depth: 8, 10 or 12
  std::vector<CameraMediaType> mediaTypes;
  int triggerModes = 3;
  float gainStep = 0.125f;
  int gainMin = 8;
  int gainMax = 128;
  double exposureMin = 1.0;
  double exposureMax = 5000000.0;
  double exposureDefault = 10000.0;
  double fps = 30.0;         // frame rate at the highest frame speed
  double triggerRate = 0.0;  // hardware triggers per second in trigger mode 2 (0: only fired ones)
  int queueDepth = 4;
  int ioInputs = 2;
  int ioOutputs = 4;
  std::vector<PresetResolution> presets;  // entry 0 is the full sensor
  SensorPattern pattern = SensorPattern::kRamp;
  std::string replayFolder;
  std::shared_ptr<const ReplaySet> replay;
};

// Parses a configuration text into camera descriptions. Returns false with a one-line reason.
// Replay folders are read here, so a folder that cannot be used is reported at once.
bool ParseConfig(const std::string& text, std::vector<CameraSpec>* cameras, std::string* error);
// Reads and parses a configuration file. False with a one-line reason that names the path: a folder,
// a file that cannot be read, or the parser's reason.
bool ReadConfigFile(const std::string& path, std::vector<CameraSpec>* cameras, std::string* error);
// The built-in cameras: a monochrome 12-bit network camera, a colour USB camera and a second colour camera.
std::vector<CameraSpec> BuiltInCameras();
// Fills the media-type table, the full-sensor preset and the serial number where the text left them out.
void CompleteSpec(CameraSpec* spec, int index);
// Description text of a media-type code.
std::string MediaTypeName(uint32_t code);

}  // namespace qmsim
