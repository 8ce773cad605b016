// Simulated camera: settings defaults, resolution rules, acquisition thread, frame delivery, state keys.
#include "simcam/sim_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qmsim {
namespace {

// Simulates a camera whose worker thread produces frames in real time. Open starts Run, Play lets
// it capture, and Run picks the next capture time from the frame period, pending triggers or the
// simulated hardware rate. Each capture records the settings of that moment, then either waits in
// a queue for GetImageBuffer or goes straight to the callback; raw pixels are rendered at
// delivery. ImageProcess turns a raw frame into the output format, and the state keys read and
// change the same settings by name. Methods whose names end in Locked expect the caller to hold
// mu_, which is released around rendering, callbacks and thread joins.
constexpr size_t kMaxLentBuffers = 16;
constexpr size_t kMaxPendingTriggers = 4096;
constexpr size_t kPoolSize = 4;

// Clears the field first so that no old bytes follow a short text; text beyond 32 bytes is cut
// off.
void CopyField(char (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// Divisor of a mode mask: bit i stands for i + 2 below bit 16 and i - 14 from bit 16; the highest wins.
int ModeFactor(uint32_t mask) {
  int f = 1;
  for (int i = 0; i < 32; ++i) {
    if (mask & (1u << i)) f = i < 16 ? i + 2 : i - 14;
  }
  return f;
}

// Widens before multiplying, so that large width and height values do not overflow int.
int64_t RawBytes(int w, int h, int bits) {
  return static_cast<int64_t>(w) * h * RawBytesPerSample(bits);
}

}  // namespace

// mediaTable_ is built from spec_ because the parameter has already been moved from.
Camera::Camera(int index, CameraSpec spec) : index_(index), spec_(std::move(spec)), mediaTable_(spec_.mediaTypes) {
  ResetSettings();
}

// A std::thread must not be destroyed while joinable. The lock is released before the join because
// Run needs mu_ to wake up and see stop_.
Camera::~Camera() {
  std::unique_lock<std::mutex> lk(mu_);
  if (thread_.joinable()) {
    stop_ = true;
    cv_.notify_all();
    lk.unlock();
    thread_.join();
  }
}

// Rebuilds the settings from the spec without taking mu_. Identity, queue and connection state are
// not touched.
void Camera::ResetSettings() {
  s_ = Settings();
  s_.exposureUs = spec_.exposureDefault;
  // Analog gain is stored as a number of steps, so this finds the count nearest to a gain of 1.0.
  // A step of 0.125 gives 8, which SnapshotLocked turns back into 8 * 0.125 = 1.0. The clamp may
  // move it when the spec's range excludes that count.
  const double unit = std::round(1.0 / spec_.gainStep);
  s_.analogGain = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(unit), spec_.gainMin), spec_.gainMax);
  s_.gainR = s_.gainG = s_.gainB = 100;
  s_.gamma = 100;
  s_.contrast = 100;
  s_.saturation = 100;
  s_.triggerCount = 1;
  s_.frameSpeed = 2;
  s_.aeTarget = 120;
  s_.clrTempPreset = 2;
  s_.denoise3dCount = 0;
  s_.outFormat = spec_.mono ? kOutGrey8 : kOutBgr24;
  for (int i = 0; i < kMaxIoLines; ++i) {
    s_.ioOutMode[i] = 3;
    s_.pwmCycle[i] = 1000;
    s_.pwmDuty[i] = 50;
  }
  s_.ioOutMode[0] = 1;
  CameraResolution r{};
  r.iIndex = 0;
  // Stored before the call because SetResolution leaves the record alone when it refuses, for
  // instance when the spec has no presets.
  s_.resolution = r;
  SetResolution(r);
}

void Camera::FillDeviceInfo(CameraDeviceInfo* info) const {
  std::memset(info, 0, sizeof *info);
  CopyField(info->acProductSeries, spec_.series);
  CopyField(info->acProductName, spec_.model);
  CopyField(info->acFriendlyName, spec_.name);
  CopyField(info->acLinkName, spec_.link);
  CopyField(info->acDriverVersion, spec_.driver);
  CopyField(info->acSensorType, spec_.sensorModel);
  CopyField(info->acPortType, spec_.port);
  CopyField(info->acSn, spec_.serial);
  info->uInstance = static_cast<uint32_t>(index_);
}

void Camera::FillCapability(CameraCapability* cap) const {
  std::memset(cap, 0, sizeof *cap);
  cap->pTriggerDesc = nullptr;
  cap->iTriggerDesc = spec_.triggerModes;
  // Points into this camera's own table, so the caller must not free it or use it after the camera
  // is gone.
  cap->pMediaTypeDesc = const_cast<CameraMediaType*>(mediaTable_.data());
  cap->iMediaTypeDesc = static_cast<int32_t>(mediaTable_.size());
  cap->fAnalogGainStep = spec_.gainStep;
  // Bit 0 replaces the reported width and bit 1 the reported height. Only this report changes:
  // SetResolution and rendering keep using the size in spec_.
  const uint32_t reported = sensorMask_.load();
  cap->iHeightMax = (reported & 2) != 0 ? reportedHeight_.load() : spec_.height;
  cap->iWidthMax = (reported & 1) != 0 ? reportedWidth_.load() : spec_.width;
  cap->bMonoSensor = spec_.mono ? 1 : 0;
}

