// The viewer's camera: one worker thread owns the open frame grabber, grabs frames in the chosen
// mode and runs the page's requests between two grabs, so that every host operator call on the
// camera comes from that thread. A camera error is recorded and shown; it never ends the worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_app.h"
#include "tools/qmgrab/grab.h"
#include "tools/qmgrab/png_writer.h"
#include "tools/qmgrab/session.h"

namespace qmgrab {

// Per-channel histogram of one frame: 256 bins over the camera's sample range (bin = sample >>
// (bits - 8)), with the smallest, largest and mean sample in the camera's units.
struct FrameHistogram {
  int bits = 8;
  std::vector<std::vector<uint32_t>> bins;  // one vector of 256 per channel
  std::vector<uint32_t> min, max;
  std::vector<double> mean;
};

// One grabbed frame, shared by the streams, the snapshot and the pixel queries. Immutable once
// published; the histogram and the JPEG forms are made on first use by whichever thread asks.
class ViewFrame {
 public:
  ViewFrame(uint64_t number, int64_t grabbedMs, PngImage image);

  uint64_t number() const { return number_; }       // 1 for the first frame after the open
  int64_t grabbedMs() const { return grabbedMs_; }  // wall clock (ms since 1970) when the grab returned
  const PngImage& image() const { return image_; }  // full bit depth, as a snapshot stores it
  int bits() const;                                 // significant bits of a sample
  // The camera's samples at (x, y), one per channel; empty outside the image.
  std::vector<uint32_t> Pixel(uint32_t x, uint32_t y) const;
  const FrameHistogram& Histogram() const;
  // The frame as an 8-bit JPEG, reduced by the smallest whole factor that makes it at most maxWidth
  // pixels wide (0: full size). The last form made is kept.
  std::shared_ptr<const std::vector<uint8_t>> Jpeg(uint32_t maxWidth) const;

 private:
  uint64_t number_;
  int64_t grabbedMs_;
  PngImage image_;
  mutable std::once_flag histogramOnce_;
  mutable FrameHistogram histogram_;
  mutable std::mutex jpegMutex_;
  mutable uint32_t jpegFactor_ = 0;
  mutable std::shared_ptr<const std::vector<uint8_t>> jpeg_;
};

// A parameter set that the camera accepted, for the page's code pane.
struct AppliedSetting {
  std::string name;
  host::Value value;
};

// What the page shows about the camera and the acquisition.
struct CameraStatus {
  bool open = false;
  std::string device;           // the opened device's name
  host::OpenParams openParams;  // as last asked for (device as given)
  int32_t bitsPerChannel = 0;   // of the open instance
  std::string colorSpace;       // of the open instance
  GrabMode mode = GrabMode::kSync;
  bool live = true;
  bool autoTrigger = true;
  uint64_t frames = 0;   // grabbed since the open
  uint64_t dropped = 0;  // frames the camera delivered that no grab took (callback mode)
  uint64_t timeouts = 0;
  uint64_t errors = 0;
  double fps = 0.0;            // grabs per second over the last second or so
  uint32_t lastErrorCode = 0;  // 0: none since the open
  std::string lastError;
  std::vector<AppliedSetting> settings;  // accepted sets since the open, in order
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

  // Closes the camera and opens it anew with these parameters; returns the open's result code.
  uint32_t Reopen(const host::OpenParams& params);
  // Changes the grab mode and whether frames are grabbed; returns after the grab under way ended.
  void SetAcquisition(GrabMode mode, bool live, bool autoTrigger);
  // Records an accepted set (call from within Run).
  void RecordSetting(const std::string& name, const host::Value& value);

  CameraStatus Status() const;
  std::shared_ptr<const ViewFrame> Latest() const;
  // Waits until a frame other than `shown` is published; null after the timeout or when the worker
  // ends.
  std::shared_ptr<const ViewFrame> WaitNewer(const std::shared_ptr<const ViewFrame>& shown,
                                             std::chrono::milliseconds timeout) const;

 private:
  struct Command {
    std::function<void(FGInstance*)> fn;
    bool done = false;
  };

  void Loop();
  void RunCommands(std::unique_lock<std::mutex>& lock);
  void GrabOnce();
  void OpenDevice(const host::OpenParams& params, uint32_t* code);
  void CloseDevice();
  void RecordError(uint32_t code, const std::string& what);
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
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;       // commands, deliveries, stop
  mutable std::condition_variable published_;  // new frame, reopen, stop
  std::deque<Command*> commands_;
  bool stop_ = false;
  uint64_t deliveries_ = 0;
  CameraStatus status_;
  std::shared_ptr<const ViewFrame> latest_;
  std::thread worker_;
};

}  // namespace qmgrab
