// One simulated camera: its settings, its acquisition engine (own thread) and its processing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/camera_sdk.h"
#include "simcam/sim_frame.h"
#include "simcam/sim_isp.h"
#include "simcam/sim_config.h"

namespace qmsim {

constexpr int kMaxIoLines = 8;

// Integer settings: state key and member. Kept as 64-bit values so that a test can make the camera
// report any value through the state interface.
#define QM_SIM_INT_SETTINGS(X)                                                                   \
  X("trigger_mode", triggerMode) X("trigger_count", triggerCount)                                \
  X("trigger_delay_us", triggerDelayUs) X("trigger_interval_us", triggerIntervalUs)              \
  X("trigger_jitter_us", triggerJitterUs) X("trigger_signal_type", triggerSignalType)            \
  X("trigger_shutter_type", triggerShutterType) X("strobe_mode", strobeMode)                     \
  X("strobe_delay_us", strobeDelayUs) X("strobe_pulse_us", strobePulseUs)                        \
  X("strobe_polarity", strobePolarity) X("analog_gain", analogGain) X("gain_r", gainR)           \
  X("gain_g", gainG) X("gain_b", gainB) X("gamma", gamma) X("contrast", contrast)                \
  X("saturation", saturation) X("sharpness", sharpness) X("noise_filter", noiseFilter)           \
  X("denoise3d_enable", denoise3dEnable) X("denoise3d_count", denoise3dCount)                    \
  X("ae_state", aeState) X("ae_target", aeTarget) X("anti_flick", antiFlick)                     \
  X("light_frequency", lightFrequency) X("frame_speed", frameSpeed)                              \
  X("clr_temp_mode", clrTempMode) X("clr_temp_preset", clrTempPreset) X("mirror_h", mirrorH)     \
  X("mirror_v", mirrorV) X("rotate", rotate) X("monochrome", monochrome) X("inverse", inverse)   \
  X("out_format", outFormat) X("settings_page_created", settingsPageCreated)                     \
  X("settings_page_shown", settingsPageShown)

struct Settings {
#define QM_SIM_DECLARE_SETTING(key, member) int64_t member = 0;
  QM_SIM_INT_SETTINGS(QM_SIM_DECLARE_SETTING)
#undef QM_SIM_DECLARE_SETTING
  double exposureUs = 10000.0;
  int64_t ioOut[kMaxIoLines] = {};
  int64_t ioIn[kMaxIoLines] = {};
  int64_t ioInMode[kMaxIoLines] = {};
  int64_t ioOutMode[kMaxIoLines] = {};
  int64_t pwmCycle[kMaxIoLines] = {};
  int64_t pwmDuty[kMaxIoLines] = {};
  CameraResolution resolution{};
  std::string settingsTitle;
};

class Camera {
 public:
  using Clock = std::chrono::steady_clock;

  Camera(int index, CameraSpec spec);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  int index() const { return index_; }
  const CameraSpec& spec() const { return spec_; }
  void FillDeviceInfo(CameraDeviceInfo* info) const;
  void FillCapability(CameraCapability* cap) const;

  // Settings access: hold mutex() while reading or changing settings(), then call Changed().
  std::mutex& mutex() { return mu_; }
  Settings& settings() { return s_; }
  void Changed() { cv_.notify_all(); }

  // Lifecycle; Open starts the camera's thread, Close stops and joins it (refused on that thread).
  int Open(int handle);
  int Close();
  bool IsOpen();
  int Handle();
  bool Disconnected();
  void SetDisconnected(bool lost);

  // Acquisition.
  int Play();
  int Pause();
  int ClearBuffer();
  int SoftTrigger();
  int FireTrigger();
  int SetTriggerMode(int mode);
  int GetImageBuffer(CameraFrameHead* head, uint8_t** buffer, uint32_t waitMs);
  int ReleaseImageBuffer(uint8_t* buffer);
  int SetCallback(CAMERA_SNAP_PROC callback, void* context, CAMERA_SNAP_PROC* old);
  int64_t LastFrameId();

