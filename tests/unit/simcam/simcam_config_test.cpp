// Simulated SDK: configuration texts (errors, identity bytes, many cameras) and the configuration file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/unit/simcam/simcam_fixture.h"

namespace qmtest {
namespace {

using ConfigTest = SimTest;

void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

// Fault caught: bad configuration accepted, rejected without a reason, or destroying the old cameras.
TEST_F(ConfigTest, BadTextsAreRefusedWithAReasonAndChangeNothing) {
  namespace fs = std::filesystem;
  const fs::path empty = fs::temp_directory_path() / "qmsim_empty_replay_dir";
  fs::create_directories(empty);
  const fs::path broken = fs::temp_directory_path() / "qmsim_broken_replay_dir";
  fs::create_directories(broken);
  {
    FILE* f = std::fopen((broken / "x.png").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a png", f);
    std::fclose(f);
  }
  const std::string cam = "[camera]\nname = A\nsensor = 64x48\n";
  struct Row {
    std::string text;
    const char* reason;
  } rows[] = {
      {"name = A\n", "line 1: 'name' before the first [camera]"},
      {"[cameras]\n", "line 1: unknown section [cameras]"},
      {cam + "fps\n", "line 4: expected key = value"},
      {cam + "fsp = 30\n", "line 4: unknown key 'fsp'"},
      {cam + "bits = 9\n", "line 4: bits is 8, 10 or 12"},
      {cam + "name = B\n", "line 4: 'name' given twice"},
      {"[camera]\nname = A\nsensor = 0x10\n", "line 3: sensor is WxH"},
      {"[camera]\nname = A\nsensor = 20000x10\n", "line 3: sensor is WxH"},
      {"[camera]\nname = A\n", "line 1: camera 0: no sensor size"},
      {cam + "model = 123456789012345678901234567890123\n", "line 4: text longer than 32 bytes"},
      {cam + "port = \"abc\n", "line 4: missing closing quote"},
      {cam + "port = \"a\\q\"\n", "line 4: unknown escape \\q"},
      {cam + "port = \"a\\x4\"\n", "line 4: \\x needs two hexadecimal digits"},
      {cam + "resolution = 100x10\n", "line 1: camera 0: resolution 100x10 does not fit the sensor"},
      {cam + "resolution = 10x10 bin3\n", "line 4: resolution mode 'bin3' is not binsum or binavg"},
      {cam + "media = 0x1080001, many\n", "line 4: media type 'many' is not a number"},
      {cam + "exposure = 100..10\n", "line 4: exposure is MIN..MAX"},
      {cam + "exposure = 100..200\n", "line 1: camera 0: exposure_default outside the exposure range"},
      {cam + "mono = maybe\n", "line 4: mono is 1 or 0"},
      {cam + "fps = -3\n", "line 4: fps is a real"},
      {cam + "pattern = bars\n", "line 4: pattern is ramp or chart"},
      {cam + "replay = /no/such/folder\n", "camera 0: replay folder /no/such/folder: not a folder"},
      {cam + "replay = " + empty.string() + "\n", "holds no PNG file"},
      {cam + "replay = " + broken.string() + "\n", "x.png: not a PNG image"},
  };
  const int before = QmSimCameraCount();
  for (const Row& r : rows) {
    char error[256] = "unchanged";
    EXPECT_EQ(QmSimConfigure(r.text.c_str(), error, sizeof error), -1) << r.text;
    EXPECT_NE(std::strstr(error, r.reason), nullptr) << "got: " << error << "\nwanted: " << r.reason;
    EXPECT_EQ(std::strchr(error, '\n'), nullptr) << error;
    EXPECT_EQ(QmSimCameraCount(), before);
  }
  EXPECT_EQ(Enumerate().size(), 3u);  // the built-in cameras are still there
  // A short error buffer gets a terminated prefix.
  char tiny[6];
  EXPECT_EQ(QmSimConfigure("[bad]\n", tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "line ");
  EXPECT_EQ(QmSimConfigure(nullptr, tiny, sizeof tiny), -1);
  fs::remove_all(empty);
  fs::remove_all(broken);
}

// Fault caught: identity texts cut, terminated, or read past their 32-byte fields.
TEST_F(ConfigTest, IdentityTextsFillTheirFieldsExactly) {
  const std::string full32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  Configure("[camera]\nname = " + full32 + "\nmodel = \"Q\\\"M\\xA3\\xAC-UB\"\nport = \"PORT@\"\nserial = " + full32 +
            "\nsensor = 32x32\n");
  std::vector<CameraDeviceInfo> list = Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::memcmp(list[0].acFriendlyName, full32.data(), 32), 0);
  EXPECT_EQ(std::memcmp(list[0].acSn, full32.data(), 32), 0);
  const char model[] = "Q\"M\xA3\xAC-UB";
  EXPECT_EQ(std::memcmp(list[0].acProductName, model, sizeof model), 0);
  EXPECT_STREQ(list[0].acPortType, "PORT@");
  // The camera opens from its record although its texts have no terminator.
  const int h = Open(0);
  EXPECT_NE(h, 0);
}

// Fault caught: enumeration writing past the caller's capacity, or losing cameras beyond 255.
TEST_F(ConfigTest, ManyCamerasEnumerateWithinTheCapacity) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "[camera]\nname = C" + std::to_string(i) + "\nsensor = 16x16\n";
  Configure(text);
  EXPECT_EQ(QmSimCameraCount(), 300);
  struct Row {
    int capacity, expect;
  } rows[] = {{256, 256}, {10, 10}, {1, 1}};
  for (const Row& r : rows) {
    std::vector<CameraDeviceInfo> list(static_cast<size_t>(r.capacity) + 1);
    std::memset(&list[static_cast<size_t>(r.capacity)], 0x5A, sizeof(CameraDeviceInfo));
    int n = r.capacity;
    ASSERT_EQ(CameraEnumerateDevice(list.data(), &n), 0);
    EXPECT_EQ(n, r.expect);
    EXPECT_STREQ(list[static_cast<size_t>(n - 1)].acFriendlyName, ("C" + std::to_string(n - 1)).c_str());
    EXPECT_EQ(static_cast<unsigned char>(list[static_cast<size_t>(r.capacity)].acFriendlyName[0]), 0x5A);
  }
  int n = 0;
  CameraDeviceInfo one;
  EXPECT_EQ(CameraEnumerateDevice(&one, &n), CAMERA_STATUS_NO_DEVICE_FOUND);
  EXPECT_EQ(n, 0);
  n = -1;
  EXPECT_EQ(CameraEnumerateDevice(&one, &n), CAMERA_STATUS_PARAMETER_INVALID);
  EXPECT_EQ(CameraEnumerateDevice(nullptr, &n), CAMERA_STATUS_PARAMETER_INVALID);
  // Camera 299 opens and reports its own identity.
  std::vector<CameraDeviceInfo> all(300);
  n = 300;
  ASSERT_EQ(CameraEnumerateDevice(all.data(), &n), 0);
  int h = 0;
  ASSERT_EQ(CameraInit(&all[299], -1, -1, &h), 0);
  handles_.push_back(h);
  EXPECT_EQ(QmSimCameraOfHandle(h), 299);
  // No cameras at all.
  Close(h);
  Configure("");
  n = 256;
  std::vector<CameraDeviceInfo> none(256);
  EXPECT_EQ(CameraEnumerateDevice(none.data(), &n), CAMERA_STATUS_NO_DEVICE_FOUND);
  EXPECT_EQ(n, 0);
}

// Fault caught: the configuration file ignored, or a bad one silently replaced by built-in cameras.
TEST_F(ConfigTest, ConfigurationFileFromTheEnvironment) {
  namespace fs = std::filesystem;
  const fs::path good = fs::temp_directory_path() / "qmsim_config_good.txt";
  const fs::path bad = fs::temp_directory_path() / "qmsim_config_bad.txt";
  for (const auto& [path, text] :
       {std::pair<fs::path, const char*>{good, "[camera]\nname = FromFile\nsensor = 32x32\n"},
        std::pair<fs::path, const char*>{bad, "[camera]\nname = X\nsensor = 32\n"}}) {
    FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  SetEnv("QMCAM_SIM_CONFIG", good.string().c_str());
  ASSERT_EQ(QmSimReset(), 0);
  std::vector<CameraDeviceInfo> list = Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].acFriendlyName, "FromFile");
  SetEnv("QMCAM_SIM_CONFIG", bad.string().c_str());
  ASSERT_EQ(QmSimReset(), 0);
  EXPECT_EQ(QmSimCameraCount(), 0);
  char error[256];
  ASSERT_GT(QmSimGetStateText(-1, "config_error", error, sizeof error), 0);
  EXPECT_NE(std::strstr(error, "line 3: sensor is WxH"), nullptr) << error;
  SetEnv("QMCAM_SIM_CONFIG", (fs::temp_directory_path() / "qmsim_no_such_config.txt").string().c_str());
  ASSERT_EQ(QmSimReset(), 0);
  EXPECT_EQ(QmSimCameraCount(), 0);
  SetEnv("QMCAM_SIM_CONFIG", nullptr);
  ASSERT_EQ(QmSimReset(), 0);
  EXPECT_EQ(QmSimCameraCount(), 3);
  EXPECT_EQ(QmSimGetStateText(-1, "config_error", error, sizeof error), 0);
  fs::remove(good);
  fs::remove(bad);
}

int64_t State(int camera, const char* key) {
  int64_t v = -1;
  EXPECT_EQ(QmSimGetState(camera, key, &v), 0) << key;
  return v;
}

double StateReal(int camera, const char* key) {
  double v = -1;
  EXPECT_EQ(QmSimGetStateReal(camera, key, &v), 0) << key;
  return v;
}

std::string DataPath(const std::string& name) { return std::string(QM_TEST_DATA_DIR) + "/simcam/" + name; }

// The configuration error after QMCAMSDK_SIM_CONFIG names the path (empty: the file was taken).
std::string ConfigErrorOfFile(const std::string& path) {
  SetEnv("QMCAM_SIM_CONFIG", path.c_str());
  EXPECT_EQ(QmSimReset(), 0);
  char error[512] = {0};
  QmSimGetStateText(-1, "config_error", error, sizeof error);
  SetEnv("QMCAM_SIM_CONFIG", nullptr);
  return error;
}

// A file written on Windows, with comments indented by blanks and tabs and blank lines of blanks
// and a carriage return. Fault caught: the blank-or-comment test made on the untrimmed line (an
// indented ';' comment then reads as a key without '=', a blank line as a bad line).
TEST_F(ConfigTest, IndentedCommentsAndCrlfBlankLinesAreSkipped) {
  const std::string file = DataPath("indented_comments_and_crlf_blanks.conf");
  ASSERT_EQ(ConfigErrorOfFile(file), "");
  SetEnv("QMCAM_SIM_CONFIG", file.c_str());
  ASSERT_EQ(QmSimReset(), 0);
  SetEnv("QMCAM_SIM_CONFIG", nullptr);
  std::vector<CameraDeviceInfo> list = Enumerate();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].acFriendlyName, "Indented");
  EXPECT_STREQ(list[1].acFriendlyName, "Second");
  int64_t width = 0;
  ASSERT_EQ(QmSimGetState(0, "width_max", &width), 0);
  EXPECT_EQ(width, 16);
}

