// A simulated camera is held by one program at a time: qmgrab's viewer keeps a camera open in one
// process while qmgrab grabs run in others. The camera it holds is refused to them (5302) until the
// viewer closes it or ends, killed included; its other cameras stay free, and programs given another
// runtime folder (as other checkouts' tests are) never see it busy. On Linux also the runtime
// folder's rules.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cameras/simulator/sim_lock.h"
#include "tests/support/test_data.h"
#include "tests/support/test_support.h"
#include "tests/tools/tool_runner.h"
#include "tests/tools/viewer_process.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BusyCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetCompany();
    registry_.SetSdkPath(qmtest::BinDir());
    registry_.SetLoaderLanguage("English");
    registry_.SetLanguage("English");
    simConfig_.emplace("QMCAM_SIM_CONFIG", qmtest::CameraConfigPath("tool_grey8_grey12_colour.conf"));
    interfaceDir_.emplace("QM_HOST_INTERFACE_DIR", qmtest::ModuleDir());
  }

  void TearDown() override {
    if (viewer_.Alive()) viewer_.Stop();
  }

  // Starts the viewer of the camera; it holds the camera open once it prints its address.
  void HoldOpen(const std::string& device) {
    ASSERT_TRUE(viewer_.Start(qmtest::ToolPath(),
                              {"view", "--device", device, "--port", "0", "--out", dir_.File("view")},
                              dir_.File("view-out.txt"), dir_.File("view-err.txt")));
    ASSERT_FALSE(qmtest::WaitForUrl(viewer_, dir_.File("view-out.txt"), 60s).empty())
        << qmtest::ReadFile(dir_.File("view-out.txt")) << qmtest::ReadFile(dir_.File("view-err.txt"));
  }

  qmtest::ToolRun Grab(const std::string& device) {
    return qmtest::RunProgram(qmtest::ToolPath(),
                              {"grab", "--device", device, "--count", "1", "--no-save", "--no-progress"}, dir_.path());
  }

  void ExpectRefused(const std::string& device) {
    const qmtest::ToolRun run = Grab(device);
    EXPECT_NE(run.status, 0) << run.Describe();
    EXPECT_TRUE(Contains(run.err, "5302")) << run.Describe();
  }

  void ExpectGrabs(const std::string& device) {
    const qmtest::ToolRun run = Grab(device);
    EXPECT_EQ(run.status, 0) << run.Describe();
  }

  qmtest::TempDir dir_;
  qmtest::TestRegistry registry_;
  std::optional<qmtest::ScopedEnv> simConfig_;
  std::optional<qmtest::ScopedEnv> interfaceDir_;
  qmtest::ChildProcess viewer_;
};

TEST_F(BusyCamera, OpenInOneProgramIsRefusedToAnotherUntilItIsClosed) {
  ASSERT_NO_FATAL_FAILURE(HoldOpen("Grey8"));
  ExpectRefused("Grey8");
  ExpectGrabs("Colour");   // the viewer's other cameras are free
  ExpectRefused("Grey8");  // and stay refused while it runs
  viewer_.Stop();
  ExpectGrabs("Grey8");
}

TEST_F(BusyCamera, AKilledProgramReleasesItsCamera) {
  ASSERT_NO_FATAL_FAILURE(HoldOpen("Grey12@ETH7"));
  ExpectRefused("Grey12@ETH7");
  viewer_.Kill();
  ExpectGrabs("Grey12@ETH7");
}

TEST_F(BusyCamera, ProgramsWithAnotherRuntimeFolderDoNotShareTheClaim) {
  ASSERT_NO_FATAL_FAILURE(HoldOpen("Grey8"));
  const std::string other = dir_.File("other-runtime");
  qmtest::ScopedEnv otherFolder("QM_SIM_RUNTIME_DIR", other);
  ExpectGrabs("Grey8");
}

#if !defined(_WIN32)
// The claim itself, in one process: two claims of one key are two open files, so the second one is
// refused as another program's would be.
TEST(CameraClaim, SecondClaimOfAKeyIsBusyUntilTheFirstEnds) {
  qmtest::TempDir dir;
  const std::string folder = dir.File("runtime");
  qmtest::ScopedEnv env("QM_SIM_RUNTIME_DIR", folder);
  using Result = qmsim::CameraClaim::Result;
  Result r = Result::kFailed;
  std::string error;
  auto first = qmsim::CameraClaim::Take("camera A", &r, &error);
  ASSERT_EQ(r, Result::kClaimed) << error;
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0) << "the missing folder is created";
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(qmsim::CameraClaim::Take("camera A", &r, &error), nullptr);
  EXPECT_EQ(r, Result::kBusy);
  auto other = qmsim::CameraClaim::Take("camera B", &r, &error);
  EXPECT_EQ(r, Result::kClaimed) << error;
  first.reset();
  auto again = qmsim::CameraClaim::Take("camera A", &r, &error);
  EXPECT_EQ(r, Result::kClaimed) << error;
}

TEST(CameraClaim, RuntimeFolderOpenToOthersOrNotAFolderIsRefused) {
  qmtest::TempDir dir;
  const std::string open = dir.File("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  const std::string target = dir.File("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  const std::string link = dir.File("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string file = dir.File("file");
  std::ofstream(file) << "x";
  struct Case {
    std::string folder;
    std::string reason;
  } cases[] = {{open, "open to other users"},
               {link, "is not a folder"},
               {file, "is not a folder"},
               {dir.File("no/such/parent"), "cannot create"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    qmtest::ScopedEnv env("QM_SIM_RUNTIME_DIR", c.folder);
    qmsim::CameraClaim::Result r = qmsim::CameraClaim::Result::kClaimed;
    std::string error;
    EXPECT_EQ(qmsim::CameraClaim::Take("camera A", &r, &error), nullptr);
    EXPECT_EQ(r, qmsim::CameraClaim::Result::kFailed);
    EXPECT_TRUE(Contains(error, c.reason)) << error;
    EXPECT_TRUE(Contains(error, c.folder)) << error;
  }
}

TEST(CameraClaim, DefaultFolderIsTheUsersRuntimeFolder) {
  qmtest::ScopedEnv unset("QM_SIM_RUNTIME_DIR", std::nullopt);
  {
    qmtest::ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(qmsim::CameraClaim::RuntimeFolder(), "/run/user/4242/qmsim");
  }
  qmtest::ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(qmsim::CameraClaim::RuntimeFolder(), "/tmp/qmsim-" + std::to_string(::geteuid()));
}
#endif

}  // namespace
