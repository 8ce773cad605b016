// Tests of qmgrab view: the built program serves the viewer against the built module and the
// simulated SDK (three small cameras); the tests talk to it over HTTP as a browser would, and on
// Linux drive the page itself in headless Chromium.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <functional>

#include "cameras/simulator/simcam_control.h"
#include "tests/support/test_support.h"
#include "tests/tools/http_client.h"
#include "tests/tools/png_reader.h"
#include "tests/tools/tool_runner.h"
#include "tests/tools/viewer_process.h"
#include "tools/qmgrab/session.h"

// An independent JPEG decoder for the stream's frames.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kCameras =
    "[camera]\n"
    "name = Grey8\n"
    "model = QM-T128M\n"
    "port = USB3\n"
    "serial = T8000001\n"
    "sensor = 128x64\n"
    "mono = 1\n"
    "bits = 8\n"
    "\n"
    "[camera]\n"
    "name = Grey12\n"
    "model = QM-T128M12\n"
    "port = NET@7\n"
    "serial = T1200002\n"
    "sensor = 128x64\n"
    "mono = 1\n"
    "bits = 12\n"
    "\n"
    "[camera]\n"
    "name = Colour\n"
    "model = QM-T96C\n"
    "port = USB3\n"
    "serial = TC000003\n"
    "sensor = 96x64\n"
    "mono = 0\n"
    "bits = 8\n";

constexpr int kGrey8 = 0, kGrey12 = 1, kColour = 2;
constexpr uint32_t kOutGrey8 = 0x1080001, kOutGrey16 = 0x1100007, kOutBgr24 = 0x2180015;

Json ParseJson(const std::string& text) { return Json::parse(text, nullptr, false); }

// Whether a decoded PNG shows exactly one frame of the simulated camera as the interface delivers
// it (rows reversed, 255 as 254 in 8-bit grey, 16-bit samples scaled by their sBIT count, colour
// planes red, green, blue) with the camera's default settings. The frames are numbered from the
// open in the viewer's process: the first 20000 are searched.
bool ShowsSimFrame(int camera, uint32_t outFormat, const qmtest::DecodedPng& png) {
  std::vector<uint8_t> frame(size_t{png.width} * png.height * 3 + 64);
  for (int64_t id = 0; id < 20000; ++id) {
    int w = 0, h = 0;
    if (QmSimRenderFrame(camera, static_cast<uint32_t>(id), outFormat, frame.data(), static_cast<int64_t>(frame.size()),
                         &w, &h) < 0 ||
        static_cast<uint32_t>(w) != png.width || static_cast<uint32_t>(h) != png.height) {
      return false;
    }
    bool same = true;
    for (uint32_t y = 0; y < png.height && same; ++y) {
      const size_t row = size_t{png.height - 1 - y} * png.width;
      for (uint32_t x = 0; x < png.width && same; ++x) {
        const size_t i = row + x;
        if (outFormat == kOutGrey8) {
          same = png.At(x, y) == std::min<uint16_t>(frame[i], 254);
        } else if (outFormat == kOutGrey16) {
          same = (png.At(x, y) >> (16 - png.sbit)) == static_cast<uint16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
        } else {
          same = png.At(x, y, 0) == frame[3 * i + 2] && png.At(x, y, 1) == frame[3 * i + 1] &&
                 png.At(x, y, 2) == frame[3 * i];
        }
      }
    }
    if (same) return true;
  }
  return false;
}

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetCompany();
    registry_.SetSdkPath(qmtest::BinDir());
    registry_.SetLoaderLanguage("English");
    registry_.SetLanguage("English");
    const std::string config = dir_.File("cameras.conf");
    {
      std::FILE* f = std::fopen(config.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs(kCameras, f);
      std::fclose(f);
    }
    simConfig_.emplace("QMCAM_SIM_CONFIG", config);
    interfaceDir_.emplace("QM_HOST_INTERFACE_DIR", qmtest::ModuleDir());
    char error[256] = {0};
    ASSERT_EQ(QmSimConfigure(kCameras, error, sizeof error), 0) << error;
  }

  void TearDown() override {
    if (viewer_.Alive()) {
      const int status = viewer_.Stop();
#if !defined(_WIN32)
      // Ended by SIGTERM, the viewer closes the camera and exits normally.
      EXPECT_EQ(status, 0) << Output();
      EXPECT_NE(Output().find("camera closed"), std::string::npos) << Output();
#else
      (void)status;
#endif
    }
  }

  // Starts the viewer on a free port; the test fails when it does not print its address.
  void StartViewer(std::vector<std::string> args) {
    std::vector<std::string> all = {"view", "--port", "0", "--out", OutDir()};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(viewer_.Start(qmtest::ToolPath(), all, dir_.File("view-out.txt"), dir_.File("view-err.txt")));
    url_ = qmtest::WaitForUrl(viewer_, dir_.File("view-out.txt"), 60s);
    ASSERT_FALSE(url_.empty()) << Output();
    port_ = qmtest::PortOf(url_);
    ASSERT_NE(port_, 0);
  }

  std::string Output() const {
    return qmtest::ReadFile(dir_.File("view-out.txt")) + "--- stderr:\n" + qmtest::ReadFile(dir_.File("view-err.txt"));
  }
  std::string OutDir() const { return dir_.File("out"); }

  Json GetJson(const std::string& target, int expectStatus = 200) {
    const qmtest::HttpAnswer a = qmtest::Get(port_, target);
    EXPECT_EQ(a.status, expectStatus) << target << ": " << a.error << a.body;
    return ParseJson(a.body);
  }
  Json PostJson(const std::string& target, const Json& body, int expectStatus = 200) {
    const qmtest::HttpAnswer a = qmtest::PostJson(port_, target, body.dump());
    EXPECT_EQ(a.status, expectStatus) << target << " " << body.dump() << ": " << a.error << a.body;
    return ParseJson(a.body);
  }

  // Waits until the viewer has grabbed more frames than `after`; false after the timeout.
  bool WaitForFrames(uint64_t after, std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json status = ParseJson(qmtest::Get(port_, "/api/status").body);
      if (status.is_object() && status.value("frames", uint64_t{0}) > after) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  qmtest::TempDir dir_;
  qmtest::TestRegistry registry_;
  std::optional<qmtest::ScopedEnv> simConfig_;
  std::optional<qmtest::ScopedEnv> interfaceDir_;
  qmtest::ChildProcess viewer_;
  std::string url_;
  uint16_t port_ = 0;
};