namespace {

// Replaces just the head fields whose mask bit is set; a mask of 12 changes width and height and
// leaves media type and byte count alone. The pixel data is not affected.
void ApplyHeadOverride(const Camera::HeadOverride& o, CameraFrameHead* head) {
  if ((o.mask & 1) != 0) head->uiMediaType = o.mediaType;
  if ((o.mask & 2) != 0) head->uBytes = o.bytes;
  if ((o.mask & 4) != 0) head->iWidth = o.width;
  if ((o.mask & 8) != 0) head->iHeight = o.height;
}

}  // namespace

// Stage 0 applies to raw frame heads, from GetImageBuffer or the callback. Any other stage applies
// to the head that ImageProcess writes.
void Camera::SetHeadOverride(int stage, const HeadOverride& o) {
  std::lock_guard<std::mutex> lk(mu_);
  headOverride_[stage == 0 ? 0 : 1] = o;
}

void Camera::SetReportedSensorSize(uint32_t mask, int32_t width, int32_t height) {
  // The sizes are stored before the mask, and FillCapability loads the mask first, so a reader
  // that sees a new bit also sees the size belonging to it.
  reportedWidth_.store(width);
  reportedHeight_.store(height);
  sensorMask_.store(mask);
}

// Index 255 requests a free region, which is adjusted to fit the sensor; other indices select a
// preset. The record is replaced only on success, so a refused request keeps the previous
// resolution. Does not take mu_ itself.
int Camera::SetResolution(const CameraResolution& req) {
  CameraResolution r{};
  if (req.iIndex == 255) {
    // A free region supports binning by sum or by average, but not both at once, and neither
    // skipping nor resampling.
    if (req.uSkipMode != 0 || req.uResampleMask != 0 || (req.uBinSumMode != 0 && req.uBinAverageMode != 0))
      return CAMERA_STATUS_NOT_SUPPORTED;
    const uint32_t mask = req.uBinSumMode ? req.uBinSumMode : req.uBinAverageMode;
    const int f = ModeFactor(mask);
    if (f > 4) return CAMERA_STATUS_NOT_SUPPORTED;
    const int align = spec_.mono ? 1 : 2;  // colour regions keep the Bayer phase
    // The lower bound leaves at least one output pixel after binning. On a colour sensor 1280 wide
    // with factor 2, a requested width of 1001 becomes 1000, an offset of 301 becomes 280, and the
    // output is 500 wide.
    int w = std::min(std::max(req.iWidthFOV, f * align), spec_.width);
    int h = std::min(std::max(req.iHeightFOV, f * align), spec_.height);
    w -= w % align;
    h -= h % align;
    // Limited after the size is final, so a region reaching over the edge is moved back onto the
    // sensor instead of being shrunk.
    int x = std::min(std::max(req.iHOffsetFOV, 0), spec_.width - w);
    int y = std::min(std::max(req.iVOffsetFOV, 0), spec_.height - h);
    x -= x % align;
    y -= y % align;
    r.iIndex = 255;
    std::snprintf(r.acDescription, sizeof r.acDescription, "Custom");
    r.uBinSumMode = req.uBinSumMode;
    r.uBinAverageMode = req.uBinAverageMode;
    r.iHOffsetFOV = x;
    r.iVOffsetFOV = y;
    r.iWidthFOV = w;
    r.iHeightFOV = h;
    r.iWidth = w / f;
    r.iHeight = h / f;
  } else {
    if (req.iIndex < 0 || req.iIndex >= static_cast<int>(spec_.presets.size())) return CAMERA_STATUS_PARAMETER_INVALID;
    const PresetResolution& p = spec_.presets[static_cast<size_t>(req.iIndex)];
    // Any binning mask in a preset halves the output size: 1280 x 960 becomes 640 x 480.
    const int f = (p.binSumMask | p.binAvgMask) ? 2 : 1;
    r.iIndex = req.iIndex;
    std::snprintf(r.acDescription, sizeof r.acDescription, "%s", p.description.c_str());
    r.uBinSumMode = p.binSumMask;
    r.uBinAverageMode = p.binAvgMask;
    r.iHOffsetFOV = p.offsetX;
    r.iVOffsetFOV = p.offsetY;
    r.iWidthFOV = p.width;
    r.iHeightFOV = p.height;
    r.iWidth = p.width / f;
    r.iHeight = p.height / f;
  }
  // No zoom is simulated, so both zoom sizes repeat the output size.
  r.iWidthZoomHd = r.iWidth;
  r.iHeightZoomHd = r.iHeight;
  r.iWidthZoomSw = r.iWidth;
  r.iHeightZoomSw = r.iHeight;
  s_.resolution = r;
  return CAMERA_STATUS_SUCCESS;
}

