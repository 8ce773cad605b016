// The module as a host process has it: the host library (the stand-in under the host's own name)
// loads it from the interface folder that QM_HOST_INTERFACE_DIR names, the module starts from the
// registry with the simulated SDK, and one camera is opened, grabbed from and closed. The program
// is run from a folder that holds only itself and the host library, so no other library of the
// build is on the search path (run_host_session.cmake).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

#include "host/halcon_host.h"
#include "host/host_app.h"
#include "host/host_testing.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string NativePath(const std::string& posixPath) {
#if defined(_WIN32)
  std::string out = "Z:";
  for (char c : posixPath) out += c == '/' ? '\\' : c;
  return out;
#else
  return posixPath;
#endif
}

// The file behind a library handle the host holds.
std::string LoadedFile(void* library) {
#if defined(_WIN32)
  char name[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(library), name, sizeof name);
  return std::string(name, n);
#else
  struct link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  return map->l_name;
#endif
}

TEST(HostSession, LoadsTheModuleAndOpensGrabsAndCloses) {
  const char* folder = std::getenv("QM_HOST_INTERFACE_DIR");
  ASSERT_NE(folder, nullptr) << "QM_HOST_INTERFACE_DIR names the folder of the module to load";
  qmtest::TestRegistry registry;
  registry.SetCompany();
  registry.SetSdkPath(NativePath(QM_TEST_SIMCAM_DIR));
  registry.SetLoaderLanguage("English");
  registry.SetLanguage("English");

  FGClass* cls = nullptr;
  ASSERT_EQ(host::LoadInterface("Quelmar", &cls), H_MSG_OK);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->max_instances, 256);
  EXPECT_STREQ(cls->color_space, "Gray");
  const std::string loaded = LoadedFile(cls->library);
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(loaded, qmtest::PathJoin(folder, host::InterfaceFileName("Quelmar")), ec))
      << loaded << " is not the module of " << folder;

  host::OpenParams params;
  FGInstance* fg = nullptr;
  ASSERT_EQ(host::OpenFramegrabber(params, &fg), H_MSG_OK);
  ASSERT_NE(fg, nullptr);
  EXPECT_EQ(fg->num_channels, 1);
  EXPECT_GT(fg->image_width, 0);
  EXPECT_GT(fg->image_height, 0);

  EXPECT_EQ(host::SetFramegrabberParam(fg, "grab_timeout", host::Value::Int(4000)), H_MSG_OK);
  std::vector<host::Value> values;
  ASSERT_EQ(host::GetFramegrabberParam(fg, "grab_timeout", values), H_MSG_OK);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].i, 4000);

  {
    std::vector<host::Image> images;
    ASSERT_EQ(host::GrabImage(fg, images), H_MSG_OK);
    ASSERT_EQ(images.size(), 1u);
    const Himage& img = images[0].img;
    EXPECT_EQ(img.kind, BYTE_IMAGE);
    EXPECT_EQ(img.width, fg->image_width);
    EXPECT_EQ(img.height, fg->image_height);
    ASSERT_NE(img.pixel.b, nullptr);
    std::set<uint8_t> levels(img.pixel.b, img.pixel.b + static_cast<size_t>(img.width) * img.height);
    EXPECT_GT(levels.size(), 16u) << "the image shows the simulated camera's pattern";
  }

  EXPECT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
  EXPECT_EQ(host::OpenFramegrabberCount("Quelmar"), 0);
  EXPECT_EQ(host::testing::LiveAllocations(), 0);
  EXPECT_EQ(host::testing::LiveImages(), 0);
}

}  // namespace