// The page's own files and nothing else.
TEST_F(Viewer, ServesOnlyItsEmbeddedFiles) {
  StartViewer({"--device", "Grey8"});
  EXPECT_EQ(url_, "http://127.0.0.1:" + std::to_string(port_) + "/");
  struct Case {
    const char* target;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/viewer.js", 200, "text/javascript; charset=utf-8"},
      {"/viewer.css", 200, "text/css; charset=utf-8"},
      {"/favicon.svg", 200, "image/svg+xml"},
      {"/../../etc/passwd", 404, nullptr},
      {"/viewer/../index.html", 404, nullptr},
      {"/view_server.cpp", 404, nullptr},
      {"/snapshots/../cameras.conf", 404, nullptr},
      {"/api/nothing", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    qmtest::HttpAnswer a = qmtest::Get(port_, c.target);
    EXPECT_EQ(a.status, c.status) << a.error << a.body;
    if (c.type != nullptr) {
      EXPECT_EQ(a.headers["content-type"], c.type);
    }
  }
  EXPECT_NE(qmtest::Get(port_, "/").body.find("viewer.js"), std::string::npos);
}

// Requests addressed to another name (DNS rebinding) or sent from another site are refused, and so
// are requests of a form no page of the viewer sends.
TEST_F(Viewer, RefusesForeignHostsOriginsAndForms) {
  StartViewer({"--device", "Grey8"});
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* what;
    std::string method, target;
    std::map<std::string, std::string> headers;
    std::string contentType;
    int status;
  };
  const std::string setShutter = R"({"name":"shutter","value":20000})";
  const Case cases[] = {
      {"own address", "GET", "/api/status", {}, "", 200},
      {"localhost", "GET", "/api/status", {{"Host", "localhost:" + std::to_string(port_)}}, "", 200},
      {"rebound name", "GET", "/api/status", {{"Host", "camera.example.com:" + std::to_string(port_)}}, "", 403},
      {"other port", "GET", "/", {{"Host", "127.0.0.1:1"}}, "", 403},
      {"no port", "GET", "/", {{"Host", "127.0.0.1"}}, "", 403},
      {"own origin", "POST", "/api/param", {{"Origin", "http://" + self}}, "application/json", 200},
      {"foreign origin", "POST", "/api/param", {{"Origin", "http://evil.example"}}, "application/json", 403},
      {"foreign origin, GET", "GET", "/api/params", {{"Origin", "http://evil.example"}}, "", 403},
      {"opaque origin", "POST", "/api/param", {{"Origin", "null"}}, "application/json", 403},
      {"https origin", "POST", "/api/param", {{"Origin", "https://" + self}}, "application/json", 403},
      {"cross-site fetch", "POST", "/api/param", {{"Sec-Fetch-Site", "cross-site"}}, "application/json", 403},
      {"form post", "POST", "/api/param", {}, "application/x-www-form-urlencoded", 415},
      {"text post", "POST", "/api/param", {}, "text/plain", 415},
      {"other method", "PUT", "/api/param", {}, "application/json", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    request.headers = c.headers;
    if (c.method != "GET") {
      request.body = setShutter;
      request.contentType = c.contentType;
    }
    const qmtest::HttpAnswer a = qmtest::Http(port_, request);
    EXPECT_EQ(a.status, c.status) << a.error << a.body;
    if (c.status == 403) {
      EXPECT_NE(a.body.find("error"), std::string::npos);
    }
  }
  // None of the refused sets reached the camera: only the one from the page's own origin did.
  const Json settings = GetJson("/api/status")["settings"];
  EXPECT_EQ(settings.size(), 1u) << settings.dump();
}

// Served on every address, the viewer answers to any address literal with its port (a name could be
// rebound) and prints the loopback address to open.
TEST_F(Viewer, OnEveryAddressAnswersAddressLiteralsOnly) {
  StartViewer({"--device", "Grey8", "--bind", "0.0.0.0"});
  EXPECT_EQ(url_, "http://127.0.0.1:" + std::to_string(port_) + "/");
  const std::string port = ":" + std::to_string(port_);
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{{"127.0.0.1" + port, 200},
                                                                             {"192.168.7.20" + port, 200},
                                                                             {"[::1]" + port, 200},
                                                                             {"localhost" + port, 200},
                                                                             {"camera.example.com" + port, 403},
                                                                             {"192.168.7.20:1", 403},
                                                                             {"1.2.3.4.example" + port, 403}}) {
    SCOPED_TRACE(host);
    qmtest::HttpRequest request;
    request.target = "/api/status";
    request.headers["Host"] = host;
    EXPECT_EQ(qmtest::Http(port_, request).status, status);
  }
}

