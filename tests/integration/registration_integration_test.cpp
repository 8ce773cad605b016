// The module as the host loads it: start-up from the registry, registration, refusals at start-up,
// and the pin that keeps the module and its SDK in the process after the host releases it.
// Every case runs in its own process: the module starts when it is loaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/halcon_host.h"
#include "host/host_app.h"
#include "tests/support/sdk_test_env.h"
#include "tests/support/test_sdk_names.h"

namespace {

using qmtest::RegValue;
using Lines = std::vector<std::string>;

const std::string kModuleFile = qmtest::NativePath(QM_TEST_MODULE_FILE);
// The same module with module/sdk/module_app.cpp built so that the module's own file name cannot be
// obtained: its start pins nothing.
const std::string kUnpinnedModuleDir = qmtest::NativePath(QM_TEST_UNPINNED_MODULE_DIR);
const std::string kUnpinnedModuleFile = qmtest::NativePath(QM_TEST_UNPINNED_MODULE_FILE);

// Calls FGInit of the module file if it is still in the process; false when it is not.
bool ResidentModuleRegisters(Herror* result, const std::string& file = kModuleFile) {
  FGClass cls{};
#if defined(_WIN32)
  HMODULE module = GetModuleHandleA(file.c_str());
  if (module == nullptr) return false;
  auto init = reinterpret_cast<FGInitProc>(reinterpret_cast<void (*)()>(GetProcAddress(module, "FGInit")));
  if (init == nullptr) return false;
  *result = init(nullptr, &cls);
#else
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  auto init = reinterpret_cast<FGInitProc>(dlsym(module, "FGInit"));
  *result = init != nullptr ? init(nullptr, &cls) : H_MSG_FAIL;
  dlclose(module);
  if (init == nullptr) return false;
#endif
  return true;
}

// What the host reports when the module refuses to start: on Windows the load itself fails; on
// Linux the load cannot be refused, so FGInit answers 5.
#if defined(_WIN32)
constexpr Herror kRefusedStart = 9103;
#else
constexpr Herror kRefusedStart = H_MSG_FAIL;
#endif

class ModuleLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qmtest::TestFolder>(true);
    host::SetInterfaceDirectory(qmtest::NativePath(QM_TEST_MODULE_DIR));
  }

  void WriteConfig(const std::string& folder, const std::string& x64Language = "Chinese",
                   const std::string& language = "TradChinese") {
    folder_->registry.Write({{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany},
                             {qmtest::kSettingsX64Key, "Language", x64Language},
                             {qmtest::kSettingsX64Key, "SdkPath", folder},
                             {qmtest::kSettingsKey, "Language", language}});
  }

  std::vector<qmtest::CapturedMessageBox> Boxes() const { return folder_->boxes.Records(); }
  Lines SdkEvents() const { return qmtest::ReadLines(folder_->log); }

  std::unique_ptr<qmtest::TestFolder> folder_;  // the test's folder, registry, SDK log and message boxes
};

// A successful start initialises the SDK with the module's language and registers the class.
TEST_F(ModuleLoad, StartsAndRegistersWithTheHost) {
  WriteConfig(qmtest::FullSdkFolder());
  FGClass* cls = nullptr;
  ASSERT_EQ(host::LoadInterface("Quelmar", &cls), H_MSG_OK);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->interface_version, 6);
  EXPECT_TRUE(cls->available);
  EXPECT_EQ(cls->max_instances, 256);
  EXPECT_STREQ(cls->color_space, "Gray");
  EXPECT_STREQ(cls->device, "0");
  EXPECT_EQ(SdkEvents(), Lines({"attach", "init 2"}));
  EXPECT_TRUE(Boxes().empty());
  int32_t entries = -1;
  EXPECT_EQ(cls->GetLut(nullptr, nullptr, nullptr, nullptr, nullptr, &entries), H_MSG_OK);
  EXPECT_EQ(entries, 0);
}

// After a successful start the host's release does not end the module: no exit hook runs, the
// SDK stays loaded and the module still registers.
TEST_F(ModuleLoad, ReleaseByTheHostLeavesTheModulePinned) {
  WriteConfig(qmtest::FullSdkFolder());
  ASSERT_EQ(host::LoadInterface("Quelmar"), H_MSG_OK);
  host::UnloadInterface("Quelmar");
  EXPECT_EQ(host::InterfaceClass("Quelmar"), nullptr);

  Herror again = 0;
  ASSERT_TRUE(ResidentModuleRegisters(&again)) << "the module left the process";
  EXPECT_EQ(again, H_MSG_OK) << "the exit hook ran";
  EXPECT_EQ(SdkEvents(), Lines({"attach", "init 2"}));
}

