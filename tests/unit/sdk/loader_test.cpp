// The SDK loader: where it looks for the library (registry folder, path rule, current-directory
// fallback), its failure message, and the binding of the entry points by name.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "module/sdk/camera_sdk.h"
#include "module/sdk/sdk_loader.h"
#include "module/win32/win32.h"
#include "tests/support/sdk_test_env.h"
#include "tests/support/test_sdk_names.h"

namespace {

using qmtest::CapturedMessageBox;
using qmtest::RegValue;

const std::string kFile = "\\QMCAMSDK_X64.dll";

// The table's pointers in table order.
std::vector<void (*)()> TablePointers() {
  std::vector<void (*)()> pointers(kSdkEntryPointCount);
  std::memcpy(pointers.data(), &g_Sdk, sizeof(g_Sdk));
  return pointers;
}

class SdkLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qmtest::TestFolder>(false);
    startDir_ = qmtest::CurrentDirectory();
    g_hCameraSdk = nullptr;
    g_Sdk = SdkEntryPoints{};
  }
  void TearDown() override {
    qmtest::ChangeDirectory(startDir_);
    // Leave the library as unloaded as it was found, for the next case in the same process.
    if (g_hCameraSdk != nullptr && !released_) FreeLibrary(g_hCameraSdk);
    g_hCameraSdk = nullptr;
  }

  // Company, then the Settings_X64 values given (language and/or folder; empty = not written).
  std::vector<RegValue> Config(const std::string& language, const std::string& sdkPath) const {
    std::vector<RegValue> v = {{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany}};
    v.push_back({qmtest::kSettingsX64Key, "", ""});
    if (!language.empty()) v.push_back({qmtest::kSettingsX64Key, "Language", language});
    if (!sdkPath.empty()) v.push_back({qmtest::kSettingsX64Key, "SdkPath", sdkPath});
    return v;
  }

  std::vector<CapturedMessageBox> Boxes() const { return folder_->boxes.Records(); }
  void ForgetBoxes() const { folder_->boxes.Clear(); }

  // Expects exactly one box, English, naming the path tried.
  void ExpectOneEnglishBox(const std::string& path, int error = qmtest::kModuleNotFound) const {
    std::vector<CapturedMessageBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, qmtest::EnglishLoadFailure(path, error));
    EXPECT_EQ(boxes[0].title, qmtest::kEnglishTitle);
  }

  bool released_ = false;
  std::string startDir_;
  std::unique_ptr<qmtest::TestFolder> folder_;  // the test's folder, registry and message boxes
};

// ---- Company name ------------------------------------------------------------------------------

