// A device side of the SDK core small enough to reason about pixel by pixel: monochrome 8-bit
// cameras of a few pixels whose frames the test pushes itself (Push), with the bytes it chooses.
// Each test program that links the core's exports defines camsdk::TheBackend() as TinyBackend.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "cameras/core/camsdk.h"

namespace tiny {

constexpr uint32_t kMono8 = 0x1080001;
constexpr int kWidth = 4;
constexpr int kHeight = 3;
constexpr int kCameras = 2;

// A raw frame of the given bytes; it counts itself back to its device when destroyed.
class TinyFrame : public camsdk::Frame {
 public:
  TinyFrame(std::vector<uint8_t> bytes, std::atomic<int>* returned) : bytes_(std::move(bytes)), returned_(returned) {}
  ~TinyFrame() override { returned_->fetch_add(1); }
  TinyFrame(const TinyFrame&) = delete;
  TinyFrame& operator=(const TinyFrame&) = delete;
  uint8_t* Data() override { return bytes_.data(); }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  std::atomic<int>* returned_;
};

class TinyDevice : public camsdk::Device {
 public:
  explicit TinyDevice(int index) : index_(index) {
    limits_.sensorWidth = kWidth;
    limits_.sensorHeight = kHeight;
    limits_.mono = true;
    limits_.queueDepth = 2;
  }

  void FillDeviceInfo(CameraDeviceInfo* info) override {
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->acFriendlyName, sizeof info->acFriendlyName, "tiny-%d", index_);
    std::snprintf(info->acProductName, sizeof info->acProductName, "Tiny");
    std::snprintf(info->acSn, sizeof info->acSn, "T%04d", index_);
    info->uInstance = static_cast<uint32_t>(index_);
  }
  void FillCapability(CameraCapability* cap) override { std::memset(cap, 0, sizeof *cap); }
  const camsdk::Limits& limits() const override { return limits_; }
  bool Lost() override { return false; }

  int Open(camsdk::Camera* core) override {
    core_.store(core);
    return CAMERA_STATUS_SUCCESS;
  }
  void Close() override { core_.store(nullptr); }
  int Start() override { return CAMERA_STATUS_SUCCESS; }
  int Stop() override { return CAMERA_STATUS_SUCCESS; }
  int SoftTrigger() override { return CAMERA_STATUS_SUCCESS; }
  uint32_t RawMediaType() override { return kMono8; }
  int Write(camsdk::Setting, int, int64_t*) override { return CAMERA_STATUS_SUCCESS; }
  int Read(camsdk::Setting, int, int64_t*) override { return camsdk::kUseStored; }
  int WriteExposure(double*) override { return CAMERA_STATUS_SUCCESS; }
  int ReadExposure(double*) override { return camsdk::kUseStored; }
  int WriteResolution(const CameraResolution& requested, CameraResolution* applied) override {
    *applied = requested;
    return CAMERA_STATUS_SUCCESS;
  }
  void Flush() override { flushes.fetch_add(1); }

  // Delivers a frame of the camera's size: pixel i is first + i, unless bytes are given (the head
  // then still claims the camera's size).
  void Push(uint32_t frameId, uint8_t first = 0, std::vector<uint8_t> bytes = {}) {
    if (bytes.empty()) {
      bytes.resize(static_cast<size_t>(kWidth) * kHeight);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i);
    }
    auto frame = std::make_unique<TinyFrame>(std::move(bytes), &framesReturned);
    frame->head.uiMediaType = kMono8;
    frame->head.uBytes = static_cast<uint32_t>(kWidth * kHeight);
    frame->head.iWidth = kWidth;
    frame->head.iHeight = kHeight;
    frame->head.uiFrameId = frameId;
    camsdk::Camera* core = core_.load();
    if (core != nullptr) core->Deliver(std::move(frame));
  }

  camsdk::Limits& mutableLimits() { return limits_; }

  std::atomic<int> flushes{0};
  std::atomic<int> framesReturned{0};

 private:
  const int index_;
  camsdk::Limits limits_;
  std::atomic<camsdk::Camera*> core_{nullptr};
};

class TinyBackend : public camsdk::Backend {
 public:
  TinyBackend() {
    for (int i = 0; i < kCameras; ++i) {
      auto device = std::make_unique<TinyDevice>(i);
      devices_.push_back(device.get());
      cameras_.push_back(std::make_shared<camsdk::Camera>(std::move(device)));
      // Processing that leaves the samples as they are.
      camsdk::Settings defaults;
      defaults.gamma = defaults.contrast = defaults.saturation = 100;
      defaults.gainR = defaults.gainG = defaults.gainB = 100;
      cameras_.back()->ResetSettings(defaults);
    }
  }
  std::vector<std::shared_ptr<camsdk::Camera>> Enumerate(int capacity) override {
    std::vector<std::shared_ptr<camsdk::Camera>> found;
    for (const auto& c : cameras_) {
      if (static_cast<int>(found.size()) < capacity) found.push_back(c);
    }
    return found;
  }
  std::shared_ptr<camsdk::Camera> Find(const CameraDeviceInfo& info) override {
    return info.uInstance < cameras_.size() ? cameras_[info.uInstance] : nullptr;
  }

  TinyDevice& device(int i) { return *devices_[static_cast<size_t>(i)]; }
  camsdk::Camera& camera(int i) { return *cameras_[static_cast<size_t>(i)]; }

 private:
  std::vector<TinyDevice*> devices_;
  std::vector<std::shared_ptr<camsdk::Camera>> cameras_;
};

inline TinyBackend& Backend() { return static_cast<TinyBackend&>(camsdk::TheBackend()); }

}  // namespace tiny