// Fault caught: the README's own configuration (comments after values) refused, comments taken into
// values, or a '#' inside a quoted text or a word cut off.
TEST_F(ConfigTest, CommentsAfterValuesAreIgnored) {
  ASSERT_EQ(ConfigErrorOfFile(DataPath("comments-after-values.conf")), "");
  SetEnv("QMCAM_SIM_CONFIG", DataPath("comments-after-values.conf").c_str());
  ASSERT_EQ(QmSimReset(), 0);
  SetEnv("QMCAM_SIM_CONFIG", nullptr);
  std::vector<CameraDeviceInfo> list = Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].acFriendlyName, "Line3");
  EXPECT_STREQ(list[0].acPortType, "PORT@A12 #7");
  EXPECT_STREQ(list[0].acProductName, "QM#GE130M");
  EXPECT_EQ(State(0, "bits"), 12);
  EXPECT_EQ(State(0, "width_max"), 1280);
  EXPECT_EQ(StateReal(0, "fps"), 30.0);
  const int h = Open(0);
  ASSERT_NE(h, 0);
  CameraCapability cap{};
  ASSERT_EQ(CameraGetCapability(h, &cap), 0);
  ASSERT_EQ(cap.iMediaTypeDesc, 2);
  EXPECT_EQ(cap.pMediaTypeDesc[1].iMediaType, 0x10C0005u);
}