// Without a usable company name nothing is loaded and nothing is shown.
TEST_F(SdkLoaderTest, NoCompanyNameRefusesSilently) {
  struct Case {
    const char* what;
    std::vector<RegValue> values;
  };
  const Case cases[] = {
      {"no company key", {{qmtest::kSettingsX64Key, "SdkPath", qmtest::FullSdkFolder()}}},
      {"company key without the value", {{qmtest::kCompanyKey, "Other", qmtest::kSdkTestCompany}}},
      {"company of 64 characters", {{qmtest::kCompanyKey, "Company", std::string(64, 'C')}}},
      {"64 bytes without a terminator", {{qmtest::kCompanyKey, "Company", std::string(64, 'C'), true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RegValue> values = c.values;
    // The library itself would be found, were the company known.
    values.push_back(
        {std::string("Software\\") + std::string(64, 'C') + "\\Settings_X64", "SdkPath", qmtest::FullSdkFolder()});
    folder_->registry.Write(values);
    ForgetBoxes();
    EXPECT_EQ(SdkLoader(), -5);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(g_hCameraSdk, nullptr);
    EXPECT_EQ(g_Sdk.CameraSdkInit, nullptr);
  }
}

// A company name of 63 characters fills the buffer with its terminator and names the keys.
TEST_F(SdkLoaderTest, LongestCompanyNameIsUsed) {
  std::string company(63, 'q');
  folder_->registry.Write({{qmtest::kCompanyKey, "Company", company},
                           {"Software\\" + company + "\\Settings_X64", "SdkPath", qmtest::FullSdkFolder()}});
  EXPECT_EQ(SdkLoader(), 0);
  EXPECT_NE(g_hCameraSdk, nullptr);
}

// ---- Where the library is looked for -----------------------------------------------------------

// The folder is joined to "\QMCAMSDK_X64.dll" byte for byte: a trailing separator is doubled.
TEST_F(SdkLoaderTest, TrailingBackslashIsDoubledInThePathTried) {
  std::string folder = qmtest::JoinPath(folder_->dir, "missing") + "\\";
  folder_->registry.Write(Config("", folder));
  EXPECT_EQ(SdkLoader(), -1);
  ExpectOneEnglishBox(folder + kFile);
  std::vector<CapturedMessageBox> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("missing\\\\QMCAMSDK_X64.dll"), std::string::npos) << boxes[0].text;
}

// The doubled separator still names the folder: the library there loads.
TEST_F(SdkLoaderTest, TrailingBackslashFolderStillLoads) {
  folder_->registry.Write(Config("", qmtest::FullSdkFolder() + "\\"));
  EXPECT_EQ(SdkLoader(), 0);
  EXPECT_NE(g_hCameraSdk, nullptr);
  EXPECT_TRUE(Boxes().empty());
}

// Without "SdkPath", or without a settings key at all, the current directory is the folder.
TEST_F(SdkLoaderTest, NoSdkPathLooksInTheCurrentDirectory) {
  struct Case {
    const char* what;
    std::vector<RegValue> values;
  };
  const Case cases[] = {
      {"settings key without SdkPath", Config("English", "")},
      {"no settings key", {{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany}}},
      {"SdkPath too long to read", Config("", std::string(300, 'p'))},
  };
  qmtest::ChangeDirectory(folder_->dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_->registry.Write(c.values);
    ForgetBoxes();
    EXPECT_EQ(SdkLoader(), -1);
    ExpectOneEnglishBox(qmtest::CurrentDirectory() + kFile);
    EXPECT_EQ(g_hCameraSdk, nullptr);
  }
}

TEST_F(SdkLoaderTest, NoSdkPathLoadsFromTheCurrentDirectory) {
  folder_->registry.Write(Config("", ""));
  ASSERT_TRUE(qmtest::ChangeDirectory(qmtest::FullSdkFolder()));
  EXPECT_EQ(SdkLoader(), 0);
  EXPECT_NE(g_hCameraSdk, nullptr);
  EXPECT_TRUE(Boxes().empty());
}

// A folder of 259 characters (the most a value buffer holds) is tried whole: the path is never cut.
TEST_F(SdkLoaderTest, LongestFolderIsTriedWhole) {
  std::string folder = qmtest::JoinPath(folder_->dir, "");
  folder += std::string(259 - folder.size(), 'd');
  ASSERT_EQ(folder.size(), 259u);
  folder_->registry.Write(Config("", folder));
  EXPECT_EQ(SdkLoader(), -1);
  // Windows refuses a path this long with its own error number; the message gives whatever the
  // system reported for the whole path.
  EXPECT_EQ(LoadLibraryA((folder + kFile).c_str()), nullptr);
  int error = static_cast<int>(GetLastError());
  ExpectOneEnglishBox(folder + kFile, error);
}

// A missing settings key is created, and on Linux the registry file keeps everything it held.
TEST_F(SdkLoaderTest, MissingSettingsKeyIsCreated) {
  std::vector<RegValue> values = {
      {"Software\\Unrelated\\Deep\\Key", "Text", "kept \"quoted\" \\ value"},
      {"Software\\Unrelated\\Deep\\Key", "Bytes", std::string("\x01\x00\xFF", 3), true},
      {qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany},
      {qmtest::kCompanyKey, "Extra", "also kept"},
  };
  folder_->registry.Write(values);
  ASSERT_FALSE(folder_->registry.KeyExists(qmtest::kSettingsX64Key));
#if !defined(_WIN32)
  std::vector<std::string> before = qmtest::ReadLines(folder_->registry.FilePath());
#endif
  qmtest::ChangeDirectory(folder_->dir);
  EXPECT_EQ(SdkLoader(), -1);
  EXPECT_TRUE(folder_->registry.KeyExists(qmtest::kSettingsX64Key));
#if !defined(_WIN32)
  std::vector<std::string> after = qmtest::ReadLines(folder_->registry.FilePath());
  // Every line of the old file is still there, in its order.
  size_t j = 0;
  for (const std::string& line : before) {
    while (j < after.size() && after[j] != line) ++j;
    ASSERT_LT(j, after.size()) << "lost: " << line;
    ++j;
  }
#endif
}

#if !defined(_WIN32)
// A settings key that can be neither opened nor created: current directory, English message, and
// the registry file is left exactly as it was.
TEST_F(SdkLoaderTest, SettingsKeyThatCannotBeCreatedFallsBack) {
  // A file made read-only is never rewritten, so the missing settings key is not created.
  folder_->registry.Write({{qmtest::kCompanyKey, "Company", qmtest::kSdkTestCompany}});
  ASSERT_EQ(chmod(folder_->registry.FilePath().c_str(), 0444), 0);
  std::string before = qmtest::ReadFile(folder_->registry.FilePath());
  qmtest::ChangeDirectory(folder_->dir);
  EXPECT_EQ(SdkLoader(), -1);
  ExpectOneEnglishBox(qmtest::CurrentDirectory() + kFile);
  EXPECT_EQ(qmtest::ReadFile(folder_->registry.FilePath()), before);
}

// One malformed line anywhere, even after "SdkPath", leaves the whole file unread: no company, so
// nothing is loaded (not the current directory's library either) and nothing is shown or written.
TEST_F(SdkLoaderTest, AMalformedRegistryFileLoadsNothing) {
  folder_->registry.Write(Config("English", folder_->dir), "\"Broken\"=\"no closing quote\r\n");
  std::string before = qmtest::ReadFile(folder_->registry.FilePath());
  qmtest::ChangeDirectory(folder_->dir);
  EXPECT_EQ(SdkLoader(), -5);
  EXPECT_EQ(g_hCameraSdk, nullptr);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(qmtest::ReadFile(folder_->registry.FilePath()), before);
}
#endif

// ---- Failure message ---------------------------------------------------------------------------

// The message's language comes from the "Settings_X64" key alone; there is no Traditional Chinese
// variant.
TEST_F(SdkLoaderTest, FailureMessageInTheLoadersLanguage) {
  struct Case {
    const char* what;
    std::string x64Language;  // empty: not written
    std::string settingsLanguage;
    bool chinese;
  };
  const Case cases[] = {
      {"Chinese", "Chinese", "", true},
      {"Chinese here, Traditional Chinese for the module", "Chinese", "TradChinese", true},
      {"Traditional Chinese", "TradChinese", "", false},
      {"English", "English", "", false},
      {"other case", "chinese", "", false},
      {"no language", "", "", false},
      {"only the module's language is Chinese", "", "Chinese", false},
  };
  std::string folder = qmtest::JoinPath(folder_->dir, "nowhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RegValue> values = Config(c.x64Language, folder);
    if (!c.settingsLanguage.empty()) values.push_back({qmtest::kSettingsKey, "Language", c.settingsLanguage});
    folder_->registry.Write(values);
    ForgetBoxes();

    EXPECT_EQ(SdkLoader(), -1);

    std::string path = folder + kFile;
    std::vector<CapturedMessageBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    if (c.chinese) {
      EXPECT_EQ(boxes[0].text, qmtest::AsShown(qmtest::ChineseLoadFailure(path, qmtest::kModuleNotFound), 936));
      EXPECT_EQ(boxes[0].title, qmtest::AsShown(qmtest::kChineseTitle, 936));
    } else {
      EXPECT_EQ(boxes[0].text, qmtest::EnglishLoadFailure(path, qmtest::kModuleNotFound));
      EXPECT_EQ(boxes[0].title, qmtest::kEnglishTitle);
    }
#if defined(_WIN32)
    EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_OK));
    EXPECT_TRUE(boxes[0].owner_null);
#endif
    EXPECT_EQ(g_hCameraSdk, nullptr);
  }
}