// Request bounds: a body above 64 KiB, a header above 8 KiB; a malformed body is refused too. The
// server goes on answering.
TEST_F(Viewer, RefusesOversizedAndMalformedRequests) {
  StartViewer({"--device", "Grey8"});
  qmtest::HttpRequest big;
  big.method = "POST";
  big.target = "/api/param";
  big.body = R"({"name":"shutter","value":")" + std::string(size_t{70} * 1024, 'x') + "\"}";
  EXPECT_EQ(qmtest::Http(port_, big).status, 413);

  qmtest::HttpRequest longHeader;
  longHeader.target = "/api/status";
  longHeader.headers["X-Filler"] = std::string(size_t{9} * 1024, 'y');
  EXPECT_EQ(qmtest::Http(port_, longHeader).status, 431);

  qmtest::HttpRequest longTarget;
  longTarget.target = "/api/param?name=" + std::string(size_t{10} * 1024, 'z');
  EXPECT_EQ(qmtest::Http(port_, longTarget).status, 431);

  for (const char* body :
       {"{", "[1,2]", "\"shutter\"", R"({"name":"shutter"})", R"({"value":5})", R"({"name":"shutter","value":true})",
        R"({"name":"shutter","value":[1]})", R"({"name":"","value":1})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(qmtest::PostJson(port_, "/api/param", body).status, 400);
  }
  EXPECT_EQ(qmtest::Get(port_, "/api/pixel?x=a&y=1").status, 400);
  EXPECT_EQ(qmtest::Get(port_, "/api/param").status, 400);
  EXPECT_EQ(GetJson("/api/status")["open"], true);
}

// Sets and gets go through the module: its answers and its refusals with their codes.
TEST_F(Viewer, ParametersAnswerWithTheModulesCodes) {
  StartViewer({"--device", "Grey8"});
  EXPECT_EQ(GetJson("/api/param?name=shutter")["value"], 10000);
  EXPECT_EQ(GetJson("/api/param?name=shutter_range")["value"], Json::parse("[1,5000000,100,100000]"));
  EXPECT_EQ(GetJson("/api/param?name=serial_number")["value"], "T8000001");

  const Json set = PostJson("/api/param", {{"name", "shutter"}, {"value", 5000}});
  EXPECT_EQ(set["value"], 5000);
  EXPECT_EQ(GetJson("/api/param?name=shutter")["value"], 5000);
  EXPECT_EQ(GetJson("/api/param?name=SHUTTER")["value"], 5000);
  // The module passes an exposure outside the published range on; the camera keeps its maximum.
  EXPECT_EQ(PostJson("/api/param", {{"name", "shutter"}, {"value", 6000000}})["value"], 5000000);
  // Back to a short exposure: requests wait for the grab under way, which a 5 s exposure stretches.
  EXPECT_EQ(PostJson("/api/param", {{"name", "shutter"}, {"value", 5000}})["value"], 5000);
  // A write-only action cannot be read back.
  const Json trig = PostJson("/api/param", {{"name", "clear_buffer"}, {"value", 1}});
  EXPECT_TRUE(trig["value"].is_null());
  EXPECT_EQ(trig["read_back"]["code"], 5321);

  struct Refusal {
    Json body;
    int code;
  };
  const Refusal refusals[] = {
      {{{"name", "no_such_parameter"}, {"value", 1}}, 5321},
      {{{"name", "serial_number"}, {"value", "X"}}, 5321},  // read-only
      {{{"name", "shutter"}, {"value", "fast"}}, 5325},
      {{{"name", "shutter"}, {"value", 2.5}}, 5325},
      {{{"name", "rotate"}, {"value", 90}}, 5325},
      {{{"name", "rotate"}, {"value", "45"}}, 5326},
      {{{"name", "gain"}, {"value", 1e12}}, 5326},
      {{{"name", "bits_per_channel"}, {"value", 9}}, 5326},
      // Outside 32 bits: refused, not cut to 100 and 10.
      {{{"name", "width"}, {"value", 4294967396LL}}, 5326},
      {{{"name", "offsetX"}, {"value", 4294967306LL}}, 5326},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.body.dump());
    const Json answer = PostJson("/api/param", r.body, 422);
    EXPECT_EQ(answer["code"], r.code);
    EXPECT_NE(answer["error"].get<std::string>().find("error " + std::to_string(r.code) + ": "), std::string::npos)
        << answer.dump();
  }
  const Json unknown = GetJson("/api/param?name=no_such_parameter", 422);
  EXPECT_EQ(unknown["code"], 5321);
  EXPECT_EQ(GetJson("/api/param?name=camera_play", 422)["code"], 5321);

  // Only the accepted sets are recorded for the code pane: once per parameter, in the order first
  // set, with the value the camera holds after the last.
  const Json settings = GetJson("/api/status")["settings"];
  ASSERT_EQ(settings.size(), 2u) << settings.dump();
  EXPECT_EQ(settings[0]["name"], "shutter");
  EXPECT_EQ(settings[0]["value"], 5000);
  EXPECT_EQ(settings[0]["type"], "integer");
  EXPECT_EQ(settings[1]["name"], "clear_buffer");
}

// The panel's material: every published parameter with its access, value, range, values and
// description; the camera list and the open parameters' value lists.
TEST_F(Viewer, ListsParametersAndCameras) {
  StartViewer({"--device", "Grey8"});
  const Json params = GetJson("/api/params");
  EXPECT_EQ(params["device"], "Grey8");
  ASSERT_EQ(params["parameters"].size(), 60u);
  std::map<std::string, Json> byName;
  for (const Json& p : params["parameters"]) byName[p["name"]] = p;
  EXPECT_EQ(byName["shutter"]["access"], "read-write");
  EXPECT_EQ(byName["shutter"]["type"], "integer");
  EXPECT_EQ(byName["shutter"]["value"], 10000);
  EXPECT_EQ(byName["shutter"]["range"], Json::parse(R"({"min":1,"max":5000000,"step":100,"default":100000})"));
  EXPECT_EQ(byName["shutter"]["description"], "The exposure time of the camera ,the unit is us");
  EXPECT_EQ(byName["red_gain"]["type"], "real");
  EXPECT_EQ(byName["rotate"]["values"], Json::parse(R"(["disable","90","180","270"])"));
  EXPECT_EQ(byName["camera_play"]["access"], "write-only");
  EXPECT_TRUE(byName["camera_play"]["value"].is_null());
  EXPECT_EQ(byName["camera_play"]["values"], Json::parse("[1]"));
  EXPECT_EQ(byName["serial_number"]["access"], "read-only");
  EXPECT_EQ(byName["serial_number"]["value"], "T8000001");
  EXPECT_TRUE(byName["In0Mod"]["description"].is_null());

  const Json cameras = GetJson("/api/cameras");
  EXPECT_EQ(cameras["text"], "Cameras available:3");
  EXPECT_EQ(cameras["cameras"], Json::parse(R"(["Grey8","Grey12@ETH7","Colour"])"));
  EXPECT_EQ(cameras["color_spaces"], Json::parse(R"(["BGR24","Gray"])"));
  EXPECT_EQ(cameras["bits_per_channel"], Json::parse("[8,10,12]"));
}

