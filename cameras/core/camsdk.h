// The shared core of the camera SDKs: what a device side (the simulator's sensor, a GenICam camera)
// implements and what the core offers it. The core holds the handle table, the settings store, the
// frame-buffer queue and its release rules, the callback thread, the processing of CameraImageProcess
// and the exported Camera... operations; a device side provides cameras and their frames.
//
// Threads and locks: the core never holds its own locks while it calls a Device; a Device calls
// Camera::Deliver without its own locks held (it may wait for the callback, which may call the
// device), Camera::Wake from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cameras/core/isp.h"
#include "cameras/core/settings.h"
#include "module/sdk/camera_sdk.h"
#include "module/thread_safety.h"

namespace camsdk {

// Results a Device gives besides the SDK's statuses.
enum : int {
  kUseStored = 1,       // Read: the core's stored value is the answer
  kAppliedInDevice = 2  // Write of a mirror: the camera mirrors itself, the processing must not
};

// One raw frame between its delivery by a device and its release by the caller (or the end of its
// callback). Destroying it gives its memory back to the device (a pool, a stream's buffer queue).
class Frame {
 public:
  virtual ~Frame() = default;
  // Makes the pixels ready (a simulated sensor renders them here); called once, on the thread that
  // takes the frame, without core locks, before Data() is handed out.
  virtual void Prepare() {}
  virtual uint8_t* Data() = 0;
  virtual int64_t Size() const = 0;  // bytes Data() holds

  CameraFrameHead head{};  // raw media type, byte count, size, frame number, time stamp, exposure, gain
};
using FramePtr = std::unique_ptr<Frame>;

// Fixed facts of a camera that the core's checks use.
struct Limits {
  int sensorWidth = 0;
  int sensorHeight = 0;
  bool mono = true;
  int triggerModes = 3;
  int ioInputs = 0;
  int ioOutputs = 0;
  int queueDepth = 4;         // frames kept for CameraGetImageBuffer, the oldest dropped beyond
  bool binsInDevice = false;  // the camera bins itself: the processing ignores the binning masks
};

class Camera;

// The device side of one camera. Every call but the const ones may block on the camera's link and
// runs on the caller's thread, never under core locks.
class Device {
 public:
  virtual ~Device() = default;

  virtual void FillDeviceInfo(CameraDeviceInfo* info) = 0;
  virtual void FillCapability(CameraCapability* cap) = 0;
  // Fixed while the camera is open; never blocks.
  virtual const Limits& limits() const = 0;
  // Whether the camera can no longer be reached (its calls then fail with CAMERA_STATUS_DEVICE_LOST).
  // Never blocks: the core asks it under its own lock.
  virtual bool Lost() = 0;

  // Connects to the camera; frames go to core.Deliver until Close returns.
  virtual int Open(Camera* core) = 0;
  virtual void Close() = 0;
  // Starts and stops the production of frames (CameraPlay, CameraPause).
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual int SoftTrigger() = 0;
  // Media type of the raw frames the camera delivers now.
  virtual uint32_t RawMediaType() = 0;

  // A setting's value on its way into the camera: the device may adjust it (clamp) and returns a
  // status; 0 (or kAppliedInDevice) lets the core store the value, CAMERA_STATUS_NOT_SUPPORTED
  // means the camera lacks the feature. index: the line of I/O settings, else 0.
  virtual int Write(Setting id, int index, int64_t* value) = 0;
  // A setting's value as the camera reports it, or kUseStored.
  virtual int Read(Setting id, int index, int64_t* value) = 0;
  virtual int WriteExposure(double* us) = 0;
  virtual int ReadExposure(double* us) = 0;  // or kUseStored
  // Applies a resolution record; fills what the camera holds now.
  virtual int WriteResolution(const CameraResolution& requested, CameraResolution* applied) = 0;
  // Drops the frames the camera link holds that the core has not been given yet (CameraClearBuffer).
  virtual void Flush() {}
  // Called after the core stored settings (wakes a simulated sensor).
  virtual void Changed() {}
  // Called with the head CameraImageProcess wrote, before it returns.
  virtual void AfterProcess(CameraFrameHead* head) { (void)head; }
  // State keys of the device side (stream statistics, ...), asked for the keys the core does not
  // hold; false for a key the device does not hold either. Called without core locks.
  virtual bool GetState(const std::string& key, int64_t* value) {
    (void)key;
    (void)value;
    return false;
  }
  virtual bool GetStateText(const std::string& key, std::string* value) {
    (void)key;
    (void)value;
    return false;
  }
};

// The core's side of one camera: settings store, frame queue, lent buffers, callback thread.
class Camera {
 public:
  explicit Camera(std::unique_ptr<Device> device);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  Device& device() { return *device_; }

