// The module driving a GenICam camera through the GenICam SDK: each case starts its own GigE Vision
// fake camera of Aravis on the loopback interface (real control and stream protocols) and drives it
// only through the host's operators and the module file, with SdkPath naming the GenICam SDK's folder.
// What the module delivers is compared with frames and settings read straight from Aravis. Every
// case addresses its camera by its own id: in a network of the process's own (see main), a foreign
// fake camera streams beside it all the time.
#include <arv.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/host_app.h"
#include "host/host_testing.h"
#include "tests/genicam/private_network.h"
#include "tests/support/test_support.h"
#include "tests/tools/tool_runner.h"

namespace {

bool g_privateNetwork = false;  // set by main before any test

using Clock = std::chrono::steady_clock;

// The fake camera's serial number, and the device name the module gives it (Aravis names it
// "Aravis-Fake-<serial>"; the digits after "@ETH" are its address, 127.0.0.1).
const std::string kSerial = "QM" + std::to_string(getpid() % 100000);
const std::string kCameraId = "Aravis-Fake-" + kSerial;
const std::string kDeviceName = kCameraId + "@ETH127000000001";
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The fake camera's picture: each sample a function of its position (and, while `moving`, of the
// frame's number), so a frame read straight from Aravis predicts every sample the module delivers,
// and a frame put together from packets of two frames shows.
struct Pattern {
  std::atomic<bool> moving{false};
  std::atomic<uint32_t> offset{0};  // added to every sample (tells two cameras apart)
  std::atomic<uint32_t> frames{0};
};

uint32_t Level(int x, int y, uint32_t k) { return static_cast<uint32_t>(x * 3 + y * 5) + k * 7; }
uint16_t Level16(int x, int y) { return static_cast<uint16_t>(x * 997 + y * 61 + 12345); }
// Full-colour pixels: red, green and blue (channel 0, 1, 2) apart by a third of the range each, so
// any two exchanged show.
uint8_t LevelRgb(int x, int y, uint32_t k, int channel) {
  return static_cast<uint8_t>((Level(x, y, k) + static_cast<uint32_t>(channel) * 85u) & 0xFF);
}

void FillPattern(ArvBuffer* buffer, void* data, guint32, guint32, ArvPixelFormat format) {
  auto* pattern = static_cast<Pattern*>(data);
  const uint32_t n = pattern->frames.fetch_add(1);
  const uint32_t k = (pattern->moving.load() ? n : 0) + pattern->offset.load();
  const int w = arv_buffer_get_image_width(buffer);
  const int h = arv_buffer_get_image_height(buffer);
  size_t size = 0;
  auto* p = static_cast<uint8_t*>(const_cast<void*>(arv_buffer_get_data(buffer, &size)));
  const bool wide = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) == 16;
  const bool rgb = format == ARV_PIXEL_FORMAT_RGB_8_PACKED;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (rgb) {
        const size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
        for (int c = 0; c < 3; ++c) p[i + static_cast<size_t>(c)] = LevelRgb(x, y, k, c);
      } else if (wide) {
        const uint16_t v = Level16(x, y);
        const size_t i = 2 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
        p[i] = static_cast<uint8_t>(v & 0xFF);
        p[i + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(Level(x, y, k) & 0xFF);
      }
    }
  }
}

