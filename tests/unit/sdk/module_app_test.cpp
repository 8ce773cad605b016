// The module object's start and exit hooks: SDK loading, initialisation with the module's language,
// the loaded flag, and what a failed start leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "module/interface/hAcqQuelmar.h"
#include "module/sdk/sdk_loader.h"
#include "tests/support/sdk_test_env.h"
#include "tests/support/test_sdk_names.h"

namespace {

using qmtest::RegValue;
using Lines = std::vector<std::string>;

class ModuleObject : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qmtest::TestFolder>(true);
    app_ = AfxGetApp();
    ASSERT_NE(app_, nullptr);
    giSdkLoaded = 0;
    giLanguage = 7;  // a value no start writes, to see whether one did
  }

  void TearDown() override { app_->ExitInstance(); }

  // The loader's language (Settings_X64) and the module's (Settings) differ on purpose.
  void WriteWorkingConfig(const std::string& folder) {
    folder_->registry.Write({{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany},
                             {qmtest::kSettingsX64Key, "Language", "Chinese"},
                             {qmtest::kSettingsX64Key, "SdkPath", folder},
                             {qmtest::kSettingsKey, "Language", "TradChinese"}});
  }

  size_t BoxCount() const { return folder_->boxes.Records().size(); }

  std::unique_ptr<qmtest::TestFolder> folder_;  // the test's folder, registry, SDK log and message boxes
  CWinApp* app_ = nullptr;
};

// Catches a start that initialises the SDK with the loader's language instead of the module's.
TEST_F(ModuleObject, StartLoadsAndInitialisesTheSdk) {
  WriteWorkingConfig(qmtest::FullSdkFolder());
  EXPECT_TRUE(app_->InitInstance());
  EXPECT_EQ(giSdkLoaded, 1);
  EXPECT_EQ(giLanguage, 2);
  EXPECT_NE(g_hCameraSdk, nullptr);
  EXPECT_EQ(qmtest::ReadLines(folder_->log), Lines({"attach", "init 2"}));
  EXPECT_EQ(BoxCount(), 0u);
  // Registration is now possible.
  FGClass cls{};
  EXPECT_EQ(FGInit(nullptr, &cls), H_MSG_OK);
}

// A start while the SDK is already loaded runs only the base's start.
TEST_F(ModuleObject, SecondStartDoesNothingMore) {
  WriteWorkingConfig(qmtest::FullSdkFolder());
  ASSERT_TRUE(app_->InitInstance());
  HMODULE first = g_hCameraSdk;
  folder_->registry.Write({});  // a second load would now fail
  EXPECT_TRUE(app_->InitInstance());
  EXPECT_EQ(g_hCameraSdk, first);
  EXPECT_EQ(qmtest::ReadLines(folder_->log), Lines({"attach", "init 2"}));
}

// The exit hook clears the flag and releases the SDK, once.
TEST_F(ModuleObject, ExitReleasesTheSdk) {
  WriteWorkingConfig(qmtest::FullSdkFolder());
  ASSERT_TRUE(app_->InitInstance());
  EXPECT_EQ(app_->ExitInstance(), 0);
  EXPECT_EQ(giSdkLoaded, 0);
  EXPECT_EQ(qmtest::ReadLines(folder_->log), Lines({"attach", "init 2", "detach"}));
  EXPECT_EQ(app_->ExitInstance(), 0);
  EXPECT_EQ(qmtest::ReadLines(folder_->log), Lines({"attach", "init 2", "detach"}));
  FGClass cls{};
  EXPECT_EQ(FGInit(nullptr, &cls), H_MSG_FAIL);
}

// A failed start refuses, initialises nothing and leaves the language and the flag alone; the
// exit hook that follows has nothing to release.
TEST_F(ModuleObject, FailedStartLeavesTheModuleUnready) {
  struct Case {
    const char* what;
    std::vector<RegValue> values;
    size_t boxes;
  };
  const Case cases[] = {
      {"no company", {{qmtest::kSettingsX64Key, "SdkPath", qmtest::FullSdkFolder()}}, 0},
      {"library missing",
       {{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany},
        {qmtest::kSettingsX64Key, "SdkPath", qmtest::JoinPath(folder_->dir, "nowhere")},
        {qmtest::kSettingsKey, "Language", "Chinese"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_->boxes.Clear();
    folder_->registry.Write(c.values);
    EXPECT_FALSE(app_->InitInstance());
    EXPECT_EQ(giSdkLoaded, 0);
    EXPECT_EQ(giLanguage, 7);
    EXPECT_EQ(BoxCount(), c.boxes);
    EXPECT_EQ(app_->ExitInstance(), 0);
    EXPECT_TRUE(qmtest::ReadLines(folder_->log).empty());
    FGClass cls{};
    cls.interface_version = 99;
    EXPECT_EQ(FGInit(nullptr, &cls), H_MSG_FAIL);
    EXPECT_EQ(cls.interface_version, 99);
  }
}

}  // namespace