// ---- lifecycle --------------------------------------------------------------------------------------

int Camera::Open(int handle) {
  std::unique_lock<std::mutex> lk(mu_);
  if (open_) return CAMERA_STATUS_FAILED;
  if (thread_.joinable()) {  // a thread left by an earlier close from its own callback
    stop_ = true;
    cv_.notify_all();
    lk.unlock();
    thread_.join();
    lk.lock();
  }
  open_ = true;
  handle_ = handle;
  stop_ = false;
  playing_ = false;
  openTime_ = Clock::now();
  due_.clear();
  queue_.clear();
  nextFrameId_ = 0;
  lastFrameId_ = -1;
  captured_ = dropped_ = delivered_ = triggers_ = 0;
  callback_ = nullptr;
  callbackContext_ = nullptr;
  s_.outFormat = spec_.mono ? kOutGrey8 : kOutBgr24;
  // The new thread blocks on mu_ until this method returns, so it sees the finished state,
  // including threadId_.
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
  return CAMERA_STATUS_SUCCESS;
}

// Stops and joins the camera thread, then clears the session. The join runs without the lock
// because Run, and CaptureLocked after a callback, must take mu_ again before they can finish.
int Camera::Close() {
  std::unique_lock<std::mutex> lk(mu_);
  if (!open_) return CAMERA_STATUS_PARAMETER_INVALID;
  if (OnCameraThread()) return CAMERA_STATUS_FAILED;  // cannot join the thread from itself
  stop_ = true;
  cv_.notify_all();
  lk.unlock();
  if (thread_.joinable()) thread_.join();
  lk.lock();
  open_ = false;
  handle_ = 0;
  playing_ = false;
  callback_ = nullptr;
  callbackContext_ = nullptr;
  due_.clear();
  queue_.clear();
  // Frees buffers the caller has not released, so pointers from GetImageBuffer are invalid from
  // here on.
  lent_.clear();
  pool_.clear();
  cv_.notify_all();  // fetches still waiting give up
  return CAMERA_STATUS_SUCCESS;
}

bool Camera::IsOpen() {
  std::lock_guard<std::mutex> lk(mu_);
  return open_;
}

int Camera::Handle() {
  std::lock_guard<std::mutex> lk(mu_);
  return handle_;
}

bool Camera::Disconnected() {
  std::lock_guard<std::mutex> lk(mu_);
  return disconnected_;
}

// Losing the camera discards pending triggers but leaves playing_ set, so capture resumes by
// itself on reconnection. The timer restarts so that the first frame comes a full period later.
void Camera::SetDisconnected(bool lost) {
  std::lock_guard<std::mutex> lk(mu_);
  disconnected_ = lost;
  if (lost) due_.clear();
  nextContinuous_ = Clock::now() + FramePeriodLocked();
  cv_.notify_all();
}

// ---- acquisition ------------------------------------------------------------------------------------

Camera::Clock::duration Camera::FramePeriodLocked() const {
  static constexpr double kSpeedScale[3] = {0.25, 0.5, 1.0};
  const int speed = static_cast<int>(std::min<int64_t>(std::max<int64_t>(s_.frameSpeed, 0), 2));
  double us = 1e6 / (spec_.fps * kSpeedScale[speed]);
  us = std::max(us, s_.exposureUs);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(us));
}

int Camera::Play() {
  std::lock_guard<std::mutex> lk(mu_);
  // A repeated call must not restart the timers, or frequent calls would keep pushing the next
  // frame away.
  if (!playing_) {
    playing_ = true;
    const auto now = Clock::now();
    nextContinuous_ = now + FramePeriodLocked();
    if (spec_.triggerRate > 0) {
      nextHardware_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / spec_.triggerRate));
    }
  }
  cv_.notify_all();
  return CAMERA_STATUS_SUCCESS;
}

// Needs mu_ held through lk, which the wait releases meanwhile. On the camera thread it returns at
// once, since a callback waiting for its own end would never finish.
void Camera::WaitCallbackIdle(std::unique_lock<std::mutex>& lk) {
  if (OnCameraThread()) return;
  // Only a callback that started before this call is waited for, so a stream of new ones with a
  // replaced function cannot keep the caller waiting.
  const uint64_t started = callbacksStarted_;
  cv_.wait(lk, [this, started] { return !callbackBusy_ || callbacksStarted_ > started; });
}

// Stops new captures and drops pending triggers, then waits for a running callback. Frames already
// queued stay available until ClearBuffer.
int Camera::Pause() {
  std::unique_lock<std::mutex> lk(mu_);
  playing_ = false;
  due_.clear();
  cv_.notify_all();
  WaitCallbackIdle(lk);
  return CAMERA_STATUS_SUCCESS;
}

int Camera::ClearBuffer() {
  std::lock_guard<std::mutex> lk(mu_);
  queue_.clear();
  return CAMERA_STATUS_SUCCESS;
}