// Fault caught: numbers with a leading zero read as octal (010x010 as 8x8), hexadecimal numbers
// taken where decimal ones are asked for, or a camera without its required name accepted.
TEST_F(ConfigTest, NumbersAreDecimalAndANameIsRequired) {
  ASSERT_EQ(ConfigErrorOfFile(DataPath("leading-zeros-are-decimal.conf")), "");
  SetEnv("QMCAM_SIM_CONFIG", DataPath("leading-zeros-are-decimal.conf").c_str());
  ASSERT_EQ(QmSimReset(), 0);
  SetEnv("QMCAM_SIM_CONFIG", nullptr);
  ASSERT_EQ(QmSimCameraCount(), 1);
  EXPECT_EQ(State(0, "width_max"), 10);
  EXPECT_EQ(State(0, "height_max"), 10);
  EXPECT_EQ(StateReal(0, "fps"), 30.0);
  struct Row {
    const char* file;
    const char* reason;
  } rows[] = {
      {"hex-number-refused.conf", "line 5: queue_depth is 1 to 64"},
      {"missing-name.conf", "line 2: camera 0: no name (name is required)"},
  };
  for (const Row& r : rows) {
    const std::string error = ConfigErrorOfFile(DataPath(r.file));
    EXPECT_NE(error.find(DataPath(r.file) + ": " + r.reason), std::string::npos) << error;
    EXPECT_EQ(QmSimCameraCount(), 0) << r.file;
  }
  char error[256] = "unchanged";
  EXPECT_EQ(QmSimConfigure("[camera]\nname = X\nsensor = 16x16\nfps = 0x1E\n", error, sizeof error), -1);
  EXPECT_NE(std::strstr(error, "line 4: fps is a real"), nullptr) << error;
  // Given as an empty text the name is there, empty.
  ASSERT_EQ(QmSimConfigure("[camera]\nname = \"\"\nsensor = 16x16\n", error, sizeof error), 0) << error;
  std::vector<CameraDeviceInfo> list = Enumerate();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].acFriendlyName, "");
}