// When the module's own file name cannot be obtained nothing is pinned: the host's release ends
// the module, whose exit hook releases the SDK.
TEST_F(ModuleLoad, ReleaseWithoutPinEndsModuleAndSdk) {
  WriteConfig(qmtest::FullSdkFolder());
  host::SetInterfaceDirectory(kUnpinnedModuleDir);
  ASSERT_EQ(host::LoadInterface("Quelmar"), H_MSG_OK);
  Herror before = 0;
  ASSERT_TRUE(ResidentModuleRegisters(&before, kUnpinnedModuleFile));
  EXPECT_EQ(before, H_MSG_OK);
  host::UnloadInterface("Quelmar");
  Herror again = 0;
  EXPECT_FALSE(ResidentModuleRegisters(&again, kUnpinnedModuleFile));
  EXPECT_EQ(SdkEvents(), Lines({"attach", "init 2", "detach"}));
}

// Without the company name the start is refused silently and the SDK is never loaded.
TEST_F(ModuleLoad, NoCompanyRefusesTheStartSilently) {
  folder_->registry.Write({{qmtest::kSettingsX64Key, "SdkPath", qmtest::FullSdkFolder()}});
  FGClass* cls = reinterpret_cast<FGClass*>(&cls);
  EXPECT_EQ(host::LoadInterface("Quelmar", &cls), kRefusedStart);
  EXPECT_EQ(cls, nullptr);
  EXPECT_EQ(host::InterfaceClass("Quelmar"), nullptr);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(SdkEvents().empty());
}

// A missing library: exactly one message in the loader's language, and the start is refused.
struct MissingLibraryCase {
  const char* x64Language;
  bool chinese;
};

class MissingLibrary : public ModuleLoad, public ::testing::WithParamInterface<MissingLibraryCase> {};

TEST_P(MissingLibrary, OneMessageAndTheStartIsRefused) {
  std::string folder = qmtest::JoinPath(folder_->dir, "no sdk here");
  WriteConfig(folder, GetParam().x64Language, "Chinese");
  EXPECT_EQ(host::LoadInterface("Quelmar"), kRefusedStart);
  EXPECT_EQ(host::InterfaceClass("Quelmar"), nullptr);

  std::string path = folder + "\\QMCAMSDK_X64.dll";
  std::vector<qmtest::CapturedMessageBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  if (GetParam().chinese) {
    EXPECT_EQ(boxes[0].text, qmtest::AsShown(qmtest::ChineseLoadFailure(path, qmtest::kModuleNotFound), 936));
    EXPECT_EQ(boxes[0].title, qmtest::AsShown(qmtest::kChineseTitle, 936));
  } else {
    EXPECT_EQ(boxes[0].text, qmtest::EnglishLoadFailure(path, qmtest::kModuleNotFound));
    EXPECT_EQ(boxes[0].title, qmtest::kEnglishTitle);
  }
#if defined(_WIN32)
  EXPECT_TRUE(boxes[0].owner_null);
  EXPECT_EQ(boxes[0].type, 0u);  // OK button only, no icon
#endif
}

INSTANTIATE_TEST_SUITE_P(LoaderLanguage, MissingLibrary,
                         ::testing::Values(MissingLibraryCase{"Chinese", true},
                                           MissingLibraryCase{"TradChinese", false},
                                           MissingLibraryCase{"English", false}),
                         [](const ::testing::TestParamInfo<MissingLibraryCase>& info) {
                           return std::string(info.param.x64Language);
                         });

// A library lacking some names still starts the module.
TEST_F(ModuleLoad, LibraryLackingNamesStillStarts) {
  WriteConfig(qmtest::PartialSdkFolder());
  ASSERT_EQ(host::LoadInterface("Quelmar"), H_MSG_OK);
  EXPECT_EQ(SdkEvents(), Lines({"attach", "init 2"}));
}

// The settings key of an installation without one is created by the start.
TEST_F(ModuleLoad, StartCreatesTheMissingSettingsKey) {
  folder_->registry.Write(
      {{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany}, {"Software\\Unrelated", "Kept", "yes"}});
  ASSERT_FALSE(folder_->registry.KeyExists(qmtest::kSettingsX64Key));
  // Without a folder the current directory is searched; this one holds no SDK.
  ASSERT_TRUE(qmtest::ChangeDirectory(folder_->dir));
  EXPECT_EQ(host::LoadInterface("Quelmar"), kRefusedStart);
  EXPECT_TRUE(folder_->registry.KeyExists(qmtest::kSettingsX64Key));
  EXPECT_TRUE(folder_->registry.KeyExists("Software\\Unrelated"));
  EXPECT_EQ(Boxes().size(), 1u);
}

#if defined(QM_TEST_SIMCAM_DIR)
// The simulated camera SDK from the build's program folder starts the module.
TEST_F(ModuleLoad, StartsWithTheSimulatedSdk) {
  WriteConfig(qmtest::NativePath(QM_TEST_SIMCAM_DIR), "English", "English");
  FGClass* cls = nullptr;
  ASSERT_EQ(host::LoadInterface("Quelmar", &cls), H_MSG_OK);
  EXPECT_EQ(cls->max_instances, 256);
  EXPECT_TRUE(Boxes().empty());
}
#endif

}  // namespace