// Turns one trigger into triggerCount due times, no closer together than the frame period. With a
// 1,000 us delay, 5,000 us exposure, 33,333 us period, 40,000 us interval and count 3, frames fall
// due after 6,000, 46,000 and 86,000 us.
void Camera::ScheduleTriggerLocked(Clock::time_point now) {
  using std::chrono::duration;
  using std::chrono::duration_cast;
  ++triggers_;
  const int64_t count = std::max<int64_t>(s_.triggerCount, 1);
  const auto delay = duration_cast<Clock::duration>(duration<double, std::micro>(static_cast<double>(s_.triggerDelayUs) + s_.exposureUs));
  const auto spacing = std::max(FramePeriodLocked(), duration_cast<Clock::duration>(std::chrono::microseconds(s_.triggerIntervalUs)));
  // Frames beyond the pending limit are left out. Run looks at the front entry only, so times from
  // a second trigger wait behind those of the first.
  for (int64_t i = 0; i < count && due_.size() < kMaxPendingTriggers; ++i) due_.push_back(now + delay + spacing * i);
  cv_.notify_all();
}

// Takes effect only while playing, connected and in mode 1; otherwise the trigger is ignored and
// success is still returned.
int Camera::SoftTrigger() {
  std::lock_guard<std::mutex> lk(mu_);
  if (playing_ && !disconnected_ && s_.triggerMode == 1) ScheduleTriggerLocked(Clock::now());
  return CAMERA_STATUS_SUCCESS;
}

// The counterpart of SoftTrigger for mode 2.
int Camera::FireTrigger() {
  std::lock_guard<std::mutex> lk(mu_);
  if (playing_ && !disconnected_ && s_.triggerMode == 2) ScheduleTriggerLocked(Clock::now());
  return 0;
}

int Camera::SetTriggerMode(int mode) {
  if (mode < 0 || mode >= spec_.triggerModes) return CAMERA_STATUS_PARAMETER_INVALID;
  std::lock_guard<std::mutex> lk(mu_);
  // Pending frames belong to the old mode. Setting the same mode again keeps them, though the
  // timers below restart either way.
  if (s_.triggerMode != mode) due_.clear();
  s_.triggerMode = mode;
  const auto now = Clock::now();
  nextContinuous_ = now + FramePeriodLocked();
  if (spec_.triggerRate > 0) {
    nextHardware_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / spec_.triggerRate));
  }
  cv_.notify_all();
  return CAMERA_STATUS_SUCCESS;
}

SensorInfo Camera::Sensor() const {
  SensorInfo s;
  s.width = spec_.width;
  s.height = spec_.height;
  s.mono = spec_.mono;
  s.bits = spec_.bits;
  s.replay = spec_.replay.get();
  s.chart = spec_.pattern == SensorPattern::kChart;
  return s;
}

// Copies everything rendering depends on, so the pixels can be made later without the lock and
// still match the settings at capture time.
CaptureInfo Camera::SnapshotLocked(uint32_t frameId) const {
  CaptureInfo c;
  c.frameId = frameId;
  c.exposureUs = s_.exposureUs;
  c.realGain = static_cast<double>(s_.analogGain) * spec_.gainStep;
  const CameraResolution& r = s_.resolution;
  // A record set through the state interface may be anything: keep the region on the sensor.
  c.width = std::min(std::max(r.iWidthFOV, 1), spec_.width);
  c.height = std::min(std::max(r.iHeightFOV, 1), spec_.height);
  c.offsetX = std::min(std::max(r.iHOffsetFOV, 0), spec_.width - c.width);
  c.offsetY = std::min(std::max(r.iVOffsetFOV, 0), spec_.height - c.height);
  if (!spec_.mono) {
    // Rounding down to even keeps the Bayer phase and cannot leave the sensor: 13 becomes 12.
    c.offsetX &= ~1;
    c.offsetY &= ~1;
  }
  return c;
}

// Describes the raw frame, so its size is the region before binning; ImageProcess later replaces
// it with the output size.
CameraFrameHead Camera::HeadLocked(const CaptureInfo& c, Clock::time_point now) const {
  CameraFrameHead h{};
  h.uiMediaType = RawMediaType(spec_.mono, spec_.bits);
  h.uBytes = static_cast<uint32_t>(RawBytes(c.width, c.height, spec_.bits));
  h.iWidth = c.width;
  h.iHeight = c.height;
  h.uiFrameId = c.frameId;
  // Counts units of 0.1 ms since Open: 250,000 us gives 2500. The 32-bit value wraps after about
  // five days.
  h.uiTimeStamp = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - openTime_).count() / 100);
  h.uiExpTime = static_cast<uint32_t>(c.exposureUs);
  h.fAnalogGain = static_cast<float>(c.realGain);
  h.iGamma = static_cast<int32_t>(s_.gamma);
  h.iContrast = static_cast<int32_t>(s_.contrast);
  h.iSaturation = static_cast<int32_t>(s_.saturation);
  h.fRgain = static_cast<float>(s_.gainR) / 100.0f;
  h.fGgain = static_cast<float>(s_.gainG) / 100.0f;
  h.fBgain = static_cast<float>(s_.gainB) / 100.0f;
  return h;
}

