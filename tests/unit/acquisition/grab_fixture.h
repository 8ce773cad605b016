// Test fixture for grabs: cameras opened through the module's open routine against the simulated
// SDK, grabs into host images, and what the simulator and the host recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_app.h"
#include "module/acquisition/acquisition.h"
#include "tests/support/open_fixture.h"

namespace qmtest {

enum SimCamera { kGrey8 = 0, kGrey12 = 1, kColour = 2, kQuiet = 3, kFast = 4 };

// Images of one grab; frees what the host created when it goes.
struct GrabbedImages {
  Himage img[3]{};
  int32_t count = -1;
  GrabbedImages() = default;
  GrabbedImages(const GrabbedImages&) = delete;
  GrabbedImages& operator=(const GrabbedImages&) = delete;
  ~GrabbedImages() { Free(); }
  void Free() {
    for (Himage& i : img) {
      host::Image owned{i};
      if (owned.img.host_data != nullptr) host::FreeImage(owned);
      i = Himage{};
    }
  }
  std::vector<uint8_t> Bytes(int k) const {
    const size_t sample = img[k].kind == UINT2_IMAGE ? 2 : 1;
    const size_t n = static_cast<size_t>(img[k].width) * img[k].height * sample;
    return std::vector<uint8_t>(img[k].pixel.b, img[k].pixel.b + n);
  }
};

class GrabFixture : public OpenFixture {
 public:
  void SetUp() override {
    OpenFixture::SetUp();
    Configure(CameraConfig("five_small_grab_cameras.conf"));
  }

  HostInstance* OpenCamera(const char* device, const char* colourSpace = "Gray", int bits = 8) {
    HostInstance* inst = NewInstance(device);
    SetColorSpace(inst, colourSpace);
    inst->rec.bits_per_channel = bits;
    EXPECT_EQ(Open(inst), H_MSG_OK) << device;
    return inst;
  }

  static Herror Grab(HostInstance* inst, GrabbedImages& out) {
    out.Free();
    return FGGrab(nullptr, &inst->rec, out.img, &out.count);
  }

  static void SetTriggerMode(int camera, int mode) { ASSERT_EQ(QmSimSetState(camera, "trigger_mode", mode), 0); }
  static int64_t TriggerMode(int camera) {
    int64_t v = -1;
    EXPECT_EQ(QmSimGetState(camera, "trigger_mode", &v), 0);
    return v;
  }

  // Lines of the simulator's call log that start with the given text.
  static std::vector<std::string> LogLines(const std::string& prefix) { return CallLogLines(prefix); }

  // What the SDK's processing delivers for a frame, as the host image must hold it: rows reversed,
  // for 8-bit grey with 255 written as 254; colour as the three planes red, green, blue.
  static std::vector<std::vector<uint8_t>> ExpectedImages(int camera, uint32_t frameId, uint32_t format) {
    int w = 0, h = 0;
    std::vector<uint8_t> raw(size_t{64} * 1024);
    const int64_t n = QmSimRenderFrame(camera, frameId, format, raw.data(), static_cast<int64_t>(raw.size()), &w, &h);
    EXPECT_GT(n, 0);
    raw.resize(static_cast<size_t>(n > 0 ? n : 0));
    std::vector<std::vector<uint8_t>> planes;
    if (format == CAMERA_MEDIA_TYPE_BGR8) {
      planes.assign(3, std::vector<uint8_t>(static_cast<size_t>(w) * h));
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
          const uint8_t* s = &raw[3 * (static_cast<size_t>(r) * w + c)];
          const size_t d = static_cast<size_t>(h - 1 - r) * w + c;
          planes[0][d] = s[2], planes[1][d] = s[1], planes[2][d] = s[0];
        }
      }
      return planes;
    }
    const size_t row = raw.size() / static_cast<size_t>(h);
    std::vector<uint8_t> out(raw.size());
    for (int r = 0; r < h; ++r) std::memcpy(&out[(h - 1 - r) * row], &raw[r * row], row);
    if (format == CAMERA_MEDIA_TYPE_MONO8) {
      for (uint8_t& v : out) v = v == 255 ? 254 : v;
    }
    planes.push_back(out);
    return planes;
  }

  // Waits (bounded) until the condition holds.
  template <typename Cond>
  static bool WaitFor(Cond cond, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Aligned blocks the board's frame buffers hold (one per open camera here).
  static int64_t BoardBlocks() { return static_cast<int64_t>(QmSimOpenCameras()); }
};

}  // namespace qmtest
