// End-to-end tests of qmgrab: the built program runs against the built interface module and the
// simulated camera SDK, configured with three small cameras; its output, exit status and PNG files
// are checked, the pixels against the simulator's own rendering of its test pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "cameras/simulator/simcam_control.h"
#include "tests/support/test_data.h"
#include "tests/support/test_support.h"
#include "tests/tools/json_value.h"
#include "tests/tools/png_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

// Indexes of the cameras in the simulator, in the order the tool lists them; they are handed to
// QmSimRenderFrame.
constexpr int kGrey8 = 0, kGrey12 = 1, kColour = 2;
// Formats asked of the simulator's renderer. Shows reads them as one byte per pixel, two bytes
// with the low one first, and three bytes in the order blue, green, red.
constexpr uint32_t kOutGrey8 = 0x1080001, kOutGrey16 = 0x1100007, kOutBgr24 = 0x2180015;

// A line feed at the end adds no empty last line, and a last line without one still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, where Contains also accepts a part: "shutter = 2000" is contained in
// "shutter = 20000" but is not a line of it.
bool HasLine(const std::string& text, const std::string& line) {
  const auto lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The simulator exists twice: in the tool's process, which finds its cameras through the
// environment, and in the test's own, which renders the frames to compare with. Both must be set
// up from the same configuration, or no saved image will match.
class QmgrabTool : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetCompany();
    registry_.SetSdkPath(qmtest::BinDir());
    registry_.SetLoaderLanguage("English");
    registry_.SetLanguage("English");
    // Three small cameras: 8-bit grey, 12-bit grey (named with a port) and colour.
    simConfig_.emplace("QMCAM_SIM_CONFIG", qmtest::CameraConfigPath("tool_grey8_grey12_colour.conf"));
    interfaceDir_.emplace("QM_HOST_INTERFACE_DIR", qmtest::ModuleDir());
    char error[256] = {0};
    // Sets up the test process's own simulator; the variable set above is for the tool that Run
    // starts. A configuration that does not load stops the test here and prints the reason.
    ASSERT_EQ(QmSimConfigure(qmtest::CameraConfig("tool_grey8_grey12_colour.conf").c_str(), error, sizeof error), 0)
        << error;
  }

  qmtest::ToolRun Run(const std::vector<std::string>& args) {
    // The tool is a new process for every call, so camera settings made in one run are gone in the
    // next. Tests that need them pass --set or --load again.
    return qmtest::RunProgram(qmtest::ToolPath(), args, dir_.path());
  }

  // Only forms a path and creates nothing, so a test can check that a run did not make the folder.
  std::string OutDir(const std::string& name) { return dir_.File(name); }

  // Checks that every file shows one frame of the camera, in rising frame order, and returns the
  // decoded files. outFormat is what the interface asked the SDK for.
  std::vector<qmtest::DecodedPng> ExpectFramesOf(int camera, uint32_t outFormat, const std::string& dir,
                                                 const std::vector<std::string>& files) {
    std::vector<qmtest::DecodedPng> decoded;
    int64_t nextId = 0;
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      qmtest::DecodedPng png = qmtest::ReadPngFile(qmtest::PathJoin(dir, file));
      // An undecodable file is reported and left out, so the result can be shorter than files.
      // Callers that loop over the result see only decoded images.
      if (!png.ok) {
        ADD_FAILURE() << png.error;
        continue;
      }
      const int64_t id = FindFrame(camera, outFormat, png, nextId);
      EXPECT_GE(id, 0) << "no frame of the simulator from id " << nextId << " on matches";
      // The next search starts behind this match, so a frame saved twice or out of order finds no
      // match and fails. After a miss the start stays where it was.
      if (id >= 0) nextId = id + 1;
      decoded.push_back(std::move(png));
    }
    return decoded;
  }

  // The frame id, from firstId on, whose rendering the image shows as the interface delivers it
  // (rows reversed, 255 shown as 254 in 8-bit grey, 16-bit samples scaled by their sBIT count,
  // colour planes red, green, blue); -1 when none within a generous window does.
  static int64_t FindFrame(int camera, uint32_t outFormat, const qmtest::DecodedPng& png, int64_t firstId) {
    // Room for three bytes per pixel, the largest of the formats used, and a little more: 128x64
    // gives 24576 + 64 bytes.
    std::vector<uint8_t> frame(size_t{png.width} * png.height * 3 + 64);
    for (int64_t id = firstId; id < firstId + 2000; ++id) {
      int w = 0, h = 0;
      const int64_t bytes = QmSimRenderFrame(camera, static_cast<uint32_t>(id), outFormat, frame.data(),
                                             static_cast<int64_t>(frame.size()), &w, &h);
      // A render error or another image size ends the search at once, without trying the other
      // ids; the caller then reports that no frame matches.
      if (bytes < 0 || static_cast<uint32_t>(w) != png.width || static_cast<uint32_t>(h) != png.height) return -1;
      if (Shows(outFormat, frame, png)) return id;
    }
    return -1;
  }

  static bool Shows(uint32_t outFormat, const std::vector<uint8_t>& frame, const qmtest::DecodedPng& png) {
    const uint32_t w = png.width, h = png.height;
    for (uint32_t y = 0; y < h; ++y) {
      // Row y of the file is row h - 1 - y of the rendering: with 64 rows of 128 pixels the file's
      // top row starts at pixel 63 * 128 = 8064.
      const size_t row = size_t{h - 1 - y} * w;  // the interface reverses the row order
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = row + x;
        if (outFormat == kOutGrey8) {
          // min turns a rendered 255 into the 254 the interface delivers and leaves the other
          // values alone, so a 255 in the file does not match.
          if (png.At(x, y) != std::min<uint16_t>(frame[i], 254)) return false;
        } else if (outFormat == kOutGrey16) {
          // Joins two bytes, the low one first: BC 0A becomes 0x0ABC.
          const uint16_t sample = static_cast<uint16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
          // Undoes the scaling: with an sBIT of 12 the stored 0xABCA shifted right by 4 is the
          // sample 0xABC. Without the chunk sbit is 0 and the shift by 16 leaves 0, so a file that
          // lost it fails to match.
          if (png.At(x, y) >> (16 - png.sbit) != sample) return false;
        } else {
          // The rendering holds blue, green, red and the file red, green, blue, hence the offsets
          // 2, 1, 0.
          if (png.At(x, y, 0) != frame[3 * i + 2] || png.At(x, y, 1) != frame[3 * i + 1] ||
              png.At(x, y, 2) != frame[3 * i]) {
            return false;
          }
        }
      }
    }
    return true;
  }

  // Members are destroyed in reverse order, so the two environment settings end first and the
  // temporary folder, which holds the files of the runs, goes last.
  qmtest::TempDir dir_;
  qmtest::TestRegistry registry_;
  std::optional<qmtest::ScopedEnv> simConfig_;
  std::optional<qmtest::ScopedEnv> interfaceDir_;
};

// ---- Browsing ------------------------------------------------------------------------------------