// One raw frame taken straight from Aravis.
struct RawFrame {
  int width = 0;
  int height = 0;
  uint32_t format = 0;
  std::vector<uint8_t> bytes;
  uint32_t At8(int x, int y) const {
    return bytes[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  uint32_t At16(int x, int y) const {
    const size_t i = 2 * (static_cast<size_t>(y) * width + x);
    return bytes[i] | (bytes[i + 1] << 8);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A connection to the camera straight through Aravis (by its id), for reference frames taken while
// the module does not hold the camera.
class Direct {
 public:
  Direct() {
    GError* e = nullptr;
    camera_ = arv_camera_new(kCameraId.c_str(), &e);
    if (e != nullptr) {
      error_ = e->message;
      g_error_free(e);
    }
  }
  ~Direct() {
    if (camera_ != nullptr) g_object_unref(camera_);
  }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  bool ok() const { return camera_ != nullptr; }
  const std::string& error() const { return error_; }
  uint64_t lastId() const { return lastId_; }
  ArvCamera* camera() { return camera_; }

  // One frame of the camera's current settings, in free run.
  RawFrame Take() {
    RawFrame f;
    GError* e = nullptr;
    ArvStream* stream = arv_camera_create_stream(camera_, nullptr, nullptr, &e);
    if (!Report(e) || stream == nullptr) return f;
    const guint payload = arv_camera_get_payload(camera_, nullptr);
    for (int i = 0; i < 2; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    arv_camera_set_acquisition_mode(camera_, ARV_ACQUISITION_MODE_CONTINUOUS, nullptr);
    arv_camera_start_acquisition(camera_, nullptr);
    for (int attempt = 0; attempt < 20 && f.bytes.empty(); ++attempt) {
      ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 2000000);
      if (b == nullptr) continue;  // a loaded machine may keep the camera from sending for a while
      if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) {
        size_t size = 0;
        const auto* data = static_cast<const uint8_t*>(arv_buffer_get_data(b, &size));
        f.width = arv_buffer_get_image_width(b);
        f.height = arv_buffer_get_image_height(b);
        f.format = arv_buffer_get_image_pixel_format(b);
        f.bytes.assign(data, data + size);
        lastId_ = arv_buffer_get_frame_id(b);
      }
      arv_stream_push_buffer(stream, b);
    }
    arv_camera_stop_acquisition(camera_, nullptr);
    g_object_unref(stream);
    return f;
  }

 private:
  bool Report(GError* e) {
    if (e == nullptr) return true;
    ADD_FAILURE() << "Aravis: " << e->message;
    g_error_free(e);
    return false;
  }
  ArvCamera* camera_ = nullptr;
  std::string error_;
  uint64_t lastId_ = 0;
};

// transfer_end callbacks counted.
struct Callbacks {
  std::atomic<int> calls{0};
};
Herror CountCallback(void*, void*, void* user) {
  static_cast<Callbacks*>(user)->calls.fetch_add(1);
  return H_MSG_OK;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A state key of the open camera of that Aravis id, from the GenICam SDK the module loaded.
bool SdkState(const std::string& camera, const char* key, int64_t* value) {
  using GetState = int (*)(const char*, const char*, int64_t*);
  void* sdk = dlopen(QM_TEST_GENICAM_DIR "/QMCAMSDK_X64.dll", RTLD_NOW | RTLD_NOLOAD);
  if (sdk == nullptr) return false;
  auto get = reinterpret_cast<GetState>(dlsym(sdk, "QmGenicamGetState"));
  const bool ok = get != nullptr && get(camera.c_str(), key, value) == 0;
  dlclose(sdk);
  return ok;
}
std::string SdkText(const char* key) {
  using GetText = int64_t (*)(const char*, const char*, char*, int64_t);
  void* sdk = dlopen(QM_TEST_GENICAM_DIR "/QMCAMSDK_X64.dll", RTLD_NOW | RTLD_NOLOAD);
  if (sdk == nullptr) return "(no SDK)";
  auto get = reinterpret_cast<GetText>(dlsym(sdk, "QmGenicamGetStateText"));
  char text[512] = {};
  const bool ok = get != nullptr && get(kCameraId.c_str(), key, text, sizeof text) >= 0;
  dlclose(sdk);
  return ok ? std::string(text) : std::string("(no such key)");
}
// The stream's figures, for the message of a grab that failed.
std::string StreamReport();
int64_t SdkState(const char* key) {
  int64_t v = -1;
  EXPECT_TRUE(SdkState(kCameraId, key, &v)) << key;
  return v;
}

std::string StreamReport() {
  std::string text;
  for (const char* key : {"stream_delivered", "stream_completed", "stream_incomplete", "stream_failures",
                          "stream_underruns", "stream_missing_packets", "link_probes", "reconnections", "connected"}) {
    int64_t v = -1;
    SdkState(kCameraId, key, &v);
    text += std::string(key) + "=" + std::to_string(v) + " ";
  }
  return text + SdkText("last_error");
}

// The foreign camera: a fake camera of another serial number on the second loopback address, with a
// consumer that streams from it in free run for as long as the tests run.
class ForeignCamera : public ::testing::Environment {
 public:
  static constexpr const char* kSerialNumber = "QMFOREIGN";
  static std::atomic<int64_t>& Frames() {
    static std::atomic<int64_t> frames{0};
    return frames;
  }
  static bool& Running() {
    static bool running = false;
    return running;
  }

  void SetUp() override {
    if (!g_privateNetwork) return;
    fake_ = arv_gv_fake_camera_new(qmtest::kForeignInterface, kSerialNumber);
    if (fake_ == nullptr || !arv_gv_fake_camera_is_running(fake_)) {
      std::fprintf(stderr, "no foreign fake camera on %s\n", qmtest::kForeignInterface);
      return;
    }
    ArvFakeCamera* fc = arv_gv_fake_camera_get_fake_camera(fake_);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_WIDTH, 128);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_HEIGHT, 128);
    GError* e = nullptr;
    camera_ = arv_camera_new((std::string("Aravis-Fake-") + kSerialNumber).c_str(), &e);
    if (camera_ == nullptr) {
      std::fprintf(stderr, "foreign camera: %s\n", e != nullptr ? e->message : "?");
      if (e != nullptr) g_error_free(e);
      return;
    }
    stream_ = arv_camera_create_stream(camera_, nullptr, nullptr, nullptr);
    if (stream_ == nullptr) return;
    const guint payload = arv_camera_get_payload(camera_, nullptr);
    for (int i = 0; i < 4; ++i) arv_stream_push_buffer(stream_, arv_buffer_new(payload, nullptr));
    arv_camera_set_acquisition_mode(camera_, ARV_ACQUISITION_MODE_CONTINUOUS, nullptr);
    arv_camera_set_frame_rate(camera_, 100.0, nullptr);
    arv_camera_start_acquisition(camera_, nullptr);
    Running() = true;
    consumer_ = std::thread([this] {
      while (!stop_.load()) {
        ArvBuffer* b = arv_stream_timeout_pop_buffer(stream_, 50000);
        if (b == nullptr) continue;
        if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) Frames().fetch_add(1);
        arv_stream_push_buffer(stream_, b);
      }
    });
  }

  void TearDown() override {
    stop_.store(true);
    if (consumer_.joinable()) consumer_.join();
    if (camera_ != nullptr) arv_camera_stop_acquisition(camera_, nullptr);
    if (stream_ != nullptr) g_object_unref(stream_);
    if (camera_ != nullptr) g_object_unref(camera_);
    if (fake_ != nullptr) g_object_unref(fake_);
    Running() = false;
  }

 private:
  ArvGvFakeCamera* fake_ = nullptr;
  ArvCamera* camera_ = nullptr;
  ArvStream* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread consumer_;
};

class GenicamSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetCompany();
    registry_.SetSdkPath(QM_TEST_GENICAM_DIR);
    registry_.SetLoaderLanguage("English");
    registry_.SetLanguage("English");
    host::SetInterfaceDirectory(QM_TEST_MODULE_DIR);
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    ASSERT_EQ(host::LoadInterface("Quelmar"), H_MSG_OK);
    baseline_ = Held();
  }

  void TearDown() override {
    host::CloseAllFramegrabbers();
    StopCamera();
  }

  // The test's own fake camera (again, after StopCamera: the same camera come back, with the
  // settings a camera has after power-up).
  void StartCamera(const std::string& description = std::string()) {
    fake_ = description.empty() ? arv_gv_fake_camera_new("lo", kSerial.c_str())
                                : arv_gv_fake_camera_new_full("lo", kSerial.c_str(), description.c_str());
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(arv_gv_fake_camera_is_running(fake_)) << "no fake camera on the loopback interface";
    ArvFakeCamera* fc = arv_gv_fake_camera_get_fake_camera(fake_);
    arv_fake_camera_set_fill_pattern(fc, &FillPattern, &pattern_);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_WIDTH, kWidth);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_HEIGHT, kHeight);
    if (!g_privateNetwork) {
      // On the machine's network another program's fake camera may hold the control port: then
      // ours cannot be reached, and every case would fail for a reason of the machine's.
      Direct probe;
      ASSERT_TRUE(probe.ok()) << probe.error();
      const char* serial = arv_camera_get_device_serial_number(probe.camera(), nullptr);
      ASSERT_STREQ(serial, kSerial.c_str()) << "another fake camera answers on 127.0.0.1";
    }
  }

  void StopCamera() {
    if (fake_ != nullptr) g_object_unref(fake_);
    fake_ = nullptr;
  }

  // A register of the camera, read on the camera itself (its settings as it holds them).
  uint32_t Register(uint32_t address) {
    guint32 v = 0;
    EXPECT_TRUE(arv_fake_camera_read_register(arv_gv_fake_camera_get_fake_camera(fake_), address, &v));
    return v;
  }

  // The pixel format of the camera's frames (set on the camera before the module opens it).
  void SetPixelFormat(ArvPixelFormat format) {
    arv_fake_camera_write_register(arv_gv_fake_camera_get_fake_camera(fake_), ARV_FAKE_CAMERA_REGISTER_PIXEL_FORMAT,
                                   format);
  }

  FGInstance* Open(const std::string& colorSpace = "Gray", int bits = 8, const std::string& device = kDeviceName) {
    host::OpenParams p;
    p.device = device;
    p.color_space = colorSpace;
    p.bits_per_channel = bits;
    FGInstance* fg = nullptr;
    const Herror rc = host::OpenFramegrabber(p, &fg);
    EXPECT_EQ(rc, H_MSG_OK) << "open " << device;
    return rc == H_MSG_OK ? fg : nullptr;
  }

  Herror Set(FGInstance* fg, const std::string& name, const host::Value& v) {
    return host::SetFramegrabberParam(fg, name, v);
  }
  host::Value Get(FGInstance* fg, const std::string& name) {
    std::vector<host::Value> values;
    EXPECT_EQ(host::GetFramegrabberParam(fg, name, values), H_MSG_OK) << name;
    return values.empty() ? host::Value() : values[0];
  }

  // The grab in one of the three ways an application takes frames.
  enum Mode { kSync, kAsync, kCallback };
  Herror Grab(FGInstance* fg, Mode mode, std::vector<host::Image>& images) {
    switch (mode) {
      case kSync:
        return host::GrabImage(fg, images);
      case kAsync:
        return host::GrabImageAsync(fg, -1.0, images);
      case kCallback: {
        // Frames come from the SDK's callback thread; the grab takes the latest one.
        Herror rc = H_ERR_FGTIMEOUT;
        WaitFor([&] { return (rc = host::GrabImage(fg, images)) == H_MSG_OK; }, std::chrono::seconds(10));
        return rc;
      }
    }
    return H_MSG_FAIL;
  }

  struct HeldNow {
    int64_t allocations;
    int64_t images;
  };
  static HeldNow Held() { return {host::testing::LiveAllocations(), host::testing::LiveImages()}; }

  qmtest::TestRegistry registry_;
  Pattern pattern_;
  ArvGvFakeCamera* fake_ = nullptr;
  HeldNow baseline_{};
};