// Fault caught: a folder or an unreadable path given as the configuration file read as an empty
// configuration, with no word of why there are no cameras.
TEST_F(ConfigTest, AConfigurationPathThatIsNoFileIsNamedInTheReason) {
  namespace fs = std::filesystem;
  struct Row {
    std::string path;
    const char* reason;
  } rows[] = {
      {DataPath(""), ": is a folder, not a configuration file"},
      {(fs::temp_directory_path() / "qmsim_no_such_config.conf").string(), ": cannot be read"},
  };
  for (const Row& r : rows) {
    const std::string error = ConfigErrorOfFile(r.path);
    EXPECT_EQ(error.rfind(r.path + r.reason, 0), 0u) << error;
    EXPECT_EQ(QmSimCameraCount(), 0);
  }
  ASSERT_EQ(QmSimReset(), 0);
  EXPECT_EQ(QmSimCameraCount(), 3);
}

// Fault caught: replay files decoded before their headers are checked, so that a small file claiming
// a huge image (or many files together) takes gigabytes; or a header that lies about its data taken.
// Each row's folder is refused before anything of that size is allocated, naming the file.
TEST_F(ConfigTest, ReplayFilesAreCheckedByTheirHeadersAgainstThePixelBudget) {
  struct Row {
    const char* folder;
    const char* reason;
  } rows[] = {
      {"replay-lying-header",
       "huge.png: image of 16384x16384 (256 Mpixel), more than the 16 Mpixel one image may hold"},
      {"replay-over-image-budget", "wide.png: image of 8192x4096 (32 Mpixel), more than the 16 Mpixel"},
      {"replay-side-too-long", "tall.png: image of 1x16385: each side must be 1 to 16384"},
      {"replay-over-folder-budget", "its images hold 80 Mpixel together, more than the 64 Mpixel a folder may hold"},
      {"replay-lying-under-budget", "short.png: cannot be decoded"},
      // A 64x64 header over data that inflates to 32 MiB: counted while inflating, refused at its budget.
      {"replay-inflation-bomb",
       "bomb.png: cannot be decoded (its data inflates past the 1 MiB its 64x64 header allows)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    const std::string text = "[camera]\nname = R\nsensor = 64x48\nreplay = " + DataPath(r.folder) + "\n";
    char error[512] = "unchanged";
    EXPECT_EQ(QmSimConfigure(text.c_str(), error, sizeof error), -1);
    EXPECT_NE(std::strstr(error, ("camera 0: replay folder " + DataPath(r.folder) + ": ").c_str()), nullptr) << error;
    EXPECT_NE(std::strstr(error, r.reason), nullptr) << error;
  }
}

}  // namespace
}  // namespace qmtest
