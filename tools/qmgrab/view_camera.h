// The viewer's camera: one worker thread owns the open frame grabber, grabs frames in the chosen
// mode and runs the page's requests between two grabs, so that every host operator call on the
// camera comes from that thread. A camera error is recorded and shown; it never ends the worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/host_app.h"
#include "module/thread_safety.h"
#include "tools/qmgrab/grab.h"
#include "tools/qmgrab/png_writer.h"
#include "tools/qmgrab/session.h"

namespace qmgrab {

// Per-channel histogram of one frame: 256 bins over the camera's sample range (bin = sample >>
// (bits - 8)), with the smallest, largest and mean sample in the camera's units and the samples at
// either end of the range (0 and 2^bits - 1: clipped).
struct FrameHistogram {
  int bits = 8;
  std::vector<std::vector<uint32_t>> bins;  // one vector of 256 per channel
  std::vector<uint32_t> min, max;
  std::vector<double> mean;
  std::vector<uint64_t> clippedLow, clippedHigh;
};

// A part of a frame in its own pixels; a width or height of 0 stands for the whole frame.
struct FrameRegion {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator<(const FrameRegion& o) const {
    return std::tie(x, y, width, height) < std::tie(o.x, o.y, o.width, o.height);
  }
};

// One JPEG form of a frame: the region it shows (clipped to the frame) and the reduction applied.
struct JpegForm {
  std::vector<uint8_t> data;
  FrameRegion region;
  uint32_t factor = 1;
  uint32_t width = 0, height = 0;  // of the JPEG
};

// One grabbed frame, shared by the streams, the snapshot, the recorder and the pixel queries.
// Immutable once published; the histogram and the JPEG forms are made on first use by whichever
// thread asks, once per form whatever the number of threads asking.
class ViewFrame {
 public:
  ViewFrame(uint64_t number, int64_t grabbedMs, PngImage image, std::string grabTime = {});

  uint64_t number() const { return number_; }                // 1 for the first frame after the open
  int64_t grabbedMs() const { return grabbedMs_; }           // wall clock (ms since 1970) when the grab returned
  const std::string& grabTime() const { return grabTime_; }  // the same as UTC text
  const PngImage& image() const { return image_; }           // full bit depth, as a snapshot stores it
  int bits() const;                                          // significant bits of a sample
  // The camera's samples at (x, y), one per channel; empty outside the image.
  std::vector<uint32_t> Pixel(uint32_t x, uint32_t y) const;
  const FrameHistogram& Histogram() const;
  // The region (clipped to the frame) as an 8-bit JPEG, reduced by the smallest whole factor that
  // makes it at most maxWidth pixels wide (0: full size): each output pixel is the mean of its
  // factor x factor block. Throws ToolError when encoding fails.
  std::shared_ptr<const JpegForm> Jpeg(FrameRegion region, uint32_t maxWidth) const;
  // The whole frame so.
  std::shared_ptr<const std::vector<uint8_t>> Jpeg(uint32_t maxWidth) const;
  // How many JPEG encodings this frame made (for the tests of the sharing).
  int encodings() const;

 private:
  struct JpegKey {
    FrameRegion region;
    uint32_t factor;
    bool operator<(const JpegKey& o) const { return std::tie(region, factor) < std::tie(o.region, o.factor); }
  };
  struct JpegSlot {
    std::once_flag once;
    std::shared_ptr<const JpegForm> form;
    std::string error;
  };
  std::shared_ptr<const JpegForm> Encode(const FrameRegion& region, uint32_t factor) const;
  // The block means into out (w x h pixels) with a vector library, where the build has one.
  bool ReduceFast(const FrameRegion& region, uint32_t factor, uint32_t w, uint32_t h, uint8_t* out) const;

