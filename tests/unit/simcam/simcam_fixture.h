// Shared fixture of the simulated SDK tests: a clean simulator per test and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cameras/simulator/camera_api.h"
#include "tests/support/sim_call_log.h"
#include "tests/support/test_data.h"

namespace qmtest {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QmSimReset(), 0); }
  void TearDown() override {
    for (int h : handles_) CameraUnInit(h);
    EXPECT_EQ(QmSimOpenCameras(), 0);
    QmSimReset();
  }

  // Configures the cameras from a text; fails the test with the parser's reason.
  void Configure(const std::string& text) {
    char error[256] = {};
    ASSERT_EQ(QmSimConfigure(text.c_str(), error, sizeof error), 0) << error;
  }

  std::vector<CameraDeviceInfo> Enumerate() {
    std::vector<CameraDeviceInfo> list(256);
    int n = 256;
    if (CameraEnumerateDevice(list.data(), &n) != 0) n = 0;
    list.resize(static_cast<size_t>(n));
    return list;
  }

  // Opens enumerated camera `index`; the handle is closed after the test.
  int Open(int index) {
    std::vector<CameraDeviceInfo> list = Enumerate();
    EXPECT_LT(index, static_cast<int>(list.size()));
    if (index >= static_cast<int>(list.size())) return 0;
    int h = 0;
    EXPECT_EQ(CameraInit(&list[static_cast<size_t>(index)], -1, -1, &h), 0);
    if (h != 0) handles_.push_back(h);
    return h;
  }

  void Close(int h) {
    EXPECT_EQ(CameraUnInit(h), 0);
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i] == h) handles_.erase(handles_.begin() + static_cast<long>(i));
    }
  }

  static std::string Log() { return qmtest::CallLogText(); }

  std::vector<int> handles_;
};

}  // namespace qmtest

namespace qmtest {

// The rows of a buffer in reverse order: turns the processed output (bottom row of the picture
// first) into the picture as a viewer sees it, top row first.
inline std::vector<uint8_t> ReverseRows(const std::vector<uint8_t>& rows, int height) {
  if (height <= 0 || rows.size() % static_cast<size_t>(height) != 0) {
    ADD_FAILURE() << rows.size() << " bytes are not " << height << " rows";
    return {};
  }
  const size_t rowBytes = rows.size() / static_cast<size_t>(height);
  std::vector<uint8_t> out(rows.size());
  for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
    std::copy_n(rows.begin() + static_cast<long>(r * rowBytes), rowBytes,
                out.begin() + static_cast<long>((static_cast<size_t>(height) - 1 - r) * rowBytes));
  }
  return out;
}

// One processed frame as the application sees it.
struct Processed {
  CameraFrameHead raw{};           // head as fetched
  CameraFrameHead head{};          // head after processing
  std::vector<uint8_t> rawPixels;  // the raw buffer, sensor order (top row first)
  std::vector<uint8_t> pixels;     // the processed output as delivered (bottom row first)
  std::vector<uint8_t> picture;    // the processed output upright (top row first)
};

// Triggers one frame (software trigger mode) and processes it in the camera's current format.
inline bool GrabOne(int h, Processed* p, uint32_t waitMs = 3000) {
  int mode = -1;
  CameraGetTriggerMode(h, &mode);
  if (mode != 1 && CameraSetTriggerMode(h, 1) != 0) return false;
  CameraPlay(h);
  CameraSoftTrigger(h);
  uint8_t* raw = nullptr;
  if (CameraGetImageBuffer(h, &p->raw, &raw, waitMs) != 0) return false;
  p->head = p->raw;
  p->rawPixels.assign(raw, raw + p->raw.uBytes);
  p->pixels.assign(static_cast<size_t>(p->raw.iWidth) * p->raw.iHeight * 3 + 64, 0xCD);
  const int rc = CameraImageProcess(h, raw, p->pixels.data(), &p->head);
  CameraReleaseImageBuffer(h, raw);
  if (rc != 0) return false;
  p->pixels.resize(p->head.uBytes);
  p->picture = ReverseRows(p->pixels, p->head.iHeight);
  return true;
}

// What QmSimRenderFrame gives for a frame of a camera in a format.
inline std::vector<uint8_t> Render(int camera, uint32_t frameId, uint32_t format, int* w, int* h) {
  const int64_t n = QmSimRenderFrame(camera, frameId, format, nullptr, 0, w, h);
  std::vector<uint8_t> out(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) {
    EXPECT_EQ(QmSimRenderFrame(camera, frameId, format, out.data(), n, w, h), n);
  }
  return out;
}

// The same frame upright, as a viewer sees it (top row first).
inline std::vector<uint8_t> RenderPicture(int camera, uint32_t frameId, uint32_t format, int* w, int* h) {
  const std::vector<uint8_t> delivered = Render(camera, frameId, format, w, h);
  return ReverseRows(delivered, *h);
}

}  // namespace qmtest