// Faults caught: a camera the SDK does not enumerate, a name that does not follow the "name@port"
// rule, an open by name or by "default" that fails, a second open of the same camera that is not
// refused as busy.
TEST_F(GenicamSdk, CameraIsListedAndOpensByNameAndDefaultButNotTwice) {
  std::string info;
  std::vector<host::Value> names;
  ASSERT_EQ(host::InfoFramegrabber("Quelmar", 12, info, names), H_MSG_OK);
  bool listed = false;
  for (const host::Value& v : names) listed = listed || v.s == kDeviceName;
  EXPECT_TRUE(listed) << info;

  qmtest::TempDir dir;
  qmtest::ScopedEnv interfaceDir("QM_HOST_INTERFACE_DIR", std::string(QM_TEST_MODULE_DIR));
  const qmtest::ToolRun list = qmtest::RunProgram(qmtest::ToolPath(), {"list"}, dir.path());
  bool shown = false;
  int othersRefused = 0;  // cameras that another program holds (the foreign one)
  for (const std::string& line : Lines(list.out)) {
    std::istringstream words(line);
    std::string device, serial;
    words >> device >> serial;
    shown = shown || (device == kDeviceName && serial == kSerial);
    othersRefused += device != kDeviceName && serial == "(cannot";
  }
  EXPECT_TRUE(shown) << list.Describe();
  EXPECT_EQ(list.status, othersRefused > 0 ? 1 : 0) << list.Describe();

  FGInstance* byName = Open("Gray", 8, kDeviceName);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(Get(byName, "serial_number").s, kSerial);
  host::OpenParams again;
  again.device = kDeviceName;
  FGInstance* second = nullptr;
  EXPECT_EQ(host::OpenFramegrabber(again, &second), H_ERR_FGDV);
  ASSERT_EQ(host::CloseFramegrabber(byName), H_MSG_OK);

  // "default" is the first camera of the list, whichever that is (another program's camera, which
  // its controller keeps, refuses the open).
  ASSERT_FALSE(names.empty());
  host::OpenParams byDefaultParams;
  byDefaultParams.device = "default";
  FGInstance* byDefault = nullptr;
  const Herror rc = host::OpenFramegrabber(byDefaultParams, &byDefault);
  if (names[0].s == kDeviceName) {
    ASSERT_EQ(rc, H_MSG_OK);
  }
  if (rc == H_MSG_OK) {
    EXPECT_EQ(byDefault->device, names[0].s);
    ASSERT_EQ(host::CloseFramegrabber(byDefault), H_MSG_OK);
  }
}