TEST_F(QmgrabTool, ListShowsEveryCameraByTheNameThatOpensItWithSerialAndSensor) {
  const qmtest::ToolRun run = Run({"list"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_TRUE(HasLine(run.out, "Cameras available:3")) << run.out;
  const struct {
    const char* device;
    const char* serial;
    const char* sensor;
  } rows[] = {{"Grey8", "T8000001", "128x64"}, {"Grey12@ETH7", "T1200002", "128x64"}, {"Colour", "TC000003", "96x64"}};
  for (const auto& row : rows) {
    bool found = false;
    for (const std::string& line : Lines(run.out)) {
      // Reading word by word ignores the column widths. A line with fewer words leaves the
      // remaining strings empty and matches no row.
      std::istringstream words(line);
      std::string device, serial, sensor;
      words >> device >> serial >> sensor;
      found = found || (device == row.device && serial == row.serial && sensor == row.sensor);
    }
    EXPECT_TRUE(found) << row.device << " missing in\n" << run.out;
  }
  EXPECT_EQ(run.err, "");
}

TEST_F(QmgrabTool, InfoAnswersEveryQueryAsTextAndAsJson) {
  const qmtest::ToolRun text = Run({"info"});
  ASSERT_EQ(text.status, 0) << text.Describe();
  EXPECT_TRUE(Contains(text.out, " 2  HALCON image acquisition interface for Quelmar.")) << text.out;
  EXPECT_TRUE(Contains(text.out, "\"12.0.0.0\"")) << text.out;
  EXPECT_TRUE(Contains(text.out, "12  Cameras available:3")) << text.out;
  EXPECT_TRUE(Contains(text.out, "\"Grey8\", \"Grey12@ETH7\", \"Colour\"")) << text.out;
  EXPECT_TRUE(Contains(text.out, "23  Unused.")) << text.out;

  const qmtest::ToolRun json = Run({"info", "--json"});
  ASSERT_EQ(json.status, 0) << json.Describe();
  qmtest::JsonValue root;
  std::string error;
  ASSERT_TRUE(qmtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
  ASSERT_EQ(root.items.size(), 24u);
  // Each entry's query number equals its position, which is why the checks below can use the query
  // number as the index.
  for (size_t q = 0; q < root.items.size(); ++q) EXPECT_EQ(root.items[q]["query"].number, q);
  ASSERT_EQ(root.items[9]["values"].items.size(), 3u);  // bits per channel: integers
  EXPECT_EQ(root.items[9]["values"].items[2].number, 12);
  EXPECT_TRUE(root.items[9]["values"].items[2].integral);
  EXPECT_EQ(root.items[4]["values"].items.size(), 60u);
  ASSERT_EQ(root.items[12]["values"].items.size(), 3u);
  EXPECT_EQ(root.items[12]["values"].items[1].text, "Grey12@ETH7");
}

TEST_F(QmgrabTool, ParamsTableShowsValuesRangesListsAndDescriptions) {
  const qmtest::ToolRun run = Run({"params", "--device", "grey8"});  // device names match in any case
  ASSERT_EQ(run.status, 0) << run.Describe();
  const auto lines = Lines(run.out);
  // The 60 parameters and at least two more lines; stopping here also makes lines[0] below valid.
  ASSERT_GE(lines.size(), 62u) << run.out;
  EXPECT_EQ(lines[0], "Parameters of grey8:");  // the device text as given
  auto row = [&](const std::string& name) {
    for (const std::string& line : lines) {
      // The blank after the name is part of the comparison, so a longer name with the same
      // beginning is not taken for this one. An absent parameter gives an empty string, in which
      // no part is found.
      if (line.compare(0, name.size() + 1, name + " ") == 0) return line;
    }
    return std::string();
  };
  EXPECT_TRUE(Contains(row("grab_timeout"), "1000")) << run.out;
  EXPECT_TRUE(Contains(row("grab_timeout"), "1..32767 step 1, default 1000")) << run.out;
  EXPECT_TRUE(Contains(row("grab_timeout"), "Specifies the desired timeout")) << run.out;
  EXPECT_TRUE(Contains(row("rotate"), "disable | 90 | 180 | 270")) << run.out;
  EXPECT_TRUE(Contains(row("camera_play"), "write-only")) << run.out;
  EXPECT_TRUE(Contains(row("serial_number"), "read-only")) << run.out;
  EXPECT_TRUE(Contains(row("serial_number"), "T8000001")) << run.out;
}

TEST_F(QmgrabTool, ParamsJsonDescribesEveryPublishedParameter) {
  const qmtest::ToolRun run = Run({"params", "--json"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  qmtest::JsonValue root;
  std::string error;
  ASSERT_TRUE(qmtest::ParseJson(run.out, root, error)) << error << "\n" << run.out;
  EXPECT_EQ(root["device"].text, "Grey8");  // "default" opens the first camera
  const auto& params = root["parameters"].items;
  ASSERT_EQ(params.size(), 60u);
  // The pointers lead into root's items, so root must stay alive and unchanged while the map is
  // used.
  std::map<std::string, const qmtest::JsonValue*> byName;
  for (const auto& p : params) byName[p["name"].text] = &p;
  // As many distinct names as entries: no parameter is described twice.
  ASSERT_EQ(byName.size(), 60u);
  for (const char* name : {"grab_timeout", "camera_play", "GPI0", "rotate", "resolution_mod", "serial_number"}) {
    // Checked first because operator[] on the map would insert a null pointer for an absent name,
    // and the lines below dereference what it returns.
    ASSERT_TRUE(byName.count(name)) << name;
  }
  const auto& timeout = *byName["grab_timeout"];
  EXPECT_EQ(timeout["access"].text, "read-write");
  EXPECT_EQ(timeout["type"].text, "integer");
  EXPECT_EQ(timeout["value"].number, 1000);
  EXPECT_EQ(timeout["range"]["min"].number, 1);
  EXPECT_EQ(timeout["range"]["max"].number, 32767);
  EXPECT_EQ(timeout["range"]["default"].number, 1000);
  const auto& play = *byName["camera_play"];
  EXPECT_EQ(play["access"].text, "write-only");
  // A write-only parameter has no value to read, so the value is null, while the list of values it
  // accepts is still given.
  EXPECT_EQ(play["value"].kind, qmtest::JsonValue::Kind::kNull);
  ASSERT_EQ(play["values"].items.size(), 1u);
  EXPECT_EQ(play["values"].items[0].number, 1);
  EXPECT_EQ((*byName["GPI0"])["access"].text, "read-only");
  EXPECT_EQ((*byName["serial_number"])["value"].text, "T8000001");
  const auto& rotate = (*byName["rotate"])["values"].items;
  ASSERT_EQ(rotate.size(), 4u);
  EXPECT_EQ(rotate[1].text, "90");
  // The description's GBK full-width comma arrives as UTF-8.
  EXPECT_TRUE(Contains((*byName["resolution_mod"])["description"].text, "pixels\xEF\xBC\x8C"))
      << (*byName["resolution_mod"])["description"].text;
}

TEST_F(QmgrabTool, GetReadsValuesAndQueryForms) {
  // Values print one per line in the order asked. The _range form gives minimum, maximum, step and
  // default, so 1, 32767, 1, 1000 is what the table of params shows as "1..32767 step 1, default
  // 1000".
  const qmtest::ToolRun run = Run({"get", "--device", "Grey12@ETH7", "grab_timeout", "grab_timeout_range",
                                   "rotate_values", "serial_number", "camera_play_values"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(run.out,
            "grab_timeout = 1000\n"
            "grab_timeout_range = 1, 32767, 1, 1000\n"
            "rotate_values = disable, 90, 180, 270\n"
            "serial_number = T1200002\n"
            "camera_play_values = 1\n");
}

TEST_F(QmgrabTool, SetTypesEachValueAndPrintsWhatTheCameraThenHolds) {
  const qmtest::ToolRun run =
      Run({"set", "grab_timeout=2500", "rotate=180", "noise_reduction_3d=4", "gain=2", "software_trig=1"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  // Integer, texts that look like numbers, a real given as "2", an action.
  EXPECT_EQ(run.out,
            "grab_timeout = 2500\n"
            "rotate = 180\n"
            "noise_reduction_3d = 4\n"
            "gain = 2.0\n"
            "software_trig set to 1 (cannot be read back)\n");
}

// ---- Errors ----------------------------------------------------------------------------------------

TEST_F(QmgrabTool, RefusalsGiveTheCodeWithItsTextAndANonZeroExit) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"get", "--device", "NoSuchCam", "grab_timeout"},
       1,
       "qmgrab: open \"NoSuchCam\": error 5302: no camera found, no camera with that device name"},
      {{"get", "no_such_param"}, 1, "qmgrab: get no_such_param: error 5321: parameter not handled"},
      {{"set", "serial_number=X1"}, 1, "qmgrab: set serial_number=X1: error 5321: parameter not handled"},
      {{"set", "grab_timeout=text:soon"}, 1, "qmgrab: set grab_timeout=text:soon: error 5325: wrong value type"},
      {{"set", "rotate=45"}, 1, "qmgrab: set rotate=45: error 5326: value not accepted"},
      // Integers that 32 bits cannot hold never reach the camera cut to their low bits (100, 10).
      {{"set", "width=4294967396"}, 1, "qmgrab: set width=4294967396: error 5326: value not accepted"},
      {{"set", "offsetX=4294967306"}, 1, "qmgrab: set offsetX=4294967306: error 5326: value not accepted"},
      {{"set", "trigger_delay_time=-2147483649"}, 1, "error 5326: value not accepted"},
      {{"grab", "--bits", "16", "--no-save"}, 1, "qmgrab: open \"default\": error 5326: value not accepted"},
      {{"grab", "--bits", "7", "--no-save"},
       1,
       "5326: value not accepted by the interface or the camera: Gray takes 8, 10 or 12 bits per channel, not 7"},
      {{"grab", "--color-space", "BGR24", "--bits", "12", "--device", "Colour", "--no-save"},
       1,
       "BGR24 takes 8 bits per channel, not 12"},
      {{"grab", "--load", OutDir("no-such-settings.txt"), "--no-save"}, 1, "cannot read the settings file"},
      {{"grab", "--width", "1000", "--no-save"}, 1, "qmgrab: open \"default\": error 5308: the image window"},
      {{"grab", "--device", "Grey8", "--set", "rotate=45", "--out", OutDir("never")}, 1, "error 5326"},
  };
  for (const Case& c : cases) {
    const qmtest::ToolRun run = Run(c.args);
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    EXPECT_EQ(run.status, c.status) << run.Describe();
    EXPECT_TRUE(Contains(run.err, c.message)) << run.Describe();
  }
  // A refused setting stops the grab before anything is grabbed or saved.
  EXPECT_TRUE(FilesIn(dir_.File("never")).empty());
}

// Fault caught: a device text that names no camera answered with the bare 5302, leaving the user to
// guess the names, or to guess that the port is part of the name.
TEST_F(QmgrabTool, UnknownDeviceListsTheCamerasAndSaysWhenTheNameLacksItsPort) {
  const struct {
    std::string device;
    std::string hint;
  } cases[] = {
      {"Grey12", "the device name lacks its port: the camera is Grey12@ETH7"},
      {"grey12", "the device name lacks its port: the camera is Grey12@ETH7"},
      {"Nobody", "no camera is named \"Nobody\"; the cameras: Grey8, Grey12@ETH7, Colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const qmtest::ToolRun run = Run({"grab", "--device", c.device, "--count", "1", "--no-save"});
    EXPECT_EQ(run.status, 1) << run.Describe();
    EXPECT_TRUE(Contains(run.err, "error 5302")) << run.Describe();
    EXPECT_TRUE(Contains(run.err, c.hint)) << run.Describe();
  }
}

TEST_F(QmgrabTool, BadCommandLinesGetOneLineNamingWhatIsWrong) {
  // Mistakes in the command line itself end with status 2, unlike the refusals of the test above,
  // which end with 1. The set row for grab_timeout=soon belongs here because the value already
  // fails to be typed as an integer, whereas text:soon passes typing and is refused later.
  struct Case {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{}, "subcommand"},
      {{"frobnicate"}, "unknown subcommand 'frobnicate'"},
      {{"grab", "--frobnicate"}, "--frobnicate"},
      {{"grab", "--count", "0"}, "--count"},
      {{"grab", "--count", "many"}, "--count"},
      {{"grab", "--mode", "fast"}, "--mode"},
      {{"grab", "--color-space", "YUV"}, "--color-space"},
      {{"grab", "--timeout", "0"}, "--timeout"},
      {{"grab", "--count", "2", "--duration", "1"}, "--duration"},
      {{"grab", "--every", "-1"}, "--every"},
      {{"get"}, "NAME"},
      {{"set", "shutter"}, "'shutter' is not NAME=VALUE"},
      {{"set", "=5"}, "'=5' has no parameter name"},
      {{"set", "grab_timeout=soon"}, "value 'soon' for 'grab_timeout' is not an integer"},
      {{"grab", "--set", "grab_timeout", "--no-save"}, "'grab_timeout' is not NAME=VALUE"},
  };
  for (const Case& c : cases) {
    const qmtest::ToolRun run = Run(c.args);
    SCOPED_TRACE(c.names);
    EXPECT_EQ(run.status, 2) << run.Describe();
    // Counting line feeds holds the message to one line, so a usage listing printed along with it
    // would fail.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.Describe();
    EXPECT_TRUE(Contains(run.err, c.names)) << run.Describe();
    EXPECT_EQ(run.out, "") << run.Describe();
  }
}

TEST_F(QmgrabTool, MissingModuleOrSdkIsReportedWithWhereToLook) {
  const qmtest::ToolRun noModule = Run({"--interface-dir", dir_.File("nowhere"), "list"});
  EXPECT_EQ(noModule.status, 1) << noModule.Describe();
  EXPECT_TRUE(Contains(noModule.err, "cannot load the interface")) << noModule.Describe();
  EXPECT_TRUE(Contains(noModule.err, "nowhere")) << noModule.Describe();

  qmtest::MessageBoxCapture boxes;
  const std::string empty = dir_.File("empty");
  std::filesystem::create_directories(empty);
  registry_.SetSdkPath(empty);  // no SDK library there
  const qmtest::ToolRun noSdk = Run({"list"});
  EXPECT_EQ(noSdk.status, 1) << noSdk.Describe();
  EXPECT_TRUE(Contains(noSdk.err, "cannot load the interface")) << noSdk.Describe();
  // The hint names the file the registry's SdkPath resolves to, not a variable.
  // Linux: the module loads and does not start (5); Windows: it refuses to load (9103).
#if defined(_WIN32)
  EXPECT_TRUE(Contains(noSdk.err,
                       "error 9103: host: the interface's module file cannot be loaded: the module "
                       "refuses to load when it cannot start: the camera SDK "))
      << noSdk.Describe();
#else
  EXPECT_TRUE(Contains(noSdk.err, "error 5: the interface did not start: the camera SDK ")) << noSdk.Describe();
#endif
  EXPECT_TRUE(Contains(noSdk.err, "QMCAMSDK_X64.dll does not exist (\"SdkPath\" is \"" + empty + "\""))
      << noSdk.Describe();
#if !defined(_WIN32)
  // Without Company the hint says so, and names the registry file it read.
  std::string text = registry_.FileText();
  text.erase(text.find("\"Company\""), std::string("\"Company\"=\"Quelmar\"").size());
  registry_.WriteFileText(text);
  const qmtest::ToolRun noCompany = Run({"list"});
  EXPECT_EQ(noCompany.status, 1) << noCompany.Describe();
  EXPECT_TRUE(Contains(noCompany.err,
                       "the registry has no value \"Company\" under HKEY_LOCAL_MACHINE\\Software\\Duduzoza Rireze "
                       "(read from the registry file " +
                           registry_.FilePath() + ")"))
      << noCompany.Describe();
#endif
}

// Fault caught: a configuration that yields no camera listed as a success with no word of where
// the tool looked.
TEST_F(QmgrabTool, ListWithoutCamerasFailsNamingTheRegistryAndTheSdkFolder) {
  const std::string config = dir_.File("none.conf");
  {
    std::FILE* f = std::fopen(config.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("# no [camera] section\n", f);
    // The file is closed before the tool starts, so that its buffered text is on disk when the
    // other process reads it.
    std::fclose(f);
  }
  // emplace destroys the setting made in SetUp before it makes the new one. Only the tool sees the
  // empty configuration; the test's own simulator keeps its three cameras, which does no harm as
  // nothing is rendered here.
  simConfig_.emplace("QMCAM_SIM_CONFIG", config);
  const qmtest::ToolRun run = Run({"list"});
  EXPECT_EQ(run.status, 1) << run.Describe();
  // The interface's own text goes to standard output as in a successful list; the reason and the
  // places searched go to the error output.
  EXPECT_EQ(run.out, "No device was found!\n");
  EXPECT_TRUE(Contains(run.err, "qmgrab: no camera: the camera SDK ")) << run.Describe();
  EXPECT_TRUE(Contains(run.err, qmtest::PathJoin(qmtest::BinDir(), "QMCAMSDK_X64.dll") + " found no camera"))
      << run.Describe();
#if defined(_WIN32)
  EXPECT_TRUE(Contains(run.err, "from HKEY_LOCAL_MACHINE")) << run.Describe();
#else
  EXPECT_TRUE(Contains(run.err, "from the registry file " + registry_.FilePath())) << run.Describe();
#endif
  EXPECT_TRUE(Contains(run.err, "QMCAM_SIM_CONFIG=" + config)) << run.Describe();
}

// Fault caught: Traditional Chinese messages (Big5 bytes) printed as GBK garbage.
TEST_F(QmgrabTool, TraditionalChineseMessagesArriveAsTheirUtf8Text) {
  registry_.SetLanguage("TradChinese");
  // "可用的相機個數:3" and "沒有可用的設備", the message table's texts in UTF-8.
  const std::string available =
      "\xE5\x8F\xAF\xE7\x94\xA8\xE7\x9A\x84\xE7\x9B\xB8\xE6\xA9\x9F\xE5\x80\x8B\xE6\x95\xB8:3";
  const std::string noDevice = "\xE6\xB2\x92\xE6\x9C\x89\xE5\x8F\xAF\xE7\x94\xA8\xE7\x9A\x84\xE8\xA8\xAD\xE5\x82\x99";
  const qmtest::ToolRun list = Run({"list"});
  ASSERT_EQ(list.status, 0) << list.Describe();
  EXPECT_EQ(Lines(list.out).front(), available) << list.out;
  const qmtest::ToolRun info = Run({"info"});
  ASSERT_EQ(info.status, 0) << info.Describe();
  EXPECT_TRUE(HasLine(info.out, " 1  " + noDevice + "  [no-device text]")) << info.out;
  const qmtest::ToolRun json = Run({"info", "--json"});
  ASSERT_EQ(json.status, 0) << json.Describe();
  qmtest::JsonValue root;
  std::string error;
  ASSERT_TRUE(qmtest::ParseJson(json.out, root, error)) << error;
  EXPECT_EQ(root.items[12]["text"].text, available);
  EXPECT_EQ(root.items[1]["text"].text, noDevice);
  // Simplified Chinese stays GBK: "可用的相机个数:3".
  registry_.SetLanguage("Chinese");
  const qmtest::ToolRun simplified = Run({"list"});
  EXPECT_EQ(Lines(simplified.out).front(),
            "\xE5\x8F\xAF\xE7\x94\xA8\xE7\x9A\x84\xE7\x9B\xB8\xE6\x9C\xBA\xE4\xB8\xAA\xE6\x95\xB0:3");
}

// Fault caught: a set the camera clamps or ignores reported as done with exit status 0.
TEST_F(QmgrabTool, SetSaysWhenTheCameraHoldsAnotherValueAndExitsWithThree) {
  // Three trigger modes: 3 is refused by the camera and the mode stays 0; the gain goes in steps of
  // 0.125; 16.0 is the camera's maximum but above the published one.
  const qmtest::ToolRun run = Run({"set", "--device", "Grey8", "trigger_mode=3", "gain=1.55", "shutter=20000"});
  EXPECT_EQ(run.status, 3) << run.Describe();
  EXPECT_EQ(run.out, "trigger_mode = 0\ngain = 1.5\nshutter = 20000\n");
  EXPECT_EQ(run.err,
            "qmgrab: set trigger_mode=3: asked 3, the camera holds 0\n"
            "qmgrab: set gain=1.55: asked 1.55, the camera holds 1.5\n");
  const qmtest::ToolRun outside = Run({"set", "--device", "Grey8", "gain=16.0"});
  EXPECT_EQ(outside.status, 0) << outside.Describe();
  EXPECT_EQ(outside.err,
            "qmgrab: set gain=16.0: 16.0 lies outside the published range 1.0..15.0; the camera holds it\n");
  // The same under grab --set: the grab runs, the message is given and the status is 3.
  const qmtest::ToolRun grab =
      Run({"grab", "--device", "Grey8", "--set", "trigger_mode=3", "--count", "2", "--no-save"});
  EXPECT_EQ(grab.status, 3) << grab.Describe();
  EXPECT_TRUE(Contains(grab.out, "frames:  2 ok")) << grab.Describe();
  EXPECT_EQ(grab.err, "qmgrab: set trigger_mode=3: asked 3, the camera holds 0\n");
  // A refusal still outranks it.
  const qmtest::ToolRun both = Run({"set", "--device", "Grey8", "trigger_mode=3", "rotate=45"});
  EXPECT_EQ(both.status, 1) << both.Describe();
}

TEST_F(QmgrabTool, VersionIsPrintedWithoutAnInterface) {
  // The interface folder does not exist, which makes list fail, so status 0 shows that the version
  // is printed without loading the module.
  const qmtest::ToolRun run = Run({"--interface-dir", dir_.File("nowhere"), "--version"});
  EXPECT_EQ(run.status, 0) << run.Describe();
  EXPECT_EQ(run.out.rfind("qmgrab ", 0), 0u) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

// ---- Settings files --------------------------------------------------------------------------------

// Fault caught: saved settings that a later run cannot load, or that load as something else.
TEST_F(QmgrabTool, SavedSettingsLoadIntoALaterRunAndShowInTheFiles) {
  const std::string saved = dir_.File("saved.txt");
  const qmtest::ToolRun set =
      Run({"set", "--device", "Colour", "shutter=20000", "rotate=180", "red_gain=1.5", "--save", saved});
  ASSERT_EQ(set.status, 0) << set.Describe();
  const qmtest::ToolRun show = Run({"get", "--device", "Colour", "shutter", "rotate"});
  EXPECT_EQ(show.out, "shutter = 10000\nrotate = disable\n");  // gone at the next run
  const std::string out = OutDir("loaded");
  const qmtest::ToolRun grab =
      Run({"grab", "--device", "Colour", "--color-space", "BGR24", "--load", saved, "--count", "1", "--out", out});
  ASSERT_EQ(grab.status, 0) << grab.Describe();
  EXPECT_EQ(grab.err, "");
  const qmtest::DecodedPng png = qmtest::ReadPngFile(qmtest::PathJoin(out, "frame_000000.png"));
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_TRUE(png.texts.count("Settings")) << "no Settings text";
  const std::string& settings = png.texts.at("Settings");
  for (const char* line : {"shutter = 20000", "rotate = 180", "red_gain = 1.5"}) {
    EXPECT_TRUE(HasLine(settings, line)) << line << " missing in\n" << settings;
  }

  // Everything a camera reports, written by get --all, loads back without a difference.
  for (const char* device : {"Grey8", "Grey12@ETH7", "Colour"}) {
    SCOPED_TRACE(device);
    const qmtest::ToolRun all = Run({"get", "--all", "--device", device});
    ASSERT_EQ(all.status, 0) << all.Describe();
    EXPECT_TRUE(HasLine(all.out, "grab_timeout = 1000")) << all.out;
    EXPECT_TRUE(Contains(all.out, "\n# serial_number = ")) << all.out;  // read-only: a comment
    EXPECT_FALSE(Contains(all.out, "camera_play")) << all.out;          // write-only: left out
    const std::string file = dir_.File(std::string("all-") + device + ".txt");
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs(all.out.c_str(), f);
      std::fclose(f);
    }
    const qmtest::ToolRun load = Run({"grab", "--device", device, "--load", file, "--count", "1", "--no-save"});
    EXPECT_EQ(load.status, 0) << load.Describe();
    EXPECT_EQ(load.err, "") << load.Describe();
  }
}

// Fault caught: a camera whose serial number or model holds "\nshutter = 77" makes get --all and the
// PNG settings text carry a live line that --load then applies.
TEST_F(QmgrabTool, CameraTextsNeverBecomeSettingLines) {
  simConfig_.emplace("QMCAM_SIM_CONFIG", qmtest::CameraConfigPath("hostile_texts.conf"));
  const qmtest::ToolRun all = Run({"get", "--all"});
  ASSERT_EQ(all.status, 0) << all.Describe();
  EXPECT_TRUE(HasLine(all.out, "# serial_number = \"S\\nshutter = 77\\n#\" (read-only)")) << all.out;
  EXPECT_FALSE(HasLine(all.out, "shutter = 77")) << all.out;
  EXPECT_TRUE(HasLine(all.out, "shutter = 10000")) << all.out;
  const std::string file = dir_.File("all.txt");
  std::ofstream(file, std::ios::binary) << all.out;
  const std::string out = OutDir("texts");
  const qmtest::ToolRun grab = Run({"grab", "--load", file, "--count", "1", "--out", out});
  ASSERT_EQ(grab.status, 0) << grab.Describe();
  const qmtest::DecodedPng png = qmtest::ReadPngFile(qmtest::PathJoin(out, "frame_000000.png"));
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_TRUE(png.texts.count("Settings"));
  const std::string& settings = png.texts.at("Settings");
  EXPECT_TRUE(HasLine(settings, "shutter = 10000")) << settings;
  for (const std::string& line : Lines(settings)) {
    EXPECT_TRUE(line.empty() || line[0] == '#' || line.find(" = ") != std::string::npos) << line;
    EXPECT_NE(line, "shutter = 77");
    EXPECT_NE(line, "rotate = 90");
  }
  // The camera's name, with its line break, stays on one line wherever the file names it.
  ASSERT_TRUE(png.texts.count("Source"));
  EXPECT_EQ(png.texts.at("Source").find('\n'), std::string::npos) << png.texts.at("Source");
  EXPECT_EQ(png.texts.at("Source").rfind("\"Texts\\nrotate = 90", 0), 0u) << png.texts.at("Source");
  ASSERT_TRUE(png.texts.count("Open parameters"));
  for (const std::string& line : Lines(png.texts.at("Open parameters"))) {
    EXPECT_NE(line.find(" = "), std::string::npos) << line;
    EXPECT_NE(line, "rotate = 90");
  }
}

// Fault caught: a settings file or registry file that is a FIFO blocks the tool for ever, /dev/zero
// is read without bound, a folder loads nothing and the grab goes on.
TEST_F(QmgrabTool, InputFilesThatAreNotRegularAreRefusedByName) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs and /dev/zero are POSIX files";
#else
  const std::string fifo = dir_.File("settings.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.File("settings.d");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string large = dir_.File("large.txt");
  {
    std::ofstream big(large, std::ios::binary);
    const std::string line = "# " + std::string(1000, 'x') + "\n";
    for (int i = 0; i < 1100; ++i) big << line;
  }
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, "it is a FIFO, not a regular file"},
      {"/dev/zero", "it is a character device, not a regular file"},
      {folder, "it is a folder, not a regular file"},
      {large, "larger than 1024 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string out = OutDir("never");
    const qmtest::ToolRun run = Run({"grab", "--load", c.path, "--count", "1", "--out", out});
    EXPECT_EQ(run.status, 1) << run.Describe();
    EXPECT_TRUE(Contains(run.err, "cannot read the settings file " + c.path + ": " + c.reason)) << run.Describe();
    EXPECT_TRUE(FilesIn(out).empty());
  }
  // The registry file named as a FIFO: the interface refuses it, and the tool says why at once.
  const std::string registryFifo = dir_.File("registry.fifo");
  ASSERT_EQ(mkfifo(registryFifo.c_str(), 0600), 0);
  qmtest::ScopedEnv registry("QM_REGISTRY_FILE", registryFifo);
  const qmtest::ToolRun list = Run({"list"});
  EXPECT_NE(list.status, 0) << list.Describe();
  EXPECT_TRUE(Contains(list.err, registryFifo + " cannot be read: it is a FIFO, not a regular file"))
      << list.Describe();
#endif
}

TEST_F(QmgrabTool, SettingsFilesWithBadLinesOrRefusedValuesAreNamedByLine) {
  const std::string bad = dir_.File("bad.txt");
  {
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("# comment\nshutter = 20000\nrotate 90\n", f);
    std::fclose(f);
  }
  const qmtest::ToolRun run = Run({"grab", "--load", bad, "--no-save"});
  EXPECT_EQ(run.status, 2) << run.Describe();
  EXPECT_TRUE(Contains(run.err, bad + " line 3: 'rotate 90' is not NAME=VALUE")) << run.Describe();
  // A value that is not of the parameter's type is named by its file and line too.
  const std::string typed = dir_.File("typed.txt");
  {
    std::FILE* f = std::fopen(typed.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("shutter = 20000\n# gain next\ngain = abc\n", f);
    std::fclose(f);
  }
  const qmtest::ToolRun mistyped = Run({"grab", "--load", typed, "--no-save"});
  EXPECT_EQ(mistyped.status, 2) << mistyped.Describe();
  EXPECT_TRUE(Contains(mistyped.err, typed + " line 3: value 'abc' for 'gain' is not a number")) << mistyped.Describe();
  const std::string refused = dir_.File("refused.txt");
  {
    std::FILE* f = std::fopen(refused.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("shutter = 20000\n\nrotate = 45\n", f);
    std::fclose(f);
  }
  const std::string never = OutDir("never");
  const qmtest::ToolRun refusal = Run({"grab", "--load", refused, "--out", never});
  EXPECT_EQ(refusal.status, 1) << refusal.Describe();
  EXPECT_TRUE(Contains(refusal.err, refused + " line 3: set rotate=45: error 5326")) << refusal.Describe();
  EXPECT_TRUE(FilesIn(never).empty());
  // set --save writes nothing when a setting was refused.
  const std::string unsaved = dir_.File("unsaved.txt");
  const qmtest::ToolRun set = Run({"set", "shutter=20000", "rotate=45", "--save", unsaved});
  EXPECT_EQ(set.status, 1) << set.Describe();
  EXPECT_FALSE(std::filesystem::exists(unsaved));
}

TEST_F(QmgrabTool, HelpOfEverySubcommandExplainsItsOptions) {
  const struct {
    std::vector<std::string> args;
    const char* shows;
  } cases[] = {
      {{"--help"}, "grab"},
      {{"list", "--help"}, "serial"},
      {{"info", "--help"}, "--json"},
      {{"params", "--help"}, "--device"},
      {{"get", "--help"}, "NAME"},
      {{"set", "--help"}, "NAME=VALUE"},
      {{"grab", "--help"}, "--every"},
  };
  for (const auto& c : cases) {
    const qmtest::ToolRun run = Run(c.args);
    EXPECT_EQ(run.status, 0) << run.Describe();
    EXPECT_TRUE(Contains(run.out, c.shows)) << run.Describe();
  }
}

// ---- Grabbing --------------------------------------------------------------------------------------

TEST_F(QmgrabTool, GrabSavesGrey8FramesOfTheSimulatorsPattern) {
  const std::string out = OutDir("grey8");
  const qmtest::ToolRun run = Run({"grab", "--device", "Grey8", "--count", "4", "--out", out});
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::vector<std::string> files = FilesIn(out);
  EXPECT_EQ(files,
            (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png", "frame_000003.png"}));
  for (const auto& png : ExpectFramesOf(kGrey8, kOutGrey8, out, files)) {
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, 0);
    EXPECT_EQ(png.width, 128u);
    EXPECT_EQ(png.height, 64u);
    EXPECT_EQ(*std::max_element(png.samples.begin(), png.samples.end()), 254);  // never 255
  }
  EXPECT_TRUE(Contains(run.out, "Grabbed 4 of 4 frames from Grey8")) << run.out;
  EXPECT_TRUE(Contains(run.out, "frames:  4 ok, 0 timeouts, 0 errors")) << run.out;
  EXPECT_TRUE(Contains(run.out, "images:  128x64, grey 8-bit")) << run.out;
  EXPECT_TRUE(Contains(run.out, " fps, ")) << run.out;
  EXPECT_TRUE(Contains(run.out, " MiB/s")) << run.out;
  EXPECT_TRUE(Contains(run.out, "saved:   4 PNG files in " + out)) << run.out;
  EXPECT_EQ(run.err, "");  // no progress bar without a terminal
}

#if !defined(_WIN32)
// A link planted in the output folder under the name of a frame's file: the grab stops with a message
// naming it, and the file the link points to is left as it was.
TEST_F(QmgrabTool, GrabRefusesToWriteThroughALinkInTheOutputFolder) {
  const std::string out = OutDir("planted");
  std::filesystem::create_directories(out);
  const std::string victim = dir_.File("victim.txt");
  { std::ofstream(victim, std::ios::binary) << "keep me"; }
  std::filesystem::create_symlink(victim, qmtest::PathJoin(out, "frame_000001.png"));
  const qmtest::ToolRun run = Run({"grab", "--device", "Grey8", "--count", "3", "--out", out});
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_TRUE(Contains(run.err, "refusing to write " + qmtest::PathJoin(out, "frame_000001.png") +
                                    ": it is a symbolic link, not a regular file"))
      << run.Describe();
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep me");
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"frame_000000.png", "frame_000001.png"}));
}
#endif

#if !defined(_WIN32)
// Fault caught: Ctrl-C or SIGTERM during a grab leaves a partial hidden temporary file in the output
// folder, prints no summary and leaves the progress line unterminated. The tool runs on a terminal
// (a pseudo-terminal, raw, so that the bytes arrive as written) and gets the signal once it has
// saved a file.
TEST_F(QmgrabTool, InterruptedGrabsKeepCompleteFilesPrintTheSummaryAndExit130) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    const std::string out = OutDir(signal == SIGINT ? "interrupted" : "terminated");
    const std::string tool = qmtest::ToolPath();
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(tool.c_str(), tool.c_str(), "grab", "--device", "Grey8", "--duration", "600", "--out", out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string text;
    std::thread reader([&] {
      char buffer[4096];
      while (true) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
      }
    });
    bool saved = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !saved && std::chrono::steady_clock::now() < end;) {
      for (const std::string& name : FilesIn(out)) saved = saved || name == "frame_000001.png";
      if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(saved) << "no frame was saved";
    kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reader.join();
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 130) << text;
    const std::vector<std::string> files = FilesIn(out);
    for (const std::string& name : files) EXPECT_NE(name.front(), '.') << "temporary file " << name << " left";
    EXPECT_TRUE(Contains(text, "saved:   " + std::to_string(files.size()) + " PNG files in " + out)) << text;
    EXPECT_TRUE(Contains(text, "qmgrab: interrupted after ")) << text;
    // The progress line ends before the summary starts.
    const size_t summary = text.find("Grabbed ");
    ASSERT_NE(summary, std::string::npos) << text;
    ASSERT_GT(summary, 0u);
    EXPECT_EQ(text[summary - 1], '\n') << text;
    EXPECT_EQ(text.find('\r', summary), std::string::npos) << "progress after the summary: " << text;
    for (const auto& png : ExpectFramesOf(kGrey8, kOutGrey8, out, files)) EXPECT_EQ(png.width, 128u);
  }
}
#endif

TEST_F(QmgrabTool, GrabSaves12BitFramesAs16BitPngWithTheirSignificantBits) {
  const std::string out = OutDir("grey12");
  const qmtest::ToolRun run =
      Run({"grab", "--device", "Grey12@ETH7", "--color-space", "Gray", "--bits", "12", "--count", "3", "--out", out});
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::vector<std::string> files = FilesIn(out);
  ASSERT_EQ(files.size(), 3u);
  for (const auto& png : ExpectFramesOf(kGrey12, kOutGrey16, out, files)) {
    EXPECT_EQ(png.bitDepth, 16);
    // FindFrame has already used this count to shift the samples back by 16 - 12 = 4 bits, so the
    // pixel comparison depends on it too.
    EXPECT_EQ(png.sbit, 12);
    EXPECT_EQ(png.width, 128u);
  }
  EXPECT_TRUE(Contains(run.out, "images:  128x64, grey 16-bit (12 significant bits)")) << run.out;
}

TEST_F(QmgrabTool, GrabSavesColourFramesAsRgbFromTheThreePlanes) {
  const std::string out = OutDir("colour");
  const qmtest::ToolRun run =
      Run({"grab", "--device", "Colour", "--color-space", "BGR24", "--count", "3", "--out", out, "--prefix", "c"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::vector<std::string> files = FilesIn(out);
  EXPECT_EQ(files, (std::vector<std::string>{"c_000000.png", "c_000001.png", "c_000002.png"}));
  // The planes are told apart by the pixel comparison: red and blue exchanged would match no
  // frame.
  for (const auto& png : ExpectFramesOf(kColour, kOutBgr24, out, files)) {
    EXPECT_EQ(png.colourType, 2);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.width, 96u);
  }
  EXPECT_TRUE(Contains(run.out, "images:  96x64, RGB 8-bit")) << run.out;
}

TEST_F(QmgrabTool, AsynchronousAndCallbackGrabsDeliverTheRequestedCount) {
  for (const char* mode : {"async", "callback"}) {
    SCOPED_TRACE(mode);
    const std::string out = OutDir(mode);
    const qmtest::ToolRun run = Run({"grab", "--device", "Grey8", "--mode", mode, "--count", "5", "--out", out});
    ASSERT_EQ(run.status, 0) << run.Describe();
    const std::vector<std::string> files = FilesIn(out);
    EXPECT_EQ(files.size(), 5u);
    // The count is checked again on the result, because ExpectFramesOf leaves out files that
    // cannot be decoded.
    EXPECT_EQ(ExpectFramesOf(kGrey8, kOutGrey8, out, files).size(), 5u);
    EXPECT_TRUE(Contains(run.out, "frames:  5 ok, 0 timeouts, 0 errors")) << run.out;
    EXPECT_TRUE(Contains(run.out, std::string("(") + mode + " mode)")) << run.out;
  }
}

// A camera in software-trigger mode delivers callback frames only when triggered; the tool triggers.
TEST_F(QmgrabTool, CallbackGrabTriggersACameraInSoftwareTriggerMode) {
  const qmtest::ToolRun run = Run({"grab", "--device", "Grey8", "--mode", "callback", "--set", "trigger_mode=1",
                                   "--count", "3", "--no-save", "--timeout", "2000"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  // No timeouts is the point here: an untriggered camera in this mode delivers nothing, and each
  // fetch would wait out its 2000 ms.
  EXPECT_TRUE(Contains(run.out, "frames:  3 ok, 0 timeouts, 0 errors")) << run.out;
}

TEST_F(QmgrabTool, EverySavesOnlyEveryKthFrameAndNoSaveSavesNone) {
  const std::string every = OutDir("every");
  const qmtest::ToolRun some = Run({"grab", "--device", "Grey8", "--count", "7", "--every", "3", "--out", every});
  ASSERT_EQ(some.status, 0) << some.Describe();
  // Of the grabs 0 to 6 those divisible by 3 are saved, and the files keep the number of the grab:
  // the third file is 000006, not 000002.
  EXPECT_EQ(FilesIn(every), (std::vector<std::string>{"frame_000000.png", "frame_000003.png", "frame_000006.png"}));
  EXPECT_TRUE(Contains(some.out, "saved:   3 PNG files")) << some.out;

  const std::string none = OutDir("none");
  const qmtest::ToolRun rate = Run({"grab", "--device", "Grey8", "--count", "5", "--no-save", "--out", none});
  ASSERT_EQ(rate.status, 0) << rate.Describe();
  // --no-save wins over --out, and the folder is not even created.
  EXPECT_FALSE(std::filesystem::exists(none));
  EXPECT_TRUE(Contains(rate.out, "frames:  5 ok")) << rate.out;
  EXPECT_FALSE(Contains(rate.out, "saved:")) << rate.out;
}

TEST_F(QmgrabTool, DurationGrabsUntilTheTimeIsUp) {
  const qmtest::ToolRun run = Run({"grab", "--device", "Grey8", "--duration", "0.3", "--no-save"});
  ASSERT_EQ(run.status, 0) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "0 timeouts, 0 errors")) << run.out;
  // How many frames fit into 0.3 seconds depends on the machine, so only a count of zero is ruled
  // out.
  EXPECT_FALSE(Contains(run.out, "Grabbed 0 of")) << run.out;
}

TEST_F(QmgrabTool, GrabsWithoutFramesCountAsTimeoutsAndFailTheRun) {
  // Hardware trigger and no trigger: every fetch waits out its timeout.
  const qmtest::ToolRun run =
      Run({"grab", "--device", "Grey8", "--set", "trigger_mode=2", "--timeout", "50", "--count", "2", "--no-save"});
  // Timeouts are counted and the run goes on to the second grab, but a run without a single frame
  // still ends as a failure.
  EXPECT_EQ(run.status, 1) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "frames:  0 ok, 2 timeouts, 0 errors")) << run.out;
  EXPECT_TRUE(Contains(run.err, "2 of 2 grabs timed out: error 5322: no frame")) << run.err;
}

// ---- Frame metadata ----------------------------------------------------------------------------

// The texts of a saved file, read by the test's own chunk reader and, where the build has it, by
// libpng; both must agree.
std::map<std::string, std::string> TextsOf(const std::string& path) {
  const qmtest::DecodedPng png = qmtest::ReadPngFile(path);
  // Not an assertion, since the function returns a value. A file that failed to decode may give an
  // incomplete map, so callers check for a keyword before they rely on it or let at() throw.
  EXPECT_TRUE(png.ok) << png.error;
#if defined(QMTEST_HAVE_LIBPNG)
  std::string error;
  const auto texts = qmtest::ReadPngTextWithLibpng(path, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(texts, png.texts) << path;
#endif
  return png.texts;
}

// Fault caught: saved files that do not say which camera, when, and with which settings.
TEST_F(QmgrabTool, SavedFilesCarryGrabTimeNumbersOpenParametersAndSettings) {
  const std::string out = OutDir("meta");
  const qmtest::ToolRun run =
      Run({"grab", "--device", "Grey12@ETH7", "--bits", "12", "--set", "shutter=5000", "--count", "2", "--out", out});
  ASSERT_EQ(run.status, 0) << run.Describe();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto texts = TextsOf(qmtest::PathJoin(out, "frame_00000" + std::to_string(i) + ".png"));
    ASSERT_EQ(texts.count("Software") + texts.count("Source") + texts.count("Creation Time") + texts.count("Grab") +
                  texts.count("Open parameters") + texts.count("Settings"),
              6u);
    EXPECT_EQ(texts.at("Software").rfind("qmgrab ", 0), 0u);
    EXPECT_EQ(texts.at("Source"), "Grey12@ETH7");
    EXPECT_EQ(texts.at("Grab"), std::to_string(i));
    EXPECT_EQ(texts.count("Frame"), 0u);                  // sync grabs do not know the camera's frame number
    const std::string& time = texts.at("Creation Time");  // 2024-05-01T12:34:56.789Z
    EXPECT_EQ(time.size(), 24u) << time;
    EXPECT_TRUE(time.size() == 24 && time[4] == '-' && time[10] == 'T' && time[19] == '.' && time[23] == 'Z') << time;
    EXPECT_TRUE(HasLine(texts.at("Open parameters"), "bits_per_channel = 12")) << texts.at("Open parameters");
    EXPECT_TRUE(HasLine(texts.at("Open parameters"), "device = Grey12@ETH7")) << texts.at("Open parameters");
    // What was asked (the colour space left at its default) beside what the interface opened with.
    EXPECT_TRUE(HasLine(texts.at("Open parameters"), "color_space = default")) << texts.at("Open parameters");
    EXPECT_TRUE(HasLine(texts.at("Open parameters"), "opened_color_space = Gray")) << texts.at("Open parameters");
    EXPECT_TRUE(HasLine(texts.at("Open parameters"), "opened_bits_per_channel = 12")) << texts.at("Open parameters");
    EXPECT_TRUE(HasLine(texts.at("Settings"), "shutter = 5000")) << texts.at("Settings");
    // The sync grab has put the camera into software trigger: the settings say what was in effect.
    EXPECT_TRUE(HasLine(texts.at("Settings"), "trigger_mode = 1")) << texts.at("Settings");
  }
}

// Fault caught: files numbered by grab although frames were lost, or a lost-frame count that does
// not match the frame numbers.
TEST_F(QmgrabTool, CallbackFramesAreNamedByTheCamerasNumbersAndGapsCountAsLost) {
  // A burst of twenty frames for every software trigger, at once: the tool cannot take them all as
  // they come, so some are lost to it, and the frame numbers show the gaps.
  simConfig_.emplace("QMCAM_SIM_CONFIG", qmtest::CameraConfigPath("burst_of_three_per_trigger.conf"));
  char error[256] = {0};
  ASSERT_EQ(QmSimConfigure(qmtest::CameraConfig("burst_of_three_per_trigger.conf").c_str(), error, sizeof error), 0)
      << error;
  // The shortest exposure, so that the three frames of a trigger follow each other at once.
  ASSERT_EQ(QmSimSetStateReal(0, "exposure_us", 1.0), 0);

  const std::string out = OutDir("burst");
  const qmtest::ToolRun run =
      Run({"grab",      "--device",       "Burst", "--mode",           "callback", "--name-by",     "frame",
           "--set",     "trigger_mode=1", "--set", "trigger_count=20", "--set",    "frame_speed=2", "--set",
           "shutter=1", "--count",        "4",     "--timeout",        "5000",     "--out",         out});
  ASSERT_EQ(run.status, 0) << run.Describe();
  const std::vector<std::string> files = FilesIn(out);
  ASSERT_EQ(files.size(), 4u) << run.Describe();
  std::vector<int64_t> numbers;
  for (const std::string& file : files) {
    ASSERT_EQ(file.size(), std::string("frame_000000.png").size()) << file;
    const int64_t number = std::stoll(file.substr(6, 6));
    EXPECT_EQ(TextsOf(qmtest::PathJoin(out, file)).at("Frame"), std::to_string(number)) << file;
    numbers.push_back(number);
  }
  int64_t gaps = 0;
  for (size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_GT(numbers[i], numbers[i - 1]);
    gaps += numbers[i] - numbers[i - 1] - 1;
  }
  EXPECT_GT(gaps, 0) << "no frame lost: " << run.out;
  EXPECT_TRUE(Contains(run.out, "  lost:    " + std::to_string(gaps) + " (gaps in the camera's frame numbers " +
                                    std::to_string(numbers.front()) + " .. " + std::to_string(numbers.back()) + ")"))
      << run.out;
  // The numbers are the camera's: each file shows the simulator's frame of that number, counted from
  // where the first one stands.
  int64_t first = -1;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const qmtest::DecodedPng png = qmtest::ReadPngFile(qmtest::PathJoin(out, files[i]));
    ASSERT_TRUE(png.ok) << png.error;
    const int64_t id = FindFrame(0, kOutGrey8, png, first < 0 ? 0 : first + numbers[i] - numbers.front());
    ASSERT_GE(id, 0);
    if (first < 0) first = id;
    EXPECT_EQ(id - first, numbers[i] - numbers.front());
  }
}

TEST_F(QmgrabTool, NamingByFrameNeedsCallbackMode) {
  const qmtest::ToolRun run = Run({"grab", "--name-by", "frame", "--no-save"});
  // Status 2 shows that the combination is refused as a usage error, even though --no-save means
  // that no file would be named.
  EXPECT_EQ(run.status, 2) << run.Describe();
  EXPECT_TRUE(Contains(run.err, "--name-by frame needs --mode callback")) << run.Describe();
}

}  // namespace
