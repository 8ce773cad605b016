// Fixtures kept as files under tests/data/: their paths and their texts. Needs no test framework
// (the fuzz targets use it too).
//
//   qmtest::CameraConfig("five_small_grab_cameras.conf");      // a simulated-camera configuration
//   qmtest::CameraConfigPath("tool_grey8_grey12_colour.conf");  // its path, for QMCAM_SIM_CONFIG
#pragma once

#include <string>

namespace qmtest {

// The path of a file under tests/data/ (on Windows in the form the program sees under Wine).
std::string DataPath(const std::string& name);

// The whole text of a file under tests/data/. A fixture that cannot be read is a broken tree, not a
// test result: the program reports it and aborts.
std::string DataText(const std::string& name);

// A simulated-camera configuration under tests/data/cameras/: its path and its text.
inline std::string CameraConfigPath(const std::string& name) { return DataPath("cameras/" + name); }
inline std::string CameraConfig(const std::string& name) { return DataText("cameras/" + name); }

}  // namespace qmtest