  // Processing: raw frame described by head into out; the head then describes the output.
  int ImageProcess(const uint8_t* in, uint8_t* out, CameraFrameHead* head);
  int64_t RenderFrame(uint32_t frameId, uint32_t format, uint8_t* out, int64_t size, int* width, int* height);

  // Resolution record as the camera applies it (clamped, output size computed).
  int SetResolution(const CameraResolution& requested);

  // Hostile geometry for tests: fields of the heads of delivered frames (stage 0) or of the head that
  // ImageProcess writes back (stage 1) replaced, and the maximum size the capability reports.
  struct HeadOverride {
    uint32_t mask = 0;  // 1 media type, 2 byte count, 4 width, 8 height
    uint32_t mediaType = 0;
    uint32_t bytes = 0;
    int32_t width = 0;
    int32_t height = 0;
  };
  void SetHeadOverride(int stage, const HeadOverride& o);
  void SetReportedSensorSize(uint32_t mask, int32_t width, int32_t height);

  // State keys.
  bool GetState(const std::string& key, int64_t* value);
  bool SetState(const std::string& key, int64_t value);
  bool GetStateReal(const std::string& key, double* value);
  bool SetStateReal(const std::string& key, double value);
  bool GetStateText(const std::string& key, std::string* value);

 private:
  struct QueuedFrame {
    CaptureInfo capture;
    CameraFrameHead head;
  };

  void Run();
  void CaptureLocked(std::unique_lock<std::mutex>& lk, Clock::time_point now);
  void ScheduleTriggerLocked(Clock::time_point now);
  CaptureInfo SnapshotLocked(uint32_t frameId) const;
  CameraFrameHead HeadLocked(const CaptureInfo& c, Clock::time_point now) const;
  IspSettings IspLocked() const;
  SensorInfo Sensor() const;
  Clock::duration FramePeriodLocked() const;
  void WaitCallbackIdle(std::unique_lock<std::mutex>& lk);
  bool OnCameraThread() const { return std::this_thread::get_id() == threadId_; }
  void ResetSettings();

  const int index_;
  const CameraSpec spec_;
  std::vector<CameraMediaType> mediaTable_;  // what the capability points to

  std::mutex mu_;
  std::condition_variable cv_;
  Settings s_;

  bool open_ = false;
  int handle_ = 0;
  bool stop_ = false;
  bool playing_ = false;
  bool disconnected_ = false;
  std::thread thread_;
  std::thread::id threadId_;
  Clock::time_point openTime_;
  Clock::time_point nextContinuous_;
  Clock::time_point nextHardware_;
  std::deque<Clock::time_point> due_;  // triggered frames not yet taken
  std::deque<QueuedFrame> queue_;
  uint32_t nextFrameId_ = 0;
  int64_t lastFrameId_ = -1;
  int64_t captured_ = 0;
  int64_t dropped_ = 0;
  int64_t delivered_ = 0;
  int64_t triggers_ = 0;

  CAMERA_SNAP_PROC callback_ = nullptr;
  void* callbackContext_ = nullptr;
  bool callbackBusy_ = false;
  uint64_t callbacksStarted_ = 0;
  std::vector<uint8_t> callbackRaw_;  // sized under mu_ (ImageProcess checks heads against it), filled by the camera thread
  HeadOverride headOverride_[2];
  std::atomic<uint32_t> sensorMask_{0};  // 1 width, 2 height reported from below
  std::atomic<int32_t> reportedWidth_{0};
  std::atomic<int32_t> reportedHeight_{0};

  std::map<uint8_t*, std::unique_ptr<std::vector<uint8_t>>> lent_;  // raw buffers held by the caller
  std::vector<std::unique_ptr<std::vector<uint8_t>>> pool_;
};

}  // namespace qmsim