// Faults caught: a listing or an open that takes "the only" or "the first" camera of the network:
// with a foreign camera streaming beside ours, both are listed, ours opens by its name and delivers
// its own frames, and the foreign one keeps streaming meanwhile.
TEST_F(GenicamSdk, ForeignCameraStreamsBesideAndNeverAnswersForOurs) {
  if (!ForeignCamera::Running()) GTEST_SKIP() << "no network of our own: no foreign camera";
  std::string info;
  std::vector<host::Value> names;
  ASSERT_EQ(host::InfoFramegrabber("Quelmar", 12, info, names), H_MSG_OK);
  int ours = 0, foreign = 0;
  for (const host::Value& v : names) {
    ours += v.s == kDeviceName;
    foreign += v.s.rfind(std::string("Aravis-Fake-") + ForeignCamera::kSerialNumber + "@", 0) == 0;
  }
  EXPECT_EQ(ours, 1) << info;
  EXPECT_EQ(foreign, 1) << info;
  const int64_t before = ForeignCamera::Frames().load();
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  EXPECT_EQ(Get(fg, "serial_number").s, kSerial);
  for (int i = 0; i < 5; ++i) {
    std::vector<host::Image> images;
    ASSERT_EQ(host::GrabImage(fg, images), H_MSG_OK);
    ASSERT_EQ(images[0].img.width, kWidth) << "the foreign camera's frames are 128 wide";
    EXPECT_EQ(images[0].img.pixel.b[kWidth + 1], Level(1, 1, 0));
  }
  EXPECT_TRUE(WaitFor([&] { return ForeignCamera::Frames().load() > before + 5; }, std::chrono::seconds(10)))
      << "the foreign camera streams beside ours";
  ASSERT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
}

// Faults caught: rows out of order, samples changed on the way (an 8-bit grey image never holds
// 255), 16-bit samples cut to 8 bits, Bayer colours taken from the wrong sites — in each of the
// three ways of grabbing, full-colour red and blue exchanged. The reference is a frame read straight
// from Aravis with the same settings.
TEST_F(GenicamSdk, GrabsMatchTheCamerasOwnFrames) {
  struct Case {
    const char* name;
    ArvPixelFormat format;
    const char* colorSpace;
    int bits;
  };
  const Case cases[] = {
      {"Mono8", ARV_PIXEL_FORMAT_MONO_8, "Gray", 8},
      {"Mono16", ARV_PIXEL_FORMAT_MONO_16, "Gray", 12},
      {"BayerRG8", ARV_PIXEL_FORMAT_BAYER_RG_8, "BGR24", 8},
      {"RGB8", ARV_PIXEL_FORMAT_RGB_8_PACKED, "BGR24", 8},
      {"RGB8 into grey", ARV_PIXEL_FORMAT_RGB_8_PACKED, "Gray", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPixelFormat(c.format);
    RawFrame ref;
    {
      Direct direct;
      ASSERT_TRUE(direct.ok()) << direct.error();
      ref = direct.Take();
    }
    ASSERT_EQ(ref.width, kWidth);
    ASSERT_EQ(ref.height, kHeight);
    ASSERT_EQ(ref.format, static_cast<uint32_t>(c.format));

    FGInstance* fg = Open(c.colorSpace, c.bits);
    ASSERT_NE(fg, nullptr);
    Callbacks callbacks;
    for (Mode mode : {kSync, kAsync, kCallback}) {
      SCOPED_TRACE(mode);
      if (mode == kAsync) {
        ASSERT_EQ(host::GrabImageStart(fg), H_MSG_OK);
      }
      if (mode == kCallback) {
        ASSERT_EQ(host::SetFramegrabberCallback(fg, "transfer_end", &CountCallback, &callbacks), H_MSG_OK);
      }
      std::vector<host::Image> images;
      ASSERT_EQ(Grab(fg, mode, images), H_MSG_OK);
      if (c.format == ARV_PIXEL_FORMAT_RGB_8_PACKED && images.size() == 1) {
        // Grey from the three samples: (77 R + 150 G + 29 B + 128) >> 8 of the 12-bit working levels,
        // back to 8 bits (a 255 delivered as 254, as for every 8-bit grey image).
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
            const uint32_t r = ref.bytes[3 * i] * 16u, g = ref.bytes[3 * i + 1] * 16u, b = ref.bytes[3 * i + 2] * 16u;
            const uint32_t grey = ((77 * r + 150 * g + 29 * b + 128) >> 8) >> 4;
            wrong += images[0].img.pixel.b[i] != std::min<uint32_t>(grey, 254);
          }
        }
        EXPECT_EQ(wrong, 0) << "grey differing from the luminance of the camera's frame";
      } else if (c.format == ARV_PIXEL_FORMAT_RGB_8_PACKED) {
        ASSERT_EQ(images.size(), 3u);
        // Each pixel's own three samples, in the red, green and blue planes; the camera's frame holds
        // what its pattern gives.
        int wrong = 0, wrongRef = 0;
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
            for (int ch = 0; ch < 3; ++ch) {
              const uint8_t want = LevelRgb(x, y, 0, ch);
              wrongRef += ref.bytes[3 * i + static_cast<size_t>(ch)] != want;
              wrong += images[static_cast<size_t>(ch)].img.pixel.b[i] != want;
            }
          }
        }
        EXPECT_EQ(wrongRef, 0) << "samples of the camera's frame differing from its pattern";
        EXPECT_EQ(wrong, 0) << "pixels differing from the camera's frame";
      } else if (c.format == ARV_PIXEL_FORMAT_BAYER_RG_8) {
        ASSERT_EQ(images.size(), 3u);
        // Demosaic by 2x2 cell (R G / G B here): every pixel of a cell shows the cell's red and
        // blue samples, its own green sample or, at red and blue sites, the rounded mean of the two.
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const int cx = x & ~1, cy = y & ~1;
            const uint32_t r = ref.At8(cx, cy), b = ref.At8(cx + 1, cy + 1);
            const uint32_t g1 = ref.At8(cx + 1, cy), g2 = ref.At8(cx, cy + 1);
            const bool greenSite = ((x ^ y) & 1) != 0;
            const uint32_t g = greenSite ? ref.At8(x, y) : (g1 + g2 + 1) / 2;
            const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
            wrong += images[0].img.pixel.b[i] != r || images[1].img.pixel.b[i] != g || images[2].img.pixel.b[i] != b;
          }
        }
        EXPECT_EQ(wrong, 0) << "pixels differing from the camera's frame";
      } else {
        ASSERT_EQ(images.size(), 1u);
        const Himage& img = images[0].img;
        ASSERT_EQ(img.width, kWidth);
        ASSERT_EQ(img.height, kHeight);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
            if (c.format == ARV_PIXEL_FORMAT_MONO_8) {
              wrong += img.pixel.b[i] != std::min<uint32_t>(ref.At8(x, y), 254);
            } else {
              wrong += img.pixel.u.p[i] != ref.At16(x, y);
            }
          }
        }
        EXPECT_EQ(wrong, 0) << "pixels differing from the camera's frame";
        if (c.format == ARV_PIXEL_FORMAT_MONO_16) {
          EXPECT_EQ(img.kind, UINT2_IMAGE);
        }
      }
    }
    EXPECT_GE(callbacks.calls.load(), 1);
    ASSERT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
  }
}

