// The example application in examples/: built with the rest, run against the interface module and
// the simulated SDK as a user runs it, its output and its saved image checked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "cameras/simulator/simcam_control.h"
#include "tests/support/test_data.h"
#include "tests/support/test_support.h"
#include "tests/tools/tool_runner.h"

namespace {

std::string ExamplePath() {
#if defined(_WIN32)
  return qmtest::PathJoin(qmtest::BinDir(), "qm_first_grab.exe");
#else
  return qmtest::PathJoin(qmtest::BinDir(), "qm_first_grab");
#endif
}

class ExampleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetCompany();
    registry_.SetSdkPath(qmtest::BinDir());
    registry_.SetLoaderLanguage("English");
    registry_.SetLanguage("English");
    simConfig_.emplace("QMCAM_SIM_CONFIG", qmtest::CameraConfigPath("example_camera.conf"));
    // The module is installed in a folder of its own, never beside the program.
    interfaceDir_.emplace("QM_HOST_INTERFACE_DIR", qmtest::ModuleDir());
    char error[256] = {0};
    ASSERT_EQ(QmSimConfigure(qmtest::CameraConfig("example_camera.conf").c_str(), error, sizeof error), 0) << error;
  }

  qmtest::TempDir dir_;
  qmtest::TestRegistry registry_;
  std::optional<qmtest::ScopedEnv> simConfig_;
  std::optional<qmtest::ScopedEnv> interfaceDir_;
};

// Fault caught: an example that no longer builds, runs or does what the README says it does.
TEST_F(ExampleProgram, ListsOpensSetsGrabsBothWaysSavesAndCloses) {
  const std::string image = dir_.File("first.pgm");
  const qmtest::ToolRun run = qmtest::RunProgram(ExamplePath(), {"example@eth12", image}, dir_.path());
  ASSERT_EQ(run.status, 0) << run.Describe();
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "Cameras available:1",
      "  Example@ETH12",
      "opened example@eth12, sensor 160x120",  // the device text as given: names match in any case
      "shutter: asked 20000 us, the camera holds 20000 us",
      "grabbed 1 image of 160x120, first pixel ",  // the pixel's value depends on the frame
      "saved " + image,
      "callback: a frame arrived, grabbed 160x120",
      "closed",
  };
  ASSERT_EQ(lines.size(), expected.size()) << run.Describe();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 4) {
      EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    } else {
      EXPECT_EQ(lines[i], expected[i]);
    }
  }
  EXPECT_EQ(run.err, "");
  // The saved image: a PGM header and 160 x 120 grey samples.
  std::ifstream in(image, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  const std::string header = "P5\n160 120\n255\n";
  ASSERT_EQ(file.size(), header.size() + size_t{160} * 120);
  EXPECT_EQ(file.substr(0, header.size()), header);
}

TEST_F(ExampleProgram, UnknownDeviceEndsWithTheInterfacesError) {
  const qmtest::ToolRun run = qmtest::RunProgram(ExamplePath(), {"NoSuchCamera", dir_.File("x.pgm")}, dir_.path());
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_EQ(run.err, "opening the camera failed: error 5302\n");
}

// Fault caught: a bare error code when the module is not where the program looks, with nothing to
// say where that was.
TEST_F(ExampleProgram, MissingInterfaceNamesTheFolderSearched) {
  const std::string empty = dir_.File("no-module-here");
  qmtest::ScopedEnv nowhere("QM_HOST_INTERFACE_DIR", empty);
  const qmtest::ToolRun run = qmtest::RunProgram(ExamplePath(), {"default", dir_.File("x.pgm")}, dir_.path());
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_NE(run.err.find("loading the interface failed: error 9103"), std::string::npos) << run.Describe();
  EXPECT_NE(run.err.find("was looked for in " + empty), std::string::npos) << run.Describe();
}

}  // namespace