// The stream: decodable JPEGs of the frame's size, each after a JSON part with its number and
// histogram; the numbers increase.
TEST_F(Viewer, StreamDeliversDecodableJpegsInOrder) {
  StartViewer({"--device", "Grey8"});
  qmtest::HttpAnswer head;
  const std::vector<qmtest::StreamPart> parts = qmtest::ReadStream(port_, "/stream", 5, &head);
  EXPECT_EQ(head.status, 200) << head.error;
  EXPECT_EQ(head.headers["content-type"], "multipart/x-mixed-replace; boundary=qmframe");
  int64_t lastNumber = 0;
  int jpegs = 0;
  Json meta;
  for (const qmtest::StreamPart& part : parts) {
    if (part.contentType == "application/json") {
      meta = ParseJson(part.body);
      ASSERT_TRUE(meta.is_object()) << part.body;
      continue;
    }
    ASSERT_EQ(part.contentType, "image/jpeg");
    ++jpegs;
    ASSERT_TRUE(meta.contains("frame")) << "a JPEG part without its JSON part before it";
    const int64_t number = meta["frame"];
    EXPECT_EQ(std::to_string(number), part.headers.at("x-frame-number"));
    EXPECT_GT(number, lastNumber);
    lastNumber = number;
    EXPECT_EQ(meta["width"], 128);
    EXPECT_EQ(meta["height"], 64);
    EXPECT_EQ(meta["type"], "grey 8-bit");
    uint64_t counted = 0;
    for (const Json& n : meta["histogram"]["bins"][0]) counted += n.get<uint64_t>();
    EXPECT_EQ(counted, 128u * 64u);
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(part.body.data()),
                                            static_cast<int>(part.body.size()), &w, &h, &n, 0);
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    stbi_image_free(pixels);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 64);
#if defined(_WIN32)
    EXPECT_EQ(n, 3);  // the Windows build's encoder writes every JPEG in colour (YCbCr)
#else
    EXPECT_EQ(n, 1);
#endif
  }
  EXPECT_EQ(jpegs, 5);

  // A reduced stream: the smallest whole factor that fits the width asked for.
  const auto small = qmtest::ReadStream(port_, "/stream?max=50", 1, &head);
  ASSERT_FALSE(small.empty());
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(small.back().body.data()),
                                          static_cast<int>(small.back().body.size()), &w, &h, &n, 0);
  ASSERT_NE(pixels, nullptr);
  stbi_image_free(pixels);
  EXPECT_EQ(w, 42);
  EXPECT_EQ(h, 21);
}

// Snapshots store the current frame at full bit depth, exactly as grabbed; the pixel query answers
// the same samples. Grabbing is paused so that the current frame stays.
TEST_F(Viewer, SnapshotAndPixelShowTheGrabbedFrame) {
  struct Case {
    const char* device;
    const char* colorSpace;
    int bits;
    int camera;
    uint32_t outFormat;
    int bitDepth, sbit, channels;
  };
  const Case cases[] = {
      {"Grey8", "Gray", 8, kGrey8, kOutGrey8, 8, 0, 1},
      {"Grey12@ETH7", "Gray", 12, kGrey12, kOutGrey16, 16, 12, 1},
      {"Colour", "BGR24", 8, kColour, kOutBgr24, 8, 0, 3},
  };
  StartViewer({"--device", "Grey8"});
  ASSERT_TRUE(WaitForFrames(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const Json open{{"device", c.device}, {"color_space", c.colorSpace}, {"bits_per_channel", c.bits}};
    const Json status = PostJson("/api/open", open);
    EXPECT_EQ(status["open"], true);
    ASSERT_TRUE(WaitForFrames(2));
    PostJson("/api/acquisition", {{"live", false}});
    const Json shot = PostJson("/api/snapshot", Json::object());
    const std::string file = shot["file"];
    EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::absolute(OutDir()));
    const qmtest::DecodedPng png = qmtest::ReadPngFile(file);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    EXPECT_EQ(png.sbit, c.sbit);
    EXPECT_EQ(png.channels, c.channels);
    EXPECT_TRUE(ShowsSimFrame(c.camera, c.outFormat, png)) << "the snapshot shows no frame of the camera";

    qmtest::HttpAnswer download = qmtest::Get(port_, shot["url"]);
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.headers["content-type"], "image/png");
    EXPECT_EQ(download.body, qmtest::ReadFile(file));

    for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {37, 21}, {95, 63}}) {
      const Json pixel = GetJson("/api/pixel?x=" + std::to_string(x) + "&y=" + std::to_string(y));
      for (int ch = 0; ch < c.channels; ++ch) {
        const int expected = c.bitDepth == 16 ? png.At(x, y, ch) >> (16 - png.sbit) : png.At(x, y, ch);
        EXPECT_EQ(pixel["values"][static_cast<size_t>(ch)], expected) << x << "," << y;
      }
    }
    EXPECT_EQ(GetJson("/api/pixel?x=500&y=0", 400)["error"], "outside the image");
    PostJson("/api/acquisition", {{"live", true}});
  }
}