// The state keys can store any 64-bit number, so values are limited here, at the point of use,
// rather than when set.
IspSettings Camera::IspLocked() const {
  IspSettings i;
  i.outFormat = static_cast<uint32_t>(s_.outFormat);
  i.mirrorH = s_.mirrorH != 0;
  i.mirrorV = s_.mirrorV != 0;
  // Keeps the two low bits, so a stored 5 acts as 1.
  i.rotate = static_cast<int>(s_.rotate & 3);
  i.monochrome = s_.monochrome != 0;
  i.inverse = s_.inverse != 0;
  auto clampInt = [](int64_t v, int lo, int hi) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, lo), hi)); };
  i.gainR = clampInt(s_.gainR, 0, 10000);
  i.gainG = clampInt(s_.gainG, 0, 10000);
  i.gainB = clampInt(s_.gainB, 0, 10000);
  i.saturation = clampInt(s_.saturation, 0, 1000);
  i.gamma = clampInt(s_.gamma, 1, 100000);
  i.contrast = clampInt(s_.contrast, 0, 10000);
  const CameraResolution& r = s_.resolution;
  // Sum binning takes precedence if both masks are set, and any skip or resample mask turns
  // binning off.
  if (r.uBinSumMode != 0 && r.uSkipMode == 0 && r.uResampleMask == 0) {
    i.binMode = 1;
    i.binFactor = ModeFactor(r.uBinSumMode);
  } else if (r.uBinAverageMode != 0 && r.uSkipMode == 0 && r.uResampleMask == 0) {
    i.binMode = 2;
    i.binFactor = ModeFactor(r.uBinAverageMode);
  }
  return i;
}

// Enters and returns with lk held, but releases it while a callback runs, so the caller must not
// rely on state it read before the call.
void Camera::CaptureLocked(std::unique_lock<std::mutex>& lk, Clock::time_point now) {
  // The number is used up even if the frame is dropped later, so a gap in the frame numbers shows
  // a loss.
  const CaptureInfo c = SnapshotLocked(nextFrameId_++);
  CameraFrameHead head = HeadLocked(c, now);
  ++captured_;
  if (callback_ == nullptr) {
    queue_.push_back({c, head});
    // The oldest frame goes first: with a depth of 3, a fourth frame pushes out the first.
    while (queue_.size() > static_cast<size_t>(spec_.queueDepth)) {
      queue_.pop_front();
      ++dropped_;
    }
    cv_.notify_all();
    return;
  }
  // Copied because SetCallback may replace both members as soon as the lock is released.
  CAMERA_SNAP_PROC cb = callback_;
  void* ctx = callbackContext_;
  const int handle = handle_;
  const SensorInfo sensor = Sensor();
  // Set before unlocking, so that Pause and SetCallback can tell that a callback is in progress.
  callbackBusy_ = true;
  ++callbacksStarted_;
  lastFrameId_ = c.frameId;
  ++delivered_;
  // Resized under the lock because ImageProcess checks this buffer's address and size under mu_.
  // The next callback reuses it, so the pixels are valid only during the callback.
  callbackRaw_.resize(static_cast<size_t>(RawBytes(c.width, c.height, spec_.bits)));
  ApplyHeadOverride(headOverride_[0], &head);
  lk.unlock();
  RenderRaw(sensor, c, callbackRaw_.data());
  // Runs on the camera thread without mu_, so the callback can call methods that lock it. No other
  // frame is captured until it returns.
  cb(handle, callbackRaw_.data(), &head, ctx);
  lk.lock();
  callbackBusy_ = false;
  cv_.notify_all();
}

// Each pass handles at most one event and then starts over, because settings, mode or stop_ may
// have changed while the lock was released.
void Camera::Run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    if (!playing_ || disconnected_) {
      cv_.wait(lk);
      continue;
    }
    const auto now = Clock::now();
    const int64_t mode = s_.triggerMode;
    const bool hwRate = mode == 2 && spec_.triggerRate > 0;
    // The maximum stands for nothing scheduled; the thread then waits for a notification without a
    // deadline.
    auto next = Clock::time_point::max();
    if (mode == 0) next = nextContinuous_;
    if (!due_.empty()) next = std::min(next, due_.front());
    if (hwRate) next = std::min(next, nextHardware_);
    if (now < next) {
      if (next == Clock::time_point::max()) {
        cv_.wait(lk);
      } else {
        cv_.wait_until(lk, next);
      }
      continue;
    }
    if (hwRate && now >= nextHardware_) {
      const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / spec_.triggerRate));
      // Advancing from the planned time avoids drift. With a 100 ms period, a trigger planned for
      // 100 but handled at 250 would next be due at 200, already past, so it moves to 350.
      nextHardware_ += period;
      if (nextHardware_ < now) nextHardware_ = now + period;
      // A hardware trigger captures nothing itself; it adds due times that a later pass picks up.
      ScheduleTriggerLocked(now);
      continue;
    }
    if (mode == 0 && now >= nextContinuous_) {
      const auto period = FramePeriodLocked();
      nextContinuous_ += period;
      if (nextContinuous_ < now) nextContinuous_ = now + period;  // late: skip rather than burst
      CaptureLocked(lk, now);
      continue;
    }
    if (!due_.empty() && now >= due_.front()) {
      // Removed before capturing, since due_ may be cleared while CaptureLocked has the lock
      // released.
      due_.pop_front();
      CaptureLocked(lk, now);
    }
  }
}