// Faults caught: a setting that the SDK answers as done but that never reaches the camera, or reaches
// it under the wrong feature or in the wrong unit. Read back from the camera's own registers through
// Aravis's fake-camera interface (a second connection could not take the camera's control).
TEST_F(GenicamSdk, SettingsReachTheCamera) {
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Set(fg, "shutter", host::Value::Int(2500)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "gain", host::Value::Real(7.0)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "frame_speed", host::Value::Int(1)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "offsetX", host::Value::Int(8)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "offsetY", host::Value::Int(4)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "width", host::Value::Int(32)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "height", host::Value::Int(24)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(1)), H_MSG_OK);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 2500u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_GAIN_RAW), 7u);
  // Frame speed 1 is half the camera's highest frame rate (1000 per second): a 2 ms frame period.
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_ACQUISITION_FRAME_PERIOD_US), 2000u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_X_OFFSET), 8u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_Y_OFFSET), 4u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_WIDTH), 32u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_HEIGHT), 24u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE), 1u) << "frame start trigger on";
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_TRIGGER_SOURCE), 1u) << "trigger source Software";
  EXPECT_EQ(Get(fg, "shutter").i, 2500);
  EXPECT_DOUBLE_EQ(Get(fg, "gain").d, 7.0);
  EXPECT_EQ(Get(fg, "frame_speed").i, 1);
  EXPECT_EQ(Get(fg, "width").i, 32);
  EXPECT_EQ(Get(fg, "trigger_mode").i, 1);
  // The new region is what the grab delivers.
  std::vector<host::Image> images;
  ASSERT_EQ(host::GrabImage(fg, images), H_MSG_OK);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].img.width, 32);
  EXPECT_EQ(images[0].img.height, 24);
  // The fake camera draws its pattern from the region's corner.
  int wrong = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x)
      wrong += images[0].img.pixel.b[y * 32 + x] != std::min<uint32_t>(Level(x, y, 0) & 0xFF, 254);
  }
  EXPECT_EQ(wrong, 0);

  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(0)), H_MSG_OK);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE), 0u) << "free run";
}