// A camera error never stops the server: a failed open keeps the running camera (with its settings),
// the error shows until an open succeeds. Each grab mode delivers frames; the software trigger
// answers.
TEST_F(Viewer, SurvivesCameraErrorsAndGrabsInEveryMode) {
  StartViewer({"--device", "Grey8"});
  PostJson("/api/param", {{"name", "shutter"}, {"value", 4000}});
  struct Failure {
    Json open;
    int code;
  };
  const Failure failures[] = {
      {{{"device", "NoSuchCamera"}}, 5302},
      // Another device whose open fails only once the running one is out of the way is not kept
      // from it: the running camera is closed, and opened again when the other fails.
      {{{"device", "Colour"}, {"color_space", "BGR24"}, {"bits_per_channel", 12}}, 0},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.open.dump());
    const Json failed = PostJson("/api/open", f.open, 422);
    if (f.code != 0) {
      EXPECT_EQ(failed["code"], f.code);
    }
    EXPECT_EQ(failed["status"]["open"], true);
    EXPECT_EQ(failed["status"]["device"], "Grey8");
    EXPECT_EQ(failed["status"]["open_error"]["code"], failed["code"]);
    const Json status = GetJson("/api/status");
    EXPECT_EQ(status["open_error"]["code"], failed["code"]);
    EXPECT_TRUE(WaitForFrames(0)) << "the camera kept open delivers no frames";
    EXPECT_EQ(GetJson("/api/param?name=shutter")["value"], 4000);
  }
  EXPECT_EQ(PostJson("/api/open", {{"device", "Grey8"}, {"bits_per_channel", "eight"}}, 400).count("error"), 1u);

  const Json reopened = PostJson("/api/open", {{"device", "grey8"}});  // names in any letter case
  EXPECT_EQ(reopened["open"], true);
  EXPECT_TRUE(reopened["open_error"].is_null()) << "the open error stays after a successful open";
  // The same camera keeps its settings, and so does the list the code pane reads.
  ASSERT_EQ(reopened["settings"].size(), 1u);
  EXPECT_EQ(reopened["settings"][0]["value"], 4000);
  for (const char* mode : {"async", "callback", "sync"}) {
    SCOPED_TRACE(mode);
    const Json status = PostJson("/api/acquisition", {{"mode", mode}});
    EXPECT_EQ(status["mode"], mode);
    EXPECT_TRUE(WaitForFrames(status["frames"].get<uint64_t>() + 3)) << GetJson("/api/status").dump();
  }
  EXPECT_EQ(PostJson("/api/acquisition", {{"mode", "fast"}}, 400).count("error"), 1u);
  EXPECT_EQ(PostJson("/api/trigger", Json::object())["code"], 2);
  EXPECT_EQ(GetJson("/api/status")["open"], true);
}

// Started for a camera that cannot be opened, the viewer answers without one until the page opens
// another.
TEST_F(Viewer, AnswersWithoutACameraUntilOneOpens) {
  StartViewer({"--device", "NoSuchCamera"});
  const Json status = GetJson("/api/status");
  EXPECT_EQ(status["open"], false);
  EXPECT_EQ(status["open_error"]["code"], 5302);
  EXPECT_EQ(GetJson("/api/params", 503)["error"], "no camera is open");
  EXPECT_EQ(GetJson("/api/code", 503)["error"], "no camera is open");
  EXPECT_EQ(PostJson("/api/param", {{"name", "shutter"}, {"value", 100}}, 503)["error"], "no camera is open");
  const Json opened = PostJson("/api/open", {{"device", "Grey8"}});
  EXPECT_EQ(opened["open"], true);
  EXPECT_TRUE(opened["open_error"].is_null());
  EXPECT_TRUE(WaitForFrames(0));
}

// A grab error shows until frames come again.
TEST_F(Viewer, GrabErrorClearsOnRecovery) {
  StartViewer({"--device", "Grey8"});
  ASSERT_TRUE(WaitForFrames(0));
  // A 2 s exposure with a grab timeout of 50 ms: the grabs time out.
  PostJson("/api/param", {{"name", "grab_timeout"}, {"value", 50}});
  PostJson("/api/param", {{"name", "shutter"}, {"value", 2000000}});
  auto waitFor = [&](const char* what, const std::function<bool(const Json&)>& probe) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    Json status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = GetJson("/api/status");
      if (probe(status)) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "timed out waiting for " << what << ": " << status.dump();
    return false;
  };
  ASSERT_TRUE(waitFor("a timeout", [](const Json& s) { return s["last_error"].is_object(); }));
  EXPECT_EQ(GetJson("/api/status")["last_error"]["code"], 5322);
  PostJson("/api/param", {{"name", "shutter"}, {"value", 10000}});
  PostJson("/api/param", {{"name", "grab_timeout"}, {"value", 5000}});
  const uint64_t frames = GetJson("/api/status")["frames"];
  ASSERT_TRUE(waitFor("frames again", [&](const Json& s) { return s["frames"].get<uint64_t>() > frames; }));
  EXPECT_TRUE(GetJson("/api/status")["last_error"].is_null());
  EXPECT_GT(GetJson("/api/status")["timeouts"].get<uint64_t>(), 0u);
}