  // Settings: a copy, or a change under the core's lock (then the device is told).
  Settings SnapshotSettings();
  template <typename F>
  void EditSettings(F&& f) QM_EXCLUDES(mu_) {
    {
      qm::MutexLock lk(mu_);
      f(s_);
    }
    device_->Changed();
  }
  // Back to the defaults the device gives (its own settings persist while the SDK lives).
  void ResetSettings(const Settings& defaults);

  // Lifecycle: Open starts the callback thread and the device; Close stops both (refused on the
  // callback thread, which cannot join itself).
  int Open(int handle);
  int Close();
  bool IsOpen();
  int Handle();

  // Called by the device, from any thread but the callback thread, without the device's own locks: a
  // complete raw frame. Frames go to the callback when one is set (the call then waits while the
  // frame before it waits for the callback), else to the queue (the oldest dropped beyond its depth).
  void Deliver(FramePtr frame);
  // Wakes fetches waiting for a frame (the device was lost).
  void Wake();

  // The SDK operations the core implements for every device.
  int Play();
  int Pause();
  int ClearBuffer();
  int GetImageBuffer(CameraFrameHead* head, uint8_t** buffer, uint32_t waitMs);
  int ReleaseImageBuffer(uint8_t* buffer);
  int SetCallback(CAMERA_SNAP_PROC callback, void* context, CAMERA_SNAP_PROC* old);
  int ImageProcess(const uint8_t* in, uint8_t* out, CameraFrameHead* head);
  int SetSetting(Setting id, int index, int64_t value);
  int GetSetting(Setting id, int index, int64_t* value);
  int SetExposure(double us);
  int GetExposure(double* us);
  int SetResolution(const CameraResolution& requested);
  int GetResolution(CameraResolution* r);
  int SetOutFormat(uint32_t format);
  int SetSettingsPage(const std::string& title);
  int ShowSettingsPage(int show);

  // The processing settings the camera holds now.
  IspSettings Isp();
  int64_t LastFrameId();

  // Core state by key (settings and acquisition counters); false for a key the core does not hold.
  bool GetState(const std::string& key, int64_t* value);
  bool SetState(const std::string& key, int64_t value);
  bool GetStateReal(const std::string& key, double* value);
  bool SetStateReal(const std::string& key, double value);
  bool GetStateText(const std::string& key, std::string* value);

 private:
  bool GetCoreState(const std::string& key, int64_t* value) QM_EXCLUDES(mu_);
  bool GetCoreStateText(const std::string& key, std::string* value) QM_EXCLUDES(mu_);
  void RunCallbacks() QM_EXCLUDES(mu_);
  void WaitCallbackIdle(qm::MutexLock& lk) QM_REQUIRES(mu_);
  bool OnCallbackThread() const QM_REQUIRES(mu_) { return std::this_thread::get_id() == threadId_; }
  IspSettings IspLocked() const QM_REQUIRES(mu_);

  const std::unique_ptr<Device> device_;

  // mu_ guards everything below. Each condition variable has its own waiters, so that a frame wakes
  // only the thread it is for.
  qm::Mutex mu_;
  std::condition_variable frameCv_;     // fetches: a frame was queued, or the camera closed or was lost
  std::condition_variable callbackCv_;  // the callback thread: a frame for it, or stop
  std::condition_variable roomCv_;      // deliveries: the frame waiting for the callback was taken
  std::condition_variable idleCv_;      // removals, pauses: a callback returned
  Settings s_ QM_GUARDED_BY(mu_);
  bool mirroredInDevice_[2] QM_GUARDED_BY(mu_) = {false, false};

