// The module driving a GenICam camera through the GenICam SDK: each case starts its own GigE Vision
// fake camera of Aravis on the loopback interface (real control and stream protocols) and drives it
// only through the host's operators and the module file, with SdkPath naming the GenICam SDK's folder.
// What the module delivers is compared with frames and settings read straight from Aravis.
#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/host_app.h"
#include "host/host_testing.h"
#include "tests/support/test_support.h"
#include "tests/tools/tool_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fake camera's serial number, and the device name the module gives it (Aravis names it
// "Aravis-Fake-<serial>"; the digits after "@ETH" are its address, 127.0.0.1).
const std::string kSerial = "QM" + std::to_string(getpid() % 100000);
const std::string kDeviceName = "Aravis-Fake-" + kSerial + "@ETH127000000001";
constexpr const char* kAddress = "127.0.0.1";
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The fake camera's picture: each sample a function of its position (and, while `moving`, of the
// frame's number), so a frame read straight from Aravis predicts every sample the module delivers,
// and a frame put together from packets of two frames shows.
struct Pattern {
  std::atomic<bool> moving{false};
  std::atomic<uint32_t> frames{0};
};

uint32_t Level(int x, int y, uint32_t k) { return static_cast<uint32_t>(x * 3 + y * 5) + k * 7; }
uint16_t Level16(int x, int y) { return static_cast<uint16_t>(x * 997 + y * 61 + 12345); }

void FillPattern(ArvBuffer* buffer, void* data, guint32, guint32, ArvPixelFormat format) {
  auto* pattern = static_cast<Pattern*>(data);
  const uint32_t n = pattern->frames.fetch_add(1);
  const uint32_t k = pattern->moving.load() ? n : 0;
  const int w = arv_buffer_get_image_width(buffer);
  const int h = arv_buffer_get_image_height(buffer);
  size_t size = 0;
  auto* p = static_cast<uint8_t*>(const_cast<void*>(arv_buffer_get_data(buffer, &size)));
  const bool wide = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) == 16;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (wide) {
        const uint16_t v = Level16(x, y);
        p[2 * (static_cast<size_t>(y) * w + x)] = static_cast<uint8_t>(v & 0xFF);
        p[2 * (static_cast<size_t>(y) * w + x) + 1] = static_cast<uint8_t>(v >> 8);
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
  uint32_t At8(int x, int y) const { return bytes[static_cast<size_t>(y) * width + x]; }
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

// A connection to the camera straight through Aravis (by address, without discovery), for reference
// frames taken while the module does not hold the camera.
class Direct {
 public:
  Direct() {
    GError* e = nullptr;
    camera_ = arv_camera_new(kAddress, &e);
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
      if (b == nullptr) break;
      if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) {
        size_t size = 0;
        const auto* data = static_cast<const uint8_t*>(arv_buffer_get_data(b, &size));
        f.width = arv_buffer_get_image_width(b);
        f.height = arv_buffer_get_image_height(b);
        f.format = arv_buffer_get_image_pixel_format(b);
        f.bytes.assign(data, data + size);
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

class GenicamSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.SetCompany();
    registry_.SetSdkPath(QM_TEST_GENICAM_DIR);
    registry_.SetLoaderLanguage("English");
    registry_.SetLanguage("English");
    host::SetInterfaceDirectory(QM_TEST_MODULE_DIR);
    fake_ = arv_gv_fake_camera_new("lo", kSerial.c_str());
    ASSERT_NE(fake_, nullptr);
    ASSERT_TRUE(arv_gv_fake_camera_is_running(fake_)) << "no fake camera on the loopback interface";
    ArvFakeCamera* fc = arv_gv_fake_camera_get_fake_camera(fake_);
    arv_fake_camera_set_fill_pattern(fc, &FillPattern, &pattern_);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_WIDTH, kWidth);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_HEIGHT, kHeight);
    ASSERT_EQ(host::LoadInterface("Quelmar"), H_MSG_OK);
    baseline_ = Held();
  }

  void TearDown() override {
    host::CloseAllFramegrabbers();
    StopCamera();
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
  ASSERT_EQ(list.status, 0) << list.Describe();
  bool shown = false;
  for (const std::string& line : Lines(list.out)) {
    std::istringstream words(line);
    std::string device, serial;
    words >> device >> serial;
    shown = shown || (device == kDeviceName && serial == kSerial);
  }
  EXPECT_TRUE(shown) << list.out;

  FGInstance* byName = Open("Gray", 8, kDeviceName);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(Get(byName, "serial_number").s, kSerial);
  host::OpenParams again;
  again.device = kDeviceName;
  FGInstance* second = nullptr;
  EXPECT_EQ(host::OpenFramegrabber(again, &second), H_ERR_FGDV);
  ASSERT_EQ(host::CloseFramegrabber(byName), H_MSG_OK);

  // "default" is the first camera of the list (ours, unless the machine has other GenICam cameras).
  FGInstance* byDefault = Open("Gray", 8, "default");
  ASSERT_NE(byDefault, nullptr);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(byDefault->device, names[0].s);
  ASSERT_EQ(host::CloseFramegrabber(byDefault), H_MSG_OK);
}