// The status holds one entry per parameter, however many sets there were, and the stream's
// per-frame parts carry only what changed: their sizes do not grow with the number of sets.
TEST_F(Viewer, StatusStaysBoundedOverManySets) {
  StartViewer({"--device", "Grey8"});
  ASSERT_TRUE(WaitForFrames(0));
  auto frameParts = [&] {
    qmtest::HttpAnswer head;
    const auto parts = qmtest::ReadStream(port_, "/stream", 6, &head);
    std::vector<size_t> sizes;
    for (const auto& part : parts) {
      if (part.contentType == "application/json") sizes.push_back(part.body.size());
    }
    return sizes;
  };
  PostJson("/api/param", {{"name", "shutter"}, {"value", 9000}});
  PostJson("/api/param", {{"name", "gain"}, {"value", 2.0}});
  const std::string statusBefore = qmtest::Get(port_, "/api/status").body;
  const std::vector<size_t> before = frameParts();
  ASSERT_EQ(before.size(), 6u);

  // 50,000 sets of two parameters, grabbing paused so that they go at the speed of the requests.
  PostJson("/api/acquisition", {{"live", false}});
  qmtest::KeepAliveClient client(port_);
  qmtest::HttpRequest set;
  set.method = "POST";
  set.target = "/api/param";
  int refused = 0;
  for (int i = 0; i < 50000; ++i) {
    set.body = i % 2 == 0 ? R"({"name":"shutter","value":)" + std::to_string(1000 + 100 * (i % 500)) + "}"
                          : R"({"name":"gain","value":)" + std::to_string(1.0 + (i % 7) / 4.0) + "}";
    if (client.Send(set).status != 200) ++refused;
  }
  EXPECT_EQ(refused, 0);
  PostJson("/api/param", {{"name", "shutter"}, {"value", 9000}});
  PostJson("/api/param", {{"name", "gain"}, {"value", 2.0}});
  PostJson("/api/acquisition", {{"live", true}});

  const Json status = GetJson("/api/status");
  ASSERT_EQ(status["settings"].size(), 2u) << status["settings"].dump();
  EXPECT_EQ(status["settings"][0]["value"], 9000);
  // The same entries, only counters and versions differ (a few digits).
  const std::string statusAfter = qmtest::Get(port_, "/api/status").body;
  EXPECT_LT(statusAfter.size(), statusBefore.size() + 64);
  const std::vector<size_t> after = frameParts();
  ASSERT_EQ(after.size(), 6u);
  // The first part carries the whole status; the later ones the frame, its histogram and the few
  // members that changed.
  EXPECT_LT(after.front(), before.front() + 64);
  for (size_t i = 1; i < after.size(); ++i) {
    EXPECT_LT(after[i], *std::max_element(before.begin() + 1, before.end()) + 64) << i;
    EXPECT_LT(after[i], after.front()) << "a later part carries the whole status";
  }
}

// Slow clients: connections that send their request a byte at a time are cut off at the request
// deadline, and one client address gets only a share of the connections; a well-behaved client
// beside 150 such connections gets the page, the status and frames.
TEST_F(Viewer, SlowClientsLeaveRoomForOthers) {
  StartViewer({"--device", "Grey8"});
  ASSERT_TRUE(WaitForFrames(0));
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  net::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> slow;
  for (int i = 0; i < 150; ++i) {
    auto socket = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    socket->connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port_), ec);
    ASSERT_FALSE(ec) << ec.message();
    slow.push_back(std::move(socket));
  }
  // One header byte per connection and round; a round a second: a header of this length would take
  // minutes.
  const std::string header = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                             "\r\nX-Filler: " + std::string(200, 'a') + "\r\n\r\n";
  std::atomic<bool> done{false};
  std::atomic<int> cutOff{0};
  std::thread dripper([&] {
    std::vector<bool> closed(slow.size(), false);
    for (size_t at = 0; at < header.size() && !done; ++at) {
      for (size_t i = 0; i < slow.size(); ++i) {
        if (closed[i]) continue;
        boost::system::error_code ec;
        slow[i]->write_some(net::buffer(&header[at], 1), ec);
        if (ec) {
          closed[i] = true;
          ++cutOff;
        }
      }
      for (int t = 0; t < 10 && !done; ++t) std::this_thread::sleep_for(100ms);
    }
  });
  struct Stop {
    std::atomic<bool>& done;
    std::thread& t;
    ~Stop() {
      done = true;
      t.join();
    }
  } stop{done, dripper};

  // From another address the page, the status and frames come at once.
  qmtest::HttpRequest page;
  page.source = "127.0.0.2";
  const qmtest::HttpAnswer index = qmtest::Http(port_, page);
  EXPECT_EQ(index.status, 200) << index.error;
  page.target = "/api/status";
  const qmtest::HttpAnswer status = qmtest::Http(port_, page);
  EXPECT_EQ(status.status, 200) << status.error;
  qmtest::HttpAnswer head;
  const auto parts = qmtest::ReadStream(port_, "/stream", 3, &head, "127.0.0.2");
  EXPECT_EQ(head.status, 200) << head.error;
  EXPECT_EQ(std::count_if(parts.begin(), parts.end(), [](const auto& p) { return p.contentType == "image/jpeg"; }), 3);

  // From the slow connections' own address too, once the deadline has cut them off.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int answered = 0;
  while (std::chrono::steady_clock::now() < deadline && answered == 0) {
    if (qmtest::Get(port_, "/api/status").status == 200) ++answered;
  }
  EXPECT_EQ(answered, 1);
  // Every slow connection is closed by the server (at once beyond the address's share, or at the
  // deadline), long before its header could have been sent.
  while (std::chrono::steady_clock::now() < deadline && cutOff < 150) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cutOff.load(), 150);
}