  bool open_ QM_GUARDED_BY(mu_) = false;
  int handle_ QM_GUARDED_BY(mu_) = 0;
  bool stop_ QM_GUARDED_BY(mu_) = false;
  bool playing_ QM_GUARDED_BY(mu_) = false;
  std::thread thread_ QM_GUARDED_BY(mu_);  // callback thread, one per open camera
  std::thread::id threadId_ QM_GUARDED_BY(mu_);
  std::deque<FramePtr> queue_ QM_GUARDED_BY(mu_);
  std::deque<FramePtr> pending_ QM_GUARDED_BY(mu_);  // frames for the callback
  std::map<uint8_t*, FramePtr> lent_ QM_GUARDED_BY(mu_);
  int64_t lastFrameId_ QM_GUARDED_BY(mu_) = -1;
  int64_t captured_ QM_GUARDED_BY(mu_) = 0;
  int64_t dropped_ QM_GUARDED_BY(mu_) = 0;
  int64_t delivered_ QM_GUARDED_BY(mu_) = 0;

  CAMERA_SNAP_PROC callback_ QM_GUARDED_BY(mu_) = nullptr;
  void* callbackContext_ QM_GUARDED_BY(mu_) = nullptr;
  bool callbackBusy_ QM_GUARDED_BY(mu_) = false;
  uint64_t callbacksStarted_ QM_GUARDED_BY(mu_) = 0;
  const uint8_t* callbackData_ QM_GUARDED_BY(mu_) = nullptr;  // the frame the running callback holds
  int64_t callbackSize_ QM_GUARDED_BY(mu_) = 0;
  int callbackWaits_ QM_GUARDED_BY(mu_) = 0;  // threads waiting for a running callback to return
};

// The device side of a whole SDK: its cameras and its start-up. Each SDK library defines Backend().
class Backend {
 public:
  virtual ~Backend() = default;
  // The cameras that can be opened now, in enumeration order (at most capacity).
  virtual std::vector<std::shared_ptr<Camera>> Enumerate(int capacity) = 0;
  // The camera an identity record names (an enumerated record, or one copied from elsewhere).
  virtual std::shared_ptr<Camera> Find(const CameraDeviceInfo& info) = 0;
  virtual void SdkInit(int language) { (void)language; }
  // Whether calls are logged (their arguments are then formatted for Enter).
  virtual bool LogsCalls() const { return false; }
  // Every operation reports its call here first; a status returned ends the call with it.
  virtual std::optional<int> Enter(const char* name, const std::string& args) {
    (void)name;
    (void)args;
    return std::nullopt;
  }
};
Backend& TheBackend();

// The SDK as a whole: open handles and aligned blocks. One per library, never destroyed.
class Sdk {
 public:
  static Sdk& Get();

  int Open(const CameraDeviceInfo* info, int* handle);
  int Close(int handle);
  std::shared_ptr<Camera> FindOpen(int handle);
  int OpenCount();

  uint8_t* AlignMalloc(int size, int align);
  void AlignFree(uint8_t* block);
  int64_t LiveBlocks();
  int64_t ForeignFrees();

 private:
  // A block the SDK allocated: where it starts for its user, its size and alignment.
  struct SpareBlock {
    uint8_t* block = nullptr;
    int size = 0;
    size_t align = 0;
  };
  // Freed blocks kept for reuse: at most this many, of at most this many bytes together.
  static constexpr size_t kMaxSpareBlocks = 4;
  static constexpr int64_t kMaxSpareBytes = int64_t{128} << 20;

  Sdk() = default;
  static void FreeBlock(uint8_t* block);
  void ReleaseSpareBlocks() QM_EXCLUDES(blockMu_);

  qm::Mutex mu_;
  std::map<int, std::shared_ptr<Camera>> handles_ QM_GUARDED_BY(mu_);
  int nextHandle_ QM_GUARDED_BY(mu_) = 1;
  qm::Mutex blockMu_;
  std::unordered_map<uint8_t*, SpareBlock> blocks_ QM_GUARDED_BY(blockMu_);  // live blocks
  std::vector<SpareBlock> spare_ QM_GUARDED_BY(blockMu_);
  int64_t spareBytes_ QM_GUARDED_BY(blockMu_) = 0;
  int64_t foreignFrees_ QM_GUARDED_BY(blockMu_) = 0;
};

// Raw formats the processing reads, by media-type code: false for a code it cannot process.
bool RawFormatOf(uint32_t mediaType, RawLayout* layout);
// The media-type code of a raw layout.
uint32_t MediaTypeOf(const RawLayout& layout);

}  // namespace camsdk