// Faults caught: a software trigger that gives no frame or more than one; an untriggered camera
// whose grab returns before its timeout, hangs, or answers anything but the timeout error.
TEST_F(GenicamSdk, SoftwareTriggerGivesOneFrameAndNoTriggerTimesOut) {
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  // Frames the camera made in free run before the switch may still be on their way: they are taken,
  // with the trigger on Line0 (which nothing fires), until a grab times out, so that every frame
  // after it is a triggered one.
  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(2)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(1000)), H_MSG_OK);
  bool drained = false;
  for (int i = 0; i < 100 && !drained; ++i) {
    std::vector<host::Image> stale;
    drained = host::GrabImage(fg, stale) == H_ERR_FGTIMEOUT;
  }
  ASSERT_TRUE(drained);
  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(1)), H_MSG_OK);
  Callbacks callbacks;
  ASSERT_EQ(host::SetFramegrabberCallback(fg, "transfer_end", &CountCallback, &callbacks), H_MSG_OK);
  // Trigger after trigger, each waited for: the camera's frame ids go up by one per trigger and the
  // camera made as many frames as there were triggers (a second frame of a trigger, or a frame without
  // one, would put the ids and the counts apart by the next trigger at the latest).
  const uint32_t made = pattern_.frames.load();
  int64_t first = -1;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_EQ(Set(fg, "software_trig", host::Value::Int(1)), H_MSG_OK);
    ASSERT_TRUE(WaitFor([&] { return callbacks.calls.load() >= k; }, std::chrono::seconds(20)))
        << "trigger " << k << ": " << StreamReport();
    const int64_t id = SdkState("last_frame_id");
    if (k == 1) first = id;
    EXPECT_EQ(id, first + k - 1) << "trigger " << k;
    EXPECT_EQ(callbacks.calls.load(), k) << "trigger " << k;
    EXPECT_EQ(pattern_.frames.load() - made, static_cast<uint32_t>(k)) << "trigger " << k;
  }
  ASSERT_EQ(host::SetFramegrabberCallback(fg, "transfer_end", nullptr, nullptr), H_MSG_OK);
  EXPECT_EQ(pattern_.frames.load() - made, 3u);

  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(2)), H_MSG_OK);  // Line0: nothing fires it
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(300)), H_MSG_OK);
  std::vector<host::Image> images;
  const auto start = Clock::now();
  EXPECT_EQ(host::GrabImage(fg, images), H_ERR_FGTIMEOUT);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 3000);
  EXPECT_TRUE(images.empty());
  // The idle camera is asked whether it is there, answers, and stays connected.
  const int64_t probes = SdkState("link_probes");
  EXPECT_TRUE(WaitFor([&] { return SdkState("link_probes") > probes + 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(SdkState("connected"), 1);
  EXPECT_EQ(SdkState("reconnections"), 0);
}

// Fault caught: a frame with lost packets delivered as a good grab (its rows would come from
// different frames of the moving pattern).
TEST_F(GenicamSdk, PacketLossNeverGivesAnIncompleteFrame) {
  ArvFakeCamera* fc = arv_gv_fake_camera_get_fake_camera(fake_);
  arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_WIDTH, 256);
  arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_HEIGHT, 64);
  pattern_.moving = true;
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(200)), H_MSG_OK);  // a lost frame costs one timeout
  g_object_set(fake_, "gvsp-lost-ratio", 0.03, nullptr);
  const uint32_t before = pattern_.frames.load();
  int good = 0;
  // Until some frames came whole and some with lost packets (a generous deadline for loaded runs).
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int i = 0; (good < 10 || SdkState("stream_incomplete") == 0) && Clock::now() < deadline; ++i) {
    std::vector<host::Image> images;
    const Herror rc = host::GrabImage(fg, images);
    if (rc != H_MSG_OK) {
      EXPECT_EQ(rc, H_ERR_FGTIMEOUT);
      continue;
    }
    ++good;
    const Himage& img = images[0].img;
    // The frame's own number from its top-left sample, then every sample of the same frame.
    const uint32_t first = img.pixel.b[0];
    int wrong = 0;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const uint32_t want = std::min<uint32_t>((first + static_cast<uint32_t>(x * 3 + y * 5)) & 0xFF, 254);
        const uint32_t got = img.pixel.b[static_cast<size_t>(y) * img.width + x];
        // A true 255 is delivered as 254, so a 254 at the frame's first sample cannot tell which.
        wrong += got != want && !(first >= 254);
      }
    }
    EXPECT_EQ(wrong, 0) << "grab " << i << " mixes frames";
  }
  g_object_set(fake_, "gvsp-lost-ratio", 0.0, nullptr);
  EXPECT_GT(good, 0);
  EXPECT_GT(SdkState("stream_incomplete"), 0) << "the frames with lost packets were counted";
  EXPECT_GE(SdkState("stream_completed"), good);
  EXPECT_GT(pattern_.frames.load() - before, static_cast<uint32_t>(good)) << "the camera sent frames";
}

// Faults caught: a camera that disappears mid-stream and still gives frames, a close that fails or
// hangs, memory or images left behind.
TEST_F(GenicamSdk, CameraStoppedMidStreamFailsGrabsAndClosesCleanly) {
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  {
    std::vector<host::Image> images;
    ASSERT_EQ(host::GrabImage(fg, images), H_MSG_OK) << StreamReport();
  }
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(300)), H_MSG_OK);
  StopCamera();
  const auto stopped = Clock::now();
  EXPECT_TRUE(WaitFor([] { return SdkState("connected") == 0; }, std::chrono::seconds(10))) << "the loss is noticed";
  EXPECT_NE(SdkText("last_error").find("does not answer"), std::string::npos) << SdkText("last_error");
  std::printf(
      "loss noticed after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count()));
  for (int i = 0; i < 3; ++i) {
    std::vector<host::Image> images;
    const auto start = Clock::now();
    EXPECT_EQ(host::GrabImage(fg, images), H_ERR_FGTIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290)) << "a grab of a lost camera waits its timeout";
    EXPECT_TRUE(images.empty());
  }
  const auto closing = Clock::now();
  EXPECT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
  const auto closeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing).count();
  std::printf("close of the lost camera: %lld ms\n", static_cast<long long>(closeMs));
  EXPECT_LT(closeMs, 3000) << "the close does not wait for the link's timeouts";
  EXPECT_EQ(host::OpenFramegrabberCount("Quelmar"), 0);
  const HeldNow after = Held();
  EXPECT_EQ(after.allocations, baseline_.allocations);
  EXPECT_EQ(after.images, baseline_.images);
}

// Fault caught: a setting the camera has no feature for answered as done (the module then reads the
// value it set back).
TEST_F(GenicamSdk, MissingFeatureIsAFailedCallNotASuccess) {
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  // The module ignores a failed set and answers a failed get with its default.
  EXPECT_EQ(Set(fg, "strobe_delay_time", host::Value::Int(500)), H_MSG_OK);
  EXPECT_EQ(Get(fg, "strobe_delay_time").i, 0);
  EXPECT_EQ(Set(fg, "trigger_delay_time", host::Value::Int(700)), H_MSG_OK);
  EXPECT_EQ(Get(fg, "trigger_delay_time").i, 0);
  // Processing settings are the SDK's own and work with any camera.
  ASSERT_EQ(Set(fg, "gamma", host::Value::Int(150)), H_MSG_OK);
  EXPECT_EQ(Get(fg, "gamma").i, 150);
  // The SDK keeps a camera's processing settings while it lives: back to linear for the next case.
  ASSERT_EQ(Set(fg, "gamma", host::Value::Int(100)), H_MSG_OK);
}