  uint64_t number_;
  int64_t grabbedMs_;
  std::string grabTime_;
  PngImage image_;
  mutable std::once_flag histogramOnce_;
  mutable FrameHistogram histogram_;
  mutable qm::Mutex jpegMutex_;
  mutable std::map<JpegKey, std::shared_ptr<JpegSlot>> jpegs_ QM_GUARDED_BY(jpegMutex_);
  mutable int encodings_ QM_GUARDED_BY(jpegMutex_) = 0;
};

// A parameter the page set and the camera accepted: the value the camera then held (the value
// sent when it cannot be read back).
struct AppliedSetting {
  std::string name;
  host::Value value;
};

// A result code and its text; code 0: none.
struct StatusError {
  uint32_t code = 0;
  std::string text;
};

// What the page shows about the camera and the acquisition. Bounded: one entry per parameter set.
struct CameraStatus {
  bool open = false;
  std::string device;           // the opened device's name
  host::OpenParams openParams;  // of the open camera (device as given)
  int32_t bitsPerChannel = 0;   // of the open instance
  std::string colorSpace;       // of the open instance
  GrabMode mode = GrabMode::kSync;
  bool live = true;
  bool autoTrigger = true;
  uint64_t frames = 0;   // grabbed since the open
  uint64_t dropped = 0;  // frames the camera delivered that no grab took (callback mode)
  uint64_t timeouts = 0;
  uint64_t errors = 0;
  double fps = 0.0;       // grabs per second over the last second or so
  StatusError lastError;  // of a grab or a set; cleared by the next frame
  StatusError openError;  // of the last open; cleared by an open that succeeds
  // The parameters set since the device was first opened, each once, in the order first set.
  std::vector<AppliedSetting> settings;
  uint64_t settingsVersion = 0;  // changes whenever a parameter was set or the camera opened
};

class ViewCamera {
 public:
  ViewCamera();
  ~ViewCamera();
  ViewCamera(const ViewCamera&) = delete;
  ViewCamera& operator=(const ViewCamera&) = delete;

  // Starts the worker and opens the camera; a failed open is recorded (the page can open another).
  // Returns the open's result code.
  uint32_t Start(const host::OpenParams& params, GrabMode mode, const std::vector<Assignment>& settings);
  // Ends the worker: the callback is removed and the camera closed. Idempotent.
  void Stop();

  // Runs fn on the worker between two grabs with the open instance (null when no camera is open)
  // and waits for it. fn must not throw.
  void Run(const std::function<void(FGInstance*)>& fn);

  // Opens the camera with these parameters. The running camera stays open until the new one has
  // opened; when the new one cannot be opened the previous one is opened again with its settings.
  // Returns the open's result code.
  uint32_t Reopen(const host::OpenParams& params);
  // Changes the grab mode and whether frames are grabbed; returns after the grab under way ended.
  void SetAcquisition(GrabMode mode, bool live, bool autoTrigger);
  // Records an accepted set with the value the camera holds (call from within Run).
  void RecordSetting(const std::string& name, const host::Value& value);
  // Records the refusal of a set (shown until the next frame).
  void RecordSetError(uint32_t code, const std::string& what);

  // The values the opened device's read-write parameters had when the viewer first opened it
  // (before any set): what the code pane takes as the defaults. Keys in lower case.
  std::map<std::string, std::string> Baseline(const std::string& device) const;

  CameraStatus Status() const;
  std::shared_ptr<const ViewFrame> Latest() const;
  // Waits until a frame other than `shown` is published; null after the timeout or when the worker
  // ends.
  std::shared_ptr<const ViewFrame> WaitNewer(const std::shared_ptr<const ViewFrame>& shown,
                                             std::chrono::milliseconds timeout) const;

  // A parameter value as the baseline keeps it (type and value).
  static std::string ValueKey(const std::vector<host::Value>& values);

 private:
  struct Command {
    std::function<void(FGInstance*)> fn;
    bool done = false;
  };

  void Loop();
  void RunCommands(qm::MutexLock& lock) QM_REQUIRES(mutex_);
  void GrabOnce();
  void OpenDevice(const host::OpenParams& params, uint32_t* code);
  void Adopt(std::unique_ptr<Device> device, const host::OpenParams& params);
  void CloseDevice();
  void RecordError(uint32_t code, const std::string& what);
  void RecordBaseline();
  void Publish(PngImage image);
  bool SoftwareTriggered();
  static Herror OnTransferEnd(void* handle, void* data, void* context);

  // Worker-only state.
  std::unique_ptr<Device> device_;
  bool callbackRegistered_ = false;
  bool asyncStarted_ = false;
  uint64_t seenDeliveries_ = 0;
  int64_t waitMs_ = 1000;     // the grab timeout: also the wait for a pushed frame
  bool requestsRan_ = false;  // since the grab timeout was last read
  std::deque<std::chrono::steady_clock::time_point> grabTimes_;

  // Shared state, under mutex_.
  mutable qm::Mutex mutex_;
  mutable std::condition_variable wake_;       // commands, deliveries, stop
  mutable std::condition_variable published_;  // new frame, reopen, stop
  std::deque<Command*> commands_ QM_GUARDED_BY(mutex_);
  bool stop_ QM_GUARDED_BY(mutex_) = false;
  uint64_t deliveries_ QM_GUARDED_BY(mutex_) = 0;
  CameraStatus status_ QM_GUARDED_BY(mutex_);
  std::shared_ptr<const ViewFrame> latest_ QM_GUARDED_BY(mutex_);
  std::map<std::string, std::map<std::string, std::string>> baselines_ QM_GUARDED_BY(mutex_);
  std::thread worker_;
};

}  // namespace qmgrab