// Waits up to waitMs for a queued frame and lends its pixels until ReleaseImageBuffer or Close. A
// lost camera is reported even if frames are still queued.
int Camera::GetImageBuffer(CameraFrameHead* head, uint8_t** buffer, uint32_t waitMs) {
  std::unique_lock<std::mutex> lk(mu_);
  // Fixed once, so wake-ups for other reasons do not lengthen the wait. A frame arriving right at
  // the timeout is still returned by the checks below.
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  while (queue_.empty() && !disconnected_ && open_ && !stop_) {
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) break;
  }
  if (disconnected_) return CAMERA_STATUS_DEVICE_LOST;
  if (!open_ || stop_) return CAMERA_STATUS_FAILED;
  if (queue_.empty()) return CAMERA_STATUS_TIME_OUT;
  // Tested before the frame is taken, so a refused call leaves it in the queue.
  if (lent_.size() >= kMaxLentBuffers) return CAMERA_STATUS_FAILED;  // the caller never released its frames
  QueuedFrame f = queue_.front();
  queue_.pop_front();
  std::unique_ptr<std::vector<uint8_t>> buf;
  if (!pool_.empty()) {
    buf = std::move(pool_.back());
    pool_.pop_back();
  } else {
    buf = std::make_unique<std::vector<uint8_t>>();
  }
  buf->resize(static_cast<size_t>(RawBytes(f.capture.width, f.capture.height, spec_.bits)));
  uint8_t* data = buf->data();
  lastFrameId_ = f.capture.frameId;
  ++delivered_;
  const SensorInfo sensor = Sensor();
  // Moving the unique_ptr does not move the pixels, so data stays valid and serves as the key for
  // release.
  lent_[data] = std::move(buf);
  lk.unlock();
  // Rendering needs no lock: the buffer is registered as lent and is in neither the pool nor the
  // queue.
  RenderRaw(sensor, f.capture, data);
  *head = f.head;
  {
    std::lock_guard<std::mutex> relock(mu_);
    ApplyHeadOverride(headOverride_[0], head);
  }
  *buffer = data;
  return CAMERA_STATUS_SUCCESS;
}

// An address that is not currently lent, such as one released twice, is refused. Up to kPoolSize
// buffers are kept for reuse and the rest are freed.
int Camera::ReleaseImageBuffer(uint8_t* buffer) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = lent_.find(buffer);
  if (it == lent_.end()) return CAMERA_STATUS_PARAMETER_INVALID;
  if (pool_.size() < kPoolSize) pool_.push_back(std::move(it->second));
  lent_.erase(it);
  return CAMERA_STATUS_SUCCESS;
}

// After return the previous function is no longer running, so its context may be released, unless
// the call came from the callback itself. A null callback makes later frames go to the queue.
int Camera::SetCallback(CAMERA_SNAP_PROC callback, void* context, CAMERA_SNAP_PROC* old) {
  std::unique_lock<std::mutex> lk(mu_);
  if (old != nullptr) *old = callback_;
  callback_ = callback;
  callbackContext_ = context;
  cv_.notify_all();
  WaitCallbackIdle(lk);
  return CAMERA_STATUS_SUCCESS;
}

int64_t Camera::LastFrameId() {
  std::lock_guard<std::mutex> lk(mu_);
  return lastFrameId_;
}

// ---- processing -------------------------------------------------------------------------------------