// ---- Value types -------------------------------------------------------------------------------

// The registry reports each value's type. Texts stored as REG_SZ or REG_EXPAND_SZ (in a file, the
// UTF-16LE hex(1)/hex(2) form of registry exports) are read as their text; a value of any other
// type is a failed read, so its bytes are never taken as the company, the folder or the language.
TEST_F(SdkLoaderTest, OnlyTextTypesAreReadAsTexts) {
  const std::string sdk = qmtest::FullSdkFolder();
  const std::string company = qmtest::kSdkTestCompany;
  enum class Outcome { kLoads, kCurrentDirectory, kNoCompany };
  struct Case {
    const char* what;
    std::vector<RegValue> values;
    Outcome outcome;
  };
  const RegValue companyText = {qmtest::kCompanyKey, "Company", company};
  const Case cases[] = {
      {"SdkPath as REG_EXPAND_SZ", {companyText, {qmtest::kSettingsX64Key, "SdkPath", sdk, false, 2}}, Outcome::kLoads},
      {"SdkPath as REG_SZ in UTF-16",
       {companyText, {qmtest::kSettingsX64Key, "SdkPath", sdk, false, 1}},
       Outcome::kLoads},
      {"SdkPath as binary bytes with a terminator",
       {companyText, {qmtest::kSettingsX64Key, "SdkPath", sdk + std::string(1, '\0'), true}},
       Outcome::kCurrentDirectory},
      {"SdkPath as a number",
       {companyText, {qmtest::kSettingsX64Key, "SdkPath", std::string("./s\0", 4), false, 4}},
       Outcome::kCurrentDirectory},
      {"Company as REG_EXPAND_SZ",
       {{qmtest::kCompanyKey, "Company", company, false, 2}, {qmtest::kSettingsX64Key, "SdkPath", sdk}},
       Outcome::kLoads},
      {"Company as binary bytes with a terminator",
       {{qmtest::kCompanyKey, "Company", company + std::string(1, '\0'), true},
        {qmtest::kSettingsX64Key, "SdkPath", sdk}},
       Outcome::kNoCompany},
      {"Company as a number",
       {{qmtest::kCompanyKey, "Company", std::string("QmT\0", 4), false, 4},
        {"Software\\QmT\\Settings_X64", "SdkPath", sdk}},
       Outcome::kNoCompany},
  };
  qmtest::ChangeDirectory(folder_->dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_->registry.Write(c.values);
    ForgetBoxes();
    g_hCameraSdk = nullptr;
    switch (c.outcome) {
      case Outcome::kLoads:
        EXPECT_EQ(SdkLoader(), 0);
        EXPECT_NE(g_hCameraSdk, nullptr);
        EXPECT_TRUE(Boxes().empty());
        if (g_hCameraSdk != nullptr) FreeLibrary(g_hCameraSdk);
        break;
      case Outcome::kCurrentDirectory:
        EXPECT_EQ(SdkLoader(), -1);
        ExpectOneEnglishBox(qmtest::CurrentDirectory() + kFile);
        break;
      case Outcome::kNoCompany:
        EXPECT_EQ(SdkLoader(), -5);
        EXPECT_TRUE(Boxes().empty());
        break;
    }
  }
  g_hCameraSdk = nullptr;
}