// Faults caught: a frame id that is the SDK's count and not the camera's (it would start at 0 with
// the open, below the ids the camera gave before), ids that do not follow the camera's.
TEST_F(GenicamSdk, FramesCarryTheCamerasFrameId) {
  uint64_t before = 0;
  {
    Direct direct;  // the camera counts frames from its start on; the module's open comes later
    ASSERT_TRUE(direct.ok()) << direct.error();
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(direct.Take().bytes.empty());
    before = direct.lastId();
  }
  ASSERT_GT(before, 0u);
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  // Each synchronous grab triggers one frame of its own: consecutive ids.
  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(1)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(10000)), H_MSG_OK);  // loaded runs are slow
  int64_t previous = 0;
  for (int i = 0; i < 6; ++i) {
    std::vector<host::Image> images;
    ASSERT_EQ(host::GrabImage(fg, images), H_MSG_OK);
    const int64_t id = SdkState("last_frame_id");
    EXPECT_GT(id, static_cast<int64_t>(before)) << "the camera's own count goes on";
    if (i > 0) {
      EXPECT_EQ(id, previous + 1);
    }
    previous = id;
  }
  EXPECT_GE(SdkState("stream_delivered"), 6);
  EXPECT_EQ(SdkState("stream_lost"), 0);
  EXPECT_GT(SdkState("stream_packet_size"), 0);
  EXPECT_GT(SdkState("stream_buffers"), 0);
}

// The fake camera's own description (Aravis carries it as a resource) with a DeviceUserID feature
// added, as a file in dir; empty when Aravis has no such resource.
constexpr uint32_t kUserIdAddress = 0x400;  // a free stretch of the fake camera's registers
std::string DescriptionWithUserId(const std::string& dir) {
  GBytes* bytes = g_resources_lookup_data("/org/aravis/arv-fake-camera.xml", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::string();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string xml(data, size);
  g_bytes_unref(bytes);
  const size_t end = xml.rfind("</RegisterDescription>");
  if (end == std::string::npos) return std::string();
  char node[512];
  std::snprintf(node, sizeof node,
                "<StringReg Name=\"DeviceUserID\" NameSpace=\"Standard\"><Address>0x%x</Address><Length>16</Length>"
                "<AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>\n",
                kUserIdAddress);
  xml.insert(end, node);
  const std::string path = dir + "/fake-camera-with-user-id.xml";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
  std::fclose(f);
  return ok ? path : std::string();
}

// Faults caught: a camera's own name (DeviceUserID) ignored, or a listing that names the camera by
// it but cannot open it by that name.
TEST_F(GenicamSdk, DeviceUserIdIsTheCamerasName) {
  qmtest::TempDir dir;
  const std::string description = DescriptionWithUserId(dir.path());
  ASSERT_FALSE(description.empty());
  StopCamera();
  ASSERT_NO_FATAL_FAILURE(StartCamera(description));
  const std::string userId = "Left" + kSerial;  // up to 16 characters
  ASSERT_LE(userId.size(), 15u);
  arv_fake_camera_write_memory(arv_gv_fake_camera_get_fake_camera(fake_), kUserIdAddress,
                               static_cast<guint32>(userId.size() + 1), userId.c_str());
  // First seen by Aravis's id; once opened, by its own name.
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
  std::string info;
  std::vector<host::Value> names;
  ASSERT_EQ(host::InfoFramegrabber("Quelmar", 12, info, names), H_MSG_OK);
  const std::string byUserId = userId + "@ETH127000000001";
  int listed = 0, old = 0;
  for (const host::Value& v : names) {
    listed += v.s == byUserId;
    old += v.s == kDeviceName;
  }
  EXPECT_EQ(listed, 1) << info;
  EXPECT_EQ(old, 0) << info;
  FGInstance* again = Open("Gray", 8, byUserId);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Get(again, "serial_number").s, kSerial);
  std::vector<host::Image> images;
  EXPECT_EQ(host::GrabImage(again, images), H_MSG_OK);
  EXPECT_EQ(host::CloseFramegrabber(again), H_MSG_OK);
}

// Faults caught: the documented overrides of the stream's set-up ignored.
TEST_F(GenicamSdk, StreamSetUpFollowsTheEnvironment) {
  {
    qmtest::ScopedEnv size("QM_GENICAM_PACKET_SIZE", std::string("4000"));
    qmtest::ScopedEnv buffers("QM_GENICAM_BUFFERS", std::string("5"));
    FGInstance* fg = Open();
    ASSERT_NE(fg, nullptr);
    EXPECT_EQ(SdkState("stream_packet_size"), 4000) << "as the camera reads it back";
    EXPECT_EQ(SdkState("stream_buffers"), 5);
    std::vector<host::Image> images;
    EXPECT_EQ(host::GrabImage(fg, images), H_MSG_OK);
    ASSERT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
  }
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  // Without the overrides (the fake camera has no test packet, so Aravis's negotiation keeps the
  // size the camera has).
  EXPECT_GT(SdkState("stream_packet_size"), 0);
  EXPECT_EQ(SdkState("stream_buffers"), 8);
  EXPECT_EQ(SdkState("stream_socket_buffer"), kWidth * kHeight) << "automatic: one frame";
  ASSERT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
}

// Faults caught: a grab summary without the GenICam stream's figures, figures of another camera or
// none counted (the async mode included).
TEST_F(GenicamSdk, ToolSummaryGivesTheStreamsFigures) {
  qmtest::TempDir dir;
  qmtest::ScopedEnv interfaceDir("QM_HOST_INTERFACE_DIR", std::string(QM_TEST_MODULE_DIR));
  const qmtest::ToolRun run = qmtest::RunProgram(
      qmtest::ToolPath(),
      {"grab", "--device", kDeviceName, "--count", "5", "--mode", "async", "--no-save", "--no-progress"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.Describe();
  std::string stream, link;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("  stream:", 0) == 0) stream = line;
    if (line.rfind("  link:", 0) == 0) link = line;
  }
  ASSERT_FALSE(stream.empty()) << run.out;
  int64_t delivered = -1;
  ASSERT_EQ(std::sscanf(stream.c_str(), "  stream: %lld delivered", reinterpret_cast<long long*>(&delivered)), 1)
      << stream;
  EXPECT_GE(delivered, 5) << stream;
  EXPECT_NE(link.find("packet size "), std::string::npos) << run.out;
  EXPECT_EQ(link.find("packet size 0,"), std::string::npos) << "a negotiated packet size: " << link;
}