// The code the page shows reproduces the camera's state: replayed through the host on a camera of
// this process, it leaves every read-write parameter with the value the viewer's camera holds.
TEST_F(Viewer, CodeReproducesTheState) {
  StartViewer({"--device", "Grey12@ETH7", "--bits", "12", "--set", "gain=3.5"});
  ASSERT_TRUE(WaitForFrames(0));
  PostJson("/api/param", {{"name", "shutter"}, {"value", 7001}});  // the camera holds 7000
  PostJson("/api/param", {{"name", "inverse_enable"}, {"value", "enable"}});
  PostJson("/api/param", {{"name", "shutter"}, {"value", 5000}});
  PostJson("/api/param", {{"name", "rotate"}, {"value", "90"}});
  PostJson("/api/param", {{"name", "rotate"}, {"value", "disable"}});  // back to its default: no line
  // An open of the same camera keeps the settings: they stay in the code.
  PostJson("/api/open", {{"device", "Grey12@ETH7"}, {"bits_per_channel", 12}, {"color_space", "Gray"}});
  const Json code = GetJson("/api/code");
  ASSERT_TRUE(code["settings"].is_array()) << code.dump();
  std::map<std::string, Json> sets;
  for (const Json& s : code["settings"]) sets[s["name"]] = s["value"];
  EXPECT_EQ(sets.count("rotate"), 0u) << code.dump();
  EXPECT_EQ(sets["shutter"], 5000);
  EXPECT_EQ(sets["inverse_enable"], "enable");
  EXPECT_EQ(sets["gain"], 3.5);

  // What the viewer holds; then the viewer ends, so that its camera (held by one program at a time)
  // can be opened here and the code replayed: the open parameters, then the sets in order.
  const Json viewer = GetJson("/api/params");
  viewer_.Stop();
  ASSERT_FALSE(viewer_.Alive());
  qmgrab::LoadInterface("");
  host::OpenParams open = qmgrab::OpenParamsFor(code["open_params"]["device"]);
  const Json& p = code["open_params"];
  open.bits_per_channel = p["bits_per_channel"];
  open.color_space = p["color_space"];
  open.image_width = p["image_width"];
  open.image_height = p["image_height"];
  open.start_row = p["start_row"];
  open.start_column = p["start_column"];
  open.external_trigger = p["external_trigger"];
  qmgrab::Device device(open);
  for (const Json& s : code["settings"]) {
    const Json& v = s["value"];
    const host::Value value = v.is_string()           ? host::Value::Text(v.get<std::string>())
                              : v.is_number_integer() ? host::Value::Int(v.get<int64_t>())
                                                      : host::Value::Real(v.get<double>());
    EXPECT_LE(host::SetFramegrabberParam(device.handle(), s["name"].get<std::string>(), value), 2) << s.dump();
  }
  int compared = 0;
  for (const Json& param : viewer["parameters"]) {
    if (param["access"] != "read-write" || param["value"].is_null()) continue;
    const std::string name = param["name"];
    const qmgrab::GetResult here = qmgrab::GetParam(device.handle(), name);
    ASSERT_TRUE(here.ok()) << name;
    Json value = here.values.size() == 1 ? Json() : Json::array();
    for (const host::Value& v : here.values) {
      const Json one = v.type == LONG_PAR ? Json(v.i) : v.type == DOUBLE_PAR ? Json(v.d) : Json(v.s);
      if (value.is_array()) {
        value.push_back(one);
      } else {
        value = one;
      }
    }
    EXPECT_EQ(value, param["value"]) << name;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

// Snapshots carry the text chunks of grab files.
TEST_F(Viewer, SnapshotsCarryGrabTexts) {
  StartViewer({"--device", "Grey8", "--set", "shutter=8000"});
  ASSERT_TRUE(WaitForFrames(0));
  const Json shot = PostJson("/api/snapshot", Json::object());
  const qmtest::DecodedPng png = qmtest::ReadPngFile(shot["file"]);
  ASSERT_TRUE(png.ok) << png.error;
  for (const char* key : {"Software", "Source", "Creation Time", "Grab", "Open parameters", "Settings"}) {
    EXPECT_EQ(png.texts.count(key), 1u) << key;
  }
  EXPECT_EQ(png.texts.at("Source"), "Grey8");
  EXPECT_EQ(png.texts.at("Grab"), std::to_string(shot["frame"].get<uint64_t>() - 1));
  EXPECT_NE(png.texts.at("Open parameters").find("device = Grey8\n"), std::string::npos);
  EXPECT_NE(png.texts.at("Settings").find("shutter = 8000\n"), std::string::npos) << png.texts.at("Settings");
  EXPECT_EQ(png.texts.at("Software").rfind("qmgrab ", 0), 0u);
}

// Requests beyond the few snapshots in flight are told to wait (429) and write nothing; every request
// is answered. The frames are large, so that a snapshot takes a while to write; bursts of 60
// requests (within the server's 64 connections, from 20 client addresses so that each stays within
// its address's share) are sent until one of them has been told to wait.
TEST_F(Viewer, SnapshotsInFlightAreLimited) {
  {
    std::FILE* f = std::fopen(dir_.File("cameras.conf").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("\n[camera]\nname = Large\nport = USB3\nserial = TL000004\nsensor = 2048x1536\nmono = 1\nbits = 8\n", f);
    std::fclose(f);
  }
  StartViewer({"--device", "Large"});
  ASSERT_TRUE(WaitForFrames(0));
  std::atomic<int> ok{0}, busy{0}, other{0};
  for (int burst = 0; burst < 20 && busy.load() == 0; ++burst) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(60);
    for (int i = 0; i < 60; ++i) {
      threads.emplace_back([&, i] {
        qmtest::HttpRequest request;
        request.method = "POST";
        request.target = "/api/snapshot";
        request.body = "{}";
        request.source = "127.0.1." + std::to_string(1 + i % 20);
        while (!go) std::this_thread::yield();
        const int status = qmtest::Http(port_, request).status;
        ++(status == 200 ? ok : status == 429 ? busy : other);
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(busy.load(), 0);
  EXPECT_GT(ok.load(), 0);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(OutDir())) files += entry.path().extension() == ".png";
  EXPECT_EQ(files, static_cast<size_t>(ok.load()));
}

// Recording from the page: every k-th frame as a PNG file with grab texts, the counts in the status;
// stopping ends it after the file being written.
TEST_F(Viewer, RecordsEveryKthFrame) {
  StartViewer({"--device", "Grey8"});
  ASSERT_TRUE(WaitForFrames(0));
  EXPECT_EQ(PostJson("/api/record", {{"record", true}, {"every", 0}}, 400).count("error"), 1u);
  const Json started = PostJson("/api/record", {{"record", true}, {"every", 2}});
  EXPECT_EQ(started["active"], true);
  EXPECT_EQ(started["every"], 2);
  EXPECT_EQ(PostJson("/api/record", {{"record", true}}, 409).count("error"), 1u);
  const std::string folder = started["folder"];
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::absolute(OutDir()));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  Json record;
  while (std::chrono::steady_clock::now() < deadline) {
    record = GetJson("/api/status")["record"];
    if (record["written"].get<uint64_t>() >= 4) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(record["written"].get<uint64_t>(), 4u) << record.dump();
  const Json stopped = PostJson("/api/record", {{"record", false}});
  EXPECT_EQ(stopped["active"], false);
  const uint64_t written = stopped["written"];
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), written);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), std::string("frame_000000.png").size());
    const int index = std::atoi(name.c_str() + 6);
    EXPECT_EQ(index % 2, 0);
    const qmtest::DecodedPng png = qmtest::ReadPngFile((std::filesystem::path(folder) / name).string());
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.texts.at("Grab"), std::to_string(index));
    EXPECT_EQ(png.texts.at("Source"), "Grey8");
    EXPECT_TRUE(ShowsSimFrame(kGrey8, kOutGrey8, png));
  }
  // Nothing more after the stop.
  ASSERT_TRUE(WaitForFrames(GetJson("/api/status")["frames"].get<uint64_t>() + 3));
  size_t after = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) after += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(after, names.size());
}