// A language stored as binary bytes is no language: the failure message stays English; stored as
// REG_SZ in UTF-16 it is read.
TEST_F(SdkLoaderTest, TheLoadersLanguageIsReadOnlyFromATextType) {
  const std::string folder = qmtest::JoinPath(folder_->dir, "nowhere");
  const std::string path = folder + kFile;
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "hex(1)" : "binary");
    std::vector<RegValue> values = Config("", folder);
    values.push_back(text ? RegValue{qmtest::kSettingsX64Key, "Language", "Chinese", false, 1}
                          : RegValue{qmtest::kSettingsX64Key, "Language", std::string("Chinese\0", 8), true});
    folder_->registry.Write(values);
    ForgetBoxes();
    EXPECT_EQ(SdkLoader(), -1);
    std::vector<CapturedMessageBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text ? qmtest::AsShown(qmtest::ChineseLoadFailure(path, qmtest::kModuleNotFound), 936)
                                  : qmtest::EnglishLoadFailure(path, qmtest::kModuleNotFound));
  }
}

// ---- Binding -----------------------------------------------------------------------------------

// Catches a table whose names and pointers are out of step, and misspelt or repeated names.
TEST_F(SdkLoaderTest, EveryNameIsBoundToItsOwnPointer) {
  folder_->registry.Write(Config("", qmtest::FullSdkFolder()));
  ASSERT_EQ(SdkLoader(), 0);
  ASSERT_NE(g_hCameraSdk, nullptr);
  std::vector<void (*)()> pointers = TablePointers();
  std::set<void (*)()> distinct;
  for (int i = 0; i < kSdkEntryPointCount; ++i) {
    SCOPED_TRACE(g_SdkExportNames[i]);
    void (*expected)() = reinterpret_cast<void (*)()>(GetProcAddress(g_hCameraSdk, g_SdkExportNames[i]));
    EXPECT_NE(pointers[i], nullptr);
    EXPECT_EQ(pointers[i], expected);
    distinct.insert(pointers[i]);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kSdkEntryPointCount));
  EXPECT_TRUE(Boxes().empty());
}