// Faults caught: a camera that comes back but stays lost to the application, settings of the handle
// lost with the camera's restart, a stream that is not restarted.
TEST_F(GenicamSdk, CameraThatComesBackIsReconnectedWithItsSettings) {
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  ASSERT_EQ(Set(fg, "shutter", host::Value::Int(2500)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "gain", host::Value::Real(7.0)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "width", host::Value::Int(32)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "height", host::Value::Int(24)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "frame_speed", host::Value::Int(1)), H_MSG_OK);
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(300)), H_MSG_OK);
  {
    std::vector<host::Image> images;
    ASSERT_EQ(host::GrabImage(fg, images), H_MSG_OK);  // a synchronous grab sets the software trigger
  }
  ASSERT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE), 1u);
  StopCamera();
  const auto stopped = Clock::now();
  ASSERT_TRUE(WaitFor([] { return SdkState("connected") == 0; }, std::chrono::seconds(10)));
  const auto noticed = Clock::now();
  {
    std::vector<host::Image> images;
    EXPECT_EQ(host::GrabImage(fg, images), H_ERR_FGTIMEOUT);
  }
  ASSERT_NO_FATAL_FAILURE(StartCamera());
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_WIDTH), static_cast<uint32_t>(kWidth)) << "a camera fresh from power-up";
  const auto back = Clock::now();
  ASSERT_TRUE(WaitFor([] { return SdkState("connected") == 1; }, std::chrono::seconds(20)));
  // The settings are back before anything else is asked of the camera.
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_EXPOSURE_TIME_US), 2500u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_GAIN_RAW), 7u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_WIDTH), 32u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_HEIGHT), 24u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_ACQUISITION_FRAME_PERIOD_US), 2000u) << "frame speed 1";
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_TRIGGER_MODE), 1u);
  EXPECT_EQ(Register(ARV_FAKE_CAMERA_REGISTER_TRIGGER_SOURCE), 1u) << "Software";
  std::vector<host::Image> images;
  ASSERT_TRUE(WaitFor([&] { return host::GrabImage(fg, images) == H_MSG_OK; }, std::chrono::seconds(20)))
      << "grabs resume with no action by the application";
  const auto resumed = Clock::now();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::printf("loss noticed after %lld ms; frames again %lld ms after the camera was back\n",
              static_cast<long long>(duration_cast<milliseconds>(noticed - stopped).count()),
              static_cast<long long>(duration_cast<milliseconds>(resumed - back).count()));
  EXPECT_EQ(SdkState("connected"), 1);
  EXPECT_EQ(SdkState("reconnections"), 1);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].img.width, 32);
  EXPECT_EQ(images[0].img.height, 24);
  EXPECT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
}

// Faults caught: state shared between two cameras of one process (one stream's frames given to the
// other handle, one camera's settings on the other), a second camera that stops the first one.
TEST_F(GenicamSdk, TwoCamerasStreamAtOnceEachWithItsOwnFrames) {
  if (!g_privateNetwork) GTEST_SKIP() << "a second camera needs a second address: no network of our own";
  Pattern secondPattern;
  secondPattern.offset = 100;
  const std::string secondSerial = kSerial + "B";
  ArvGvFakeCamera* second = arv_gv_fake_camera_new(qmtest::kSecondInterface, secondSerial.c_str());
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(arv_gv_fake_camera_is_running(second));
  ArvFakeCamera* fc = arv_gv_fake_camera_get_fake_camera(second);
  arv_fake_camera_set_fill_pattern(fc, &FillPattern, &secondPattern);
  arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_WIDTH, kWidth);
  arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_HEIGHT, kHeight);
  {
    FGInstance* first = Open();
    ASSERT_NE(first, nullptr);
    FGInstance* other = Open("Gray", 8, "Aravis-Fake-" + secondSerial + "@ETH127000000003");
    ASSERT_NE(other, nullptr);
    Callbacks a, b;
    ASSERT_EQ(host::SetFramegrabberCallback(first, "transfer_end", &CountCallback, &a), H_MSG_OK);
    ASSERT_EQ(host::SetFramegrabberCallback(other, "transfer_end", &CountCallback, &b), H_MSG_OK);
    // Both stream at once: each count grows while the other does.
    const int a0 = a.calls.load(), b0 = b.calls.load();
    EXPECT_TRUE(
        WaitFor([&] { return a.calls.load() > a0 + 20 && b.calls.load() > b0 + 20; }, std::chrono::seconds(20)));
    for (int i = 0; i < 5; ++i) {
      for (auto [fg, offset] : {std::pair<FGInstance*, uint32_t>{first, 0}, {other, 100}}) {
        std::vector<host::Image> images;
        ASSERT_EQ(Grab(fg, kCallback, images), H_MSG_OK);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x)
            wrong += images[0].img.pixel.b[y * kWidth + x] != std::min<uint32_t>(Level(x, y, offset) & 0xFF, 254);
        }
        EXPECT_EQ(wrong, 0) << "frame " << i << " of the camera with offset " << offset;
      }
    }
    ASSERT_EQ(host::SetFramegrabberCallback(first, "transfer_end", nullptr, nullptr), H_MSG_OK);
    ASSERT_EQ(host::SetFramegrabberCallback(other, "transfer_end", nullptr, nullptr), H_MSG_OK);
    EXPECT_EQ(host::CloseFramegrabber(other), H_MSG_OK);
    EXPECT_EQ(host::CloseFramegrabber(first), H_MSG_OK);
  }
  g_object_unref(second);
}

}  // namespace

int main(int argc, char** argv) {
  // A network of our own, unless asked to share the machine's.
  const char* shared = std::getenv("QM_GENICAM_SHARED_NETWORK");
  std::string why = "QM_GENICAM_SHARED_NETWORK is set";
  g_privateNetwork = (shared == nullptr || *shared == '\0') && qmtest::EnterPrivateNetwork(&why);
  if (!g_privateNetwork) std::fprintf(stderr, "GenICam tests on the machine's network (%s)\n", why.c_str());
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ForeignCamera);  // owned by GoogleTest
  return RUN_ALL_TESTS();
}