// qmgrab view --record DIR --every K records from the start until the viewer is stopped.
TEST_F(Viewer, RecordsFromTheStartWithRecordOption) {
  const std::string folder = dir_.File("rec");
  StartViewer({"--device", "Grey8", "--record", folder, "--every", "3"});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline &&
         GetJson("/api/status")["record"]["written"].get<uint64_t>() < 3) {
    std::this_thread::sleep_for(20ms);
  }
  const Json record = GetJson("/api/status")["record"];
  EXPECT_EQ(record["active"], true);
  EXPECT_EQ(record["every"], 3);
  ASSERT_GE(record["written"].get<uint64_t>(), 3u);
  const int status = viewer_.Stop();
#if !defined(_WIN32)
  // Ended by SIGTERM, the recording stops after the file being written and the viewer exits normally
  // (on Windows the process is terminated).
  EXPECT_EQ(status, 0) << Output();
#else
  (void)status;
#endif
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(std::atoi(entry.path().filename().string().c_str() + 6) % 3, 0) << entry.path();
    EXPECT_TRUE(qmtest::ReadPngFile(entry.path().string()).ok) << entry.path();
  }
  EXPECT_GE(files, 3u);
}

// A zoomed page asks for the region it shows: the stream sends that part, reduced to the width asked.
TEST_F(Viewer, StreamSendsTheVisibleRegion) {
  StartViewer({"--device", "Grey8"});
  struct Case {
    const char* query;
    int x, y, w, h, jpegW, jpegH;
  };
  const Case cases[] = {
      {"/stream?x=10&y=4&w=40&h=20", 10, 4, 40, 20, 40, 20},
      {"/stream?x=10&y=4&w=40&h=20&max=20", 10, 4, 40, 20, 20, 10},
      {"/stream?x=100&y=50&w=100&h=100", 100, 50, 28, 14, 28, 14},  // clipped to the frame
      {"/stream?x=500&y=0&w=10&h=10", 0, 0, 128, 64, 128, 64},      // outside: the whole frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    qmtest::HttpAnswer head;
    const auto parts = qmtest::ReadStream(port_, c.query, 1, &head);
    ASSERT_GE(parts.size(), 2u);
    const Json meta = ParseJson(parts[parts.size() - 2].body);
    EXPECT_EQ(meta["region"], Json({{"x", c.x}, {"y", c.y}, {"w", c.w}, {"h", c.h}, {"factor", c.w / c.jpegW}}));
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(parts.back().body.data()),
                                            static_cast<int>(parts.back().body.size()), &w, &h, &n, 0);
    ASSERT_NE(pixels, nullptr);
    stbi_image_free(pixels);
    EXPECT_EQ(w, c.jpegW);
    EXPECT_EQ(h, c.jpegH);
  }
}

#if !defined(_WIN32)
// The page in headless Chromium: it loads without console errors, shows live frames, and its panel
// drives the camera (see viewer_browser_test.py for the steps). Screenshots go to the test's
// output folder.
TEST_F(Viewer, PageInHeadlessBrowser) {
  const std::string outDir = QMTEST_VIEWER_OUTPUT;
  std::error_code ec;
  std::filesystem::remove_all(outDir, ec);
  std::filesystem::create_directories(outDir, ec);
  ASSERT_FALSE(ec) << ec.message();
  StartViewer({"--device", "Grey8"});
  qmtest::ChildProcess browser;
  const std::string log = outDir + "/browser-test.log";
  ASSERT_TRUE(
      browser.Start("/usr/bin/python3", {QMTEST_VIEWER_SCRIPT, url_, outDir}, log, outDir + "/browser-test.err"));
  const int status = browser.Wait(110s);
  const std::string output = qmtest::ReadFile(log) + qmtest::ReadFile(outDir + "/browser-test.err");
  ASSERT_EQ(status, 0) << output << "\nviewer:\n" << Output();
  // The snapshot the page took is a frame the camera delivered, byte for byte.
  const size_t at = output.find("SNAPSHOT ");
  ASSERT_NE(at, std::string::npos) << output;
  const std::string file = output.substr(at + 9, output.find('\n', at) - at - 9);
  const qmtest::DecodedPng png = qmtest::ReadPngFile(file);
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_TRUE(ShowsSimFrame(kGrey8, kOutGrey8, png));
  for (const char* shot : {"loaded.png", "shutter.png", "inverse.png", "error.png", "snapshot.png"}) {
    EXPECT_TRUE(std::filesystem::exists(outDir + "/" + shot)) << shot;
  }
}
#endif

}  // namespace