// A library that lacks some names loads; exactly those pointers stay null.
TEST_F(SdkLoaderTest, MissingNamesBindNull) {
  folder_->registry.Write(Config("", qmtest::PartialSdkFolder()));
  ASSERT_EQ(SdkLoader(), 0);
  ASSERT_NE(g_hCameraSdk, nullptr);
  std::set<std::string> omitted;
#define QM_TEST_OMITTED_NAME(name) omitted.insert(#name);
  QM_TEST_SDK_OMITTED(QM_TEST_OMITTED_NAME)
#undef QM_TEST_OMITTED_NAME
  std::vector<void (*)()> pointers = TablePointers();
  size_t nulls = 0;
  for (int i = 0; i < kSdkEntryPointCount; ++i) {
    SCOPED_TRACE(g_SdkExportNames[i]);
    bool missing = omitted.count(g_SdkExportNames[i]) != 0;
    EXPECT_EQ(pointers[i] == nullptr, missing);
    nulls += pointers[i] == nullptr;
  }
  EXPECT_EQ(nulls, omitted.size());
  EXPECT_EQ(g_Sdk.CameraSoftTrigger, nullptr);
  // A call through a missing entry counts as a failure and is never made.
  EXPECT_EQ(CamSdk(CameraSoftTrigger, 1), CAMERA_STATUS_ENTRY_MISSING);
  EXPECT_TRUE(Boxes().empty());
}

TEST(SdkExportNames, AreDistinctSdkNames) {
  std::set<std::string> names;
  for (int i = 0; i < kSdkEntryPointCount; ++i) {
    ASSERT_NE(g_SdkExportNames[i], nullptr) << i;
    EXPECT_EQ(std::string(g_SdkExportNames[i]).rfind("Camera", 0), 0u) << g_SdkExportNames[i];
    names.insert(g_SdkExportNames[i]);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kSdkEntryPointCount));
  EXPECT_STREQ(g_SdkExportNames[0], "CameraSdkInit");
  EXPECT_STREQ(g_SdkExportNames[kSdkEntryPointCount - 1], "CameraZoomTool_Draw");
}

// ---- Release -----------------------------------------------------------------------------------

// Releasing frees the library but leaves the handle as it was; without a library it does nothing.
TEST_F(SdkLoaderTest, UnloaderReleasesTheLibrary) {
  std::string log = qmtest::JoinPath(folder_->dir, "sdk.log");
  qmtest::SetEnv(QM_TEST_SDK_LOG_ENV, log);
  EXPECT_EQ(SdkUnloader(), 0);  // nothing loaded yet
  folder_->registry.Write(Config("", qmtest::FullSdkFolder()));
  ASSERT_EQ(SdkLoader(), 0);
  HMODULE loaded = g_hCameraSdk;
  EXPECT_EQ(qmtest::ReadLines(log), std::vector<std::string>({"attach"}));
  EXPECT_EQ(SdkUnloader(), 0);
  released_ = true;
  EXPECT_EQ(g_hCameraSdk, loaded);
  EXPECT_EQ(qmtest::ReadLines(log), std::vector<std::string>({"attach", "detach"}));
}

}  // namespace
