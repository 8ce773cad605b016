// One simulated camera: the device side of the shared SDK core. Its sensor renders the test pattern
// (or replayed images) on a schedule of its own thread: continuous frames, software and hardware
// triggers, exposure, gain and region from the settings the core holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cameras/core/camsdk.h"
#include "cameras/simulator/sim_config.h"
#include "cameras/simulator/sim_frame.h"
#include "cameras/simulator/sim_lock.h"

namespace qmsim {

struct SimBufferPool;  // raw buffers of frames given back, reused by the next ones

class SimCamera : public camsdk::Device {
 public:
  using Clock = std::chrono::steady_clock;

  SimCamera(int index, CameraSpec spec);
  ~SimCamera() override;
  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  // The core camera this device belongs to (set once, before any other call).
  void Attach(camsdk::Camera* core) { core_ = core; }
  // The settings a camera has when the simulator starts (they persist while it lives).
  camsdk::Settings DefaultSettings() const;

  int index() const { return index_; }
  const CameraSpec& spec() const { return spec_; }

  // camsdk::Device
  void FillDeviceInfo(CameraDeviceInfo* info) override;
  void FillCapability(CameraCapability* cap) override;
  const camsdk::Limits& limits() const override { return limits_; }
  bool Lost() override { return disconnected_.load(); }
  int Open(camsdk::Camera* core) override;
  void Close() override;
  int Start() override;
  int Stop() override;
  int SoftTrigger() override;
  uint32_t RawMediaType() override;
  int Write(camsdk::Setting id, int index, int64_t* value) override;
  int Read(camsdk::Setting id, int index, int64_t* value) override;
  int WriteExposure(double* us) override;
  int ReadExposure(double* us) override;
  int WriteResolution(const CameraResolution& requested, CameraResolution* applied) override;
  void Changed() override;
  void AfterProcess(CameraFrameHead* head) override;

  // Test control.
  int FireTrigger();
  void SetDisconnected(bool lost);
  struct HeadOverride {
    uint32_t mask = 0;  // 1 media type, 2 byte count, 4 width, 8 height
    uint32_t mediaType = 0;
    uint32_t bytes = 0;
    int32_t width = 0;
    int32_t height = 0;
  };
  // Hostile geometry: fields of the heads of delivered frames (stage 0) or of the head that
  // CameraImageProcess writes back (stage 1) replaced, and the maximum size the capability reports.
  void SetHeadOverride(int stage, const HeadOverride& o);
  HeadOverride HeadOverrideOf(int stage);
  void SetReportedSensorSize(uint32_t mask, int32_t width, int32_t height);
  // Renders what CameraImageProcess delivers for a frame number with the camera's current settings.
  int64_t RenderFrame(uint32_t frameId, uint32_t format, uint8_t* out, int64_t size, int* width, int* height);

  // State keys of the sensor (the core answers the settings' keys and asks these for the rest).
  bool GetState(const std::string& key, int64_t* value) override;
  bool GetStateReal(const std::string& key, double* value);
  bool GetStateText(const std::string& key, std::string* value) override;

  SensorInfo Sensor() const;
  CaptureInfo Snapshot(const camsdk::Settings& s, uint32_t frameId) const;

 private:
  void Run();
  // Takes a frame and hands it to the core, with the lock released meanwhile.
  void CaptureLocked(std::unique_lock<std::mutex>& lk, Clock::time_point now);
  void ScheduleTriggerLocked(Clock::time_point now);
  Clock::duration FramePeriodLocked() const;

  const int index_;
  const CameraSpec spec_;
  camsdk::Limits limits_;
  std::vector<CameraMediaType> mediaTable_;  // what the capability points to
  camsdk::Camera* core_ = nullptr;
  std::atomic<bool> disconnected_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  camsdk::Settings s_;  // the core's settings as of the last change
  bool stop_ = false;
  bool playing_ = false;
  std::thread thread_;
  Clock::time_point openTime_;
  Clock::time_point nextContinuous_;
  Clock::time_point nextHardware_;
  std::deque<Clock::time_point> due_;  // triggered frames not yet taken
  uint32_t nextFrameId_ = 0;
  int64_t triggers_ = 0;
  HeadOverride headOverride_[2];
  std::atomic<uint32_t> sensorMask_{0};  // 1 width, 2 height reported from below
  std::atomic<int32_t> reportedWidth_{0};
  std::atomic<int32_t> reportedHeight_{0};

  std::shared_ptr<SimBufferPool> pool_;
  // Held from Open to Close: other programs are refused the camera meanwhile.
  std::unique_ptr<CameraClaim> claim_;
};

}  // namespace qmsim