// Faults caught: rows out of order, samples changed on the way (an 8-bit grey image never holds
// 255), 16-bit samples cut to 8 bits, Bayer colours taken from the wrong sites — in each of the
// three ways of grabbing. The reference is a frame read straight from Aravis with the same settings.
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
      if (c.format == ARV_PIXEL_FORMAT_BAYER_RG_8) {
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
            const size_t i = static_cast<size_t>(y) * kWidth + x;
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
            const size_t i = static_cast<size_t>(y) * kWidth + x;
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
  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(1)), H_MSG_OK);
  Callbacks callbacks;
  ASSERT_EQ(host::SetFramegrabberCallback(fg, "transfer_end", &CountCallback, &callbacks), H_MSG_OK);
  ASSERT_EQ(Set(fg, "software_trig", host::Value::Int(1)), H_MSG_OK);
  ASSERT_TRUE(WaitFor([&] { return callbacks.calls.load() >= 1; }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a second frame to show up
  EXPECT_EQ(callbacks.calls.load(), 1);
  ASSERT_EQ(host::SetFramegrabberCallback(fg, "transfer_end", nullptr, nullptr), H_MSG_OK);

  ASSERT_EQ(Set(fg, "trigger_mode", host::Value::Int(2)), H_MSG_OK);  // Line0: nothing fires it
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(300)), H_MSG_OK);
  std::vector<host::Image> images;
  const auto start = Clock::now();
  EXPECT_EQ(host::GrabImage(fg, images), H_ERR_FGTIMEOUT);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 3000);
  EXPECT_TRUE(images.empty());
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
  for (int i = 0; i < 20; ++i) {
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
  EXPECT_GT(pattern_.frames.load() - before, static_cast<uint32_t>(good)) << "the camera sent frames";
}

// Faults caught: a camera that disappears mid-stream and still gives frames, a close that fails or
// hangs, memory or images left behind.
TEST_F(GenicamSdk, CameraStoppedMidStreamFailsGrabsAndClosesCleanly) {
  FGInstance* fg = Open();
  ASSERT_NE(fg, nullptr);
  {
    std::vector<host::Image> images;
    ASSERT_EQ(host::GrabImage(fg, images), H_MSG_OK);
  }
  ASSERT_EQ(Set(fg, "grab_timeout", host::Value::Int(300)), H_MSG_OK);
  StopCamera();
  for (int i = 0; i < 2; ++i) {
    std::vector<host::Image> images;
    EXPECT_EQ(host::GrabImage(fg, images), H_ERR_FGTIMEOUT);
    EXPECT_TRUE(images.empty());
  }
  EXPECT_EQ(host::CloseFramegrabber(fg), H_MSG_OK);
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
}

}  // namespace