int Camera::ImageProcess(const uint8_t* in, uint8_t* out, CameraFrameHead* head) {
  if (in == nullptr || out == nullptr || head == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  IspSettings isp;
  HeadOverride written;
  int64_t rawSize = -1;  // size of a raw buffer this camera handed out, -1 for other memory
  {
    std::lock_guard<std::mutex> lk(mu_);
    isp = IspLocked();
    written = headOverride_[1];
    auto it = lent_.find(const_cast<uint8_t*>(in));
    if (it != lent_.end()) {
      rawSize = static_cast<int64_t>(it->second->size());
    } else if (!callbackRaw_.empty() && in == callbackRaw_.data()) {
      rawSize = static_cast<int64_t>(callbackRaw_.size());
    }
  }
  // The head must match this camera's raw format, fit the sensor and claim enough bytes for its
  // own dimensions.
  if (head->uiMediaType != RawMediaType(spec_.mono, spec_.bits) || head->iWidth <= 0 || head->iHeight <= 0 ||
      head->iWidth > spec_.width || head->iHeight > spec_.height ||
      head->uBytes < RawBytes(head->iWidth, head->iHeight, spec_.bits))
    return CAMERA_STATUS_PARAMETER_INVALID;
  // A head that claims more than the raw buffer holds is refused rather than read past the buffer.
  if (rawSize >= 0 && RawBytes(head->iWidth, head->iHeight, spec_.bits) > rawSize) return CAMERA_STATUS_PARAMETER_INVALID;
  RawFrame raw;
  raw.data = in;
  raw.width = head->iWidth;
  raw.height = head->iHeight;
  raw.bits = spec_.bits;
  raw.mono = spec_.mono;
  IspOutput o;
  // The size of out is not passed in, hence the open limit; the caller must provide room for the
  // whole processed frame.
  if (!ProcessFrame(raw, isp, out, INT64_MAX, &o)) return CAMERA_STATUS_PARAMETER_INVALID;
  head->uiMediaType = isp.outFormat;
  head->uBytes = static_cast<uint32_t>(o.bytes);
  head->iWidth = o.width;
  head->iHeight = o.height;
  ApplyHeadOverride(written, head);
  return CAMERA_STATUS_SUCCESS;
}

// Renders the frame with a given number under the current settings, without touching queue or
// counters. Returns the byte count, or -1 if the frame cannot be processed. When out is null or
// too small, nothing is written and the result is the size needed, so compare it with the size
// passed.
int64_t Camera::RenderFrame(uint32_t frameId, uint32_t format, uint8_t* out, int64_t size, int* width, int* height) {
  CaptureInfo c;
  IspSettings isp;
  {
    std::lock_guard<std::mutex> lk(mu_);
    c = SnapshotLocked(frameId);
    isp = IspLocked();
  }
  isp.outFormat = format;
  std::vector<uint8_t> raw(static_cast<size_t>(RawBytes(c.width, c.height, spec_.bits)));
  RawFrame rf;
  rf.data = raw.data();
  rf.width = c.width;
  rf.height = c.height;
  rf.bits = spec_.bits;
  rf.mono = spec_.mono;
  IspOutput o;
  if (!IspOutputSize(rf, isp, &o)) return -1;
  if (width != nullptr) *width = o.width;
  if (height != nullptr) *height = o.height;
  if (out == nullptr || size < o.bytes) return o.bytes;
  RenderRaw(Sensor(), c, raw.data());
  if (!ProcessFrame(rf, isp, out, size, &o)) return -1;
  return o.bytes;
}

// ---- state keys -------------------------------------------------------------------------------------

namespace {

// "name<digit>" with the digit below kMaxIoLines: the digit, else -1.
int LineOf(const std::string& key, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (key.size() != n + 1 || key.compare(0, n, prefix) != 0) return -1;
  const char d = key[n];
  return (d >= '0' && d < '0' + kMaxIoLines) ? d - '0' : -1;
}

int64_t* LineArray(Settings& s, const std::string& key) {
  int i;
  if ((i = LineOf(key, "io_out")) >= 0) return &s.ioOut[i];
  if ((i = LineOf(key, "io_in")) >= 0) return &s.ioIn[i];
  if ((i = LineOf(key, "io_in_mode")) >= 0) return &s.ioInMode[i];
  if ((i = LineOf(key, "io_out_mode")) >= 0) return &s.ioOutMode[i];
  if ((i = LineOf(key, "pwm_cycle")) >= 0) return &s.pwmCycle[i];
  if ((i = LineOf(key, "pwm_duty")) >= 0) return &s.pwmDuty[i];
  return nullptr;
}

// Compares the key with each name in the settings list, then tries the numbered line keys. The
// pointer leads into s, so use it only while mu_ is held; null means the key is not an integer
// setting.
int64_t* SettingOf(Settings& s, const std::string& key) {
#define QM_SIM_MATCH_SETTING(name, member) \
  if (key == name) return &s.member;
  QM_SIM_INT_SETTINGS(QM_SIM_MATCH_SETTING)
#undef QM_SIM_MATCH_SETTING
  return LineArray(s, key);
}

// Direct access to the record: a write through this pointer skips the checks and alignment of
// SetResolution, and fields derived from it are not updated.
int32_t* ResolutionInt(CameraResolution& r, const std::string& key) {
  if (key == "resolution_index") return &r.iIndex;
  if (key == "offset_x") return &r.iHOffsetFOV;
  if (key == "offset_y") return &r.iVOffsetFOV;
  if (key == "fov_width") return &r.iWidthFOV;
  if (key == "fov_height") return &r.iHeightFOV;
  if (key == "out_width") return &r.iWidth;
  if (key == "out_height") return &r.iHeight;
  if (key == "final_width") return &r.iWidthZoomSw;
  if (key == "final_height") return &r.iHeightZoomSw;
  return nullptr;
}

uint32_t* ResolutionMask(CameraResolution& r, const std::string& key) {
  if (key == "bin_sum_mask") return &r.uBinSumMode;
  if (key == "bin_avg_mask") return &r.uBinAverageMode;
  if (key == "skip_mask") return &r.uSkipMode;
  if (key == "resample_mask") return &r.uResampleMask;
  return nullptr;
}

}  // namespace

// Tries the writable values first, then those that can only be read here. An unknown key returns
// false and leaves *value unchanged.
bool Camera::GetState(const std::string& key, int64_t* value) {
  std::lock_guard<std::mutex> lk(mu_);
  if (int64_t* p = SettingOf(s_, key)) {
    *value = *p;
  } else if (int32_t* r = ResolutionInt(s_.resolution, key)) {
    *value = *r;
  } else if (uint32_t* m = ResolutionMask(s_.resolution, key)) {
    *value = *m;
  } else if (key == "exposure_us") {
    *value = static_cast<int64_t>(s_.exposureUs);
  } else if (key == "playing") {
    *value = playing_ ? 1 : 0;
  } else if (key == "open") {
    *value = open_ ? 1 : 0;
  } else if (key == "handle") {
    *value = handle_;
  } else if (key == "disconnected") {
    *value = disconnected_ ? 1 : 0;
  } else if (key == "callback_set") {
    *value = callback_ != nullptr ? 1 : 0;
  } else if (key == "queue_length") {
    *value = static_cast<int64_t>(queue_.size());
  } else if (key == "lent_buffers") {
    *value = static_cast<int64_t>(lent_.size());
  } else if (key == "frames_captured") {
    *value = captured_;
  } else if (key == "frames_dropped") {
    *value = dropped_;
  } else if (key == "frames_delivered") {
    *value = delivered_;
  } else if (key == "triggers") {
    *value = triggers_;
  } else if (key == "last_frame_id") {
    *value = lastFrameId_;
  } else if (key == "width_max") {
    *value = spec_.width;
  } else if (key == "height_max") {
    *value = spec_.height;
  } else if (key == "mono") {
    *value = spec_.mono ? 1 : 0;
  } else if (key == "bits") {
    *value = spec_.bits;
  } else if (key == "trigger_modes") {
    *value = spec_.triggerModes;
  } else {
    return false;
  }
  return true;
}

// Accepts settings, resolution fields and exposure; keys such as "playing" can be read but return
// false here. Values are stored without a range check, and resolution fields keep just 32 bits.
bool Camera::SetState(const std::string& key, int64_t value) {
  std::lock_guard<std::mutex> lk(mu_);
  if (int64_t* p = SettingOf(s_, key)) {
    *p = value;
  } else if (int32_t* r = ResolutionInt(s_.resolution, key)) {
    *r = static_cast<int32_t>(value);
  } else if (uint32_t* m = ResolutionMask(s_.resolution, key)) {
    *m = static_cast<uint32_t>(value);
  } else if (key == "exposure_us") {
    s_.exposureUs = static_cast<double>(value);
  } else {
    return false;
  }
  // Wakes Run so that it works out its next capture time from the new value.
  cv_.notify_all();
  return true;
}

bool Camera::GetStateReal(const std::string& key, double* value) {
  if (key == "exposure_us") {
    // Locked in this branch alone, because GetState below takes mu_ itself and std::mutex cannot
    // be locked twice by one thread.
    std::lock_guard<std::mutex> lk(mu_);
    *value = s_.exposureUs;
    return true;
  }
  if (key == "fps") {
    *value = spec_.fps;
    return true;
  }
  if (key == "gain_step") {
    *value = spec_.gainStep;
    return true;
  }
  if (key == "trigger_rate") {
    *value = spec_.triggerRate;
    return true;
  }
  int64_t v = 0;
  if (!GetState(key, &v)) return false;
  *value = static_cast<double>(v);
  return true;
}

bool Camera::SetStateReal(const std::string& key, double value) {
  // Exposure is stored as a real number, so it keeps the fraction that the integer route would
  // drop.
  if (key == "exposure_us") {
    std::lock_guard<std::mutex> lk(mu_);
    s_.exposureUs = value;
    cv_.notify_all();
    return true;
  }
  // Converting NaN or infinity to an integer is undefined. Finite values lose their fraction: 2.9
  // is stored as 2.
  if (!std::isfinite(value)) return false;
  return SetState(key, static_cast<int64_t>(value));
}

// Text keys are separate from the numeric ones and can only be read. The description is read with
// a length limit, so a field without a terminator does not run on.
bool Camera::GetStateText(const std::string& key, std::string* value) {
  std::lock_guard<std::mutex> lk(mu_);
  if (key == "settings_title") {
    *value = s_.settingsTitle;
  } else if (key == "name") {
    *value = spec_.name;
  } else if (key == "model") {
    *value = spec_.model;
  } else if (key == "port") {
    *value = spec_.port;
  } else if (key == "serial") {
    *value = spec_.serial;
  } else if (key == "resolution_description") {
    *value = std::string(s_.resolution.acDescription, strnlen(s_.resolution.acDescription, sizeof s_.resolution.acDescription));
  } else {
    return false;
  }
  return true;
}

}  // namespace qmsim
