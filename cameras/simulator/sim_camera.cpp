// Simulated camera: settings defaults, resolution rules, the sensor's schedule and its frames.
#include "cameras/simulator/sim_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qmsim {

using camsdk::Setting;

namespace {

// ScheduleTriggerLocked stops adding frames once due_ holds this many, so a huge trigger count or
// a flood of triggers cannot grow the queue without bound. The frames beyond it are dropped, but
// the trigger itself is still counted.
constexpr size_t kMaxPendingTriggers = 4096;
// Bounds the idle buffers only; buffers held by frames are not counted.
constexpr size_t kPoolSize = 4;

// Clears the whole field first, so no old bytes stay behind a shorter text. A text of 32 bytes
// fills the field and leaves no terminating zero, so a reader must stop at the field size.
void CopyField(char (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

int64_t RawBytes(int w, int h, int bits) { return static_cast<int64_t>(w) * h * RawBytesPerSample(bits); }

// Each mask bit replaces one field on its own: mask 5 (1 + 4) changes the media type and the
// width, mask 0 changes nothing. Only the head is altered; the pixel buffer keeps the size it was
// captured with.
void ApplyHeadOverride(const SimCamera::HeadOverride& o, CameraFrameHead* head) {
  if ((o.mask & 1) != 0) head->uiMediaType = o.mediaType;
  if ((o.mask & 2) != 0) head->uBytes = o.bytes;
  if ((o.mask & 4) != 0) head->iWidth = o.width;
  if ((o.mask & 8) != 0) head->iHeight = o.height;
}

}  // namespace

// Raw buffers given back by frames, reused by the next ones.
struct SimBufferPool {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> buffers;

  // Hands out the buffer given back last, or a new one when the pool is empty. A reused buffer
  // still holds old pixels, so the caller must overwrite all of it.
  std::vector<uint8_t> Take(size_t size) {
    std::vector<uint8_t> b;
    {
      std::lock_guard<std::mutex> lk(mu);
      if (!buffers.empty()) {
        b = std::move(buffers.back());
        buffers.pop_back();
      }
    }
    // Done after the lock is released, so that allocating or zeroing memory does not hold up other
    // threads using the pool.
    b.resize(size);
    return b;
  }
  void Give(std::vector<uint8_t>&& b) {
    std::lock_guard<std::mutex> lk(mu);
    // With the pool full the vector is not moved from, so its memory goes when the caller's object
    // is destroyed.
    if (buffers.size() < kPoolSize) buffers.push_back(std::move(b));
  }
};

namespace {

// A captured frame: what the camera held when it was taken; its pixels are rendered when it is taken
// from the queue, and the head override of that moment applies.
class SimFrame : public camsdk::Frame {
 public:
  // The frame shares ownership of the pool but only points to the camera, so the camera must still
  // exist when Prepare runs.
  SimFrame(SimCamera* camera, std::shared_ptr<SimBufferPool> pool, std::vector<uint8_t> buffer,
           const CaptureInfo& capture)
      : camera_(camera), pool_(std::move(pool)), buffer_(std::move(buffer)), capture_(capture) {}
  ~SimFrame() override;
  // The buffer was sized in CaptureLocked from the same capture_ values that are rendered here.
  // The override comes from the moment of this call, not of the capture, and does not influence
  // the rendering.
  void Prepare() override {
    RenderRaw(camera_->Sensor(), capture_, buffer_.data());
    ApplyHeadOverride(camera_->HeadOverrideOf(0), &head);
  }
  uint8_t* Data() override { return buffer_.data(); }
  int64_t Size() const override { return static_cast<int64_t>(buffer_.size()); }

 private:
  SimCamera* camera_;
  std::shared_ptr<SimBufferPool> pool_;
  std::vector<uint8_t> buffer_;
  CaptureInfo capture_;
};

}  // namespace

// Touches the pool alone, not the camera, and works whether or not Prepare was ever called.
SimFrame::~SimFrame() { pool_->Give(std::move(buffer_)); }

// mediaTable_ is copied from the member spec_, since the parameter has already been moved from.
// This relies on spec_ being declared before mediaTable_ in the class.
SimCamera::SimCamera(int index, CameraSpec spec)
    : index_(index), spec_(std::move(spec)), mediaTable_(spec_.mediaTypes), pool_(std::make_shared<SimBufferPool>()) {
  limits_.sensorWidth = spec_.width;
  limits_.sensorHeight = spec_.height;
  limits_.mono = spec_.mono;
  limits_.triggerModes = spec_.triggerModes;
  limits_.ioInputs = spec_.ioInputs;
  limits_.ioOutputs = spec_.ioOutputs;
  limits_.queueDepth = spec_.queueDepth;
  s_ = DefaultSettings();
}

// Stops a sensor thread that Close has not ended. The lock must be released before the join,
// because Run needs it to wake up and see stop_.
SimCamera::~SimCamera() {
  std::unique_lock<std::mutex> lk(mu_);
  if (thread_.joinable()) {
    stop_ = true;
    cv_.notify_all();
    lk.unlock();
    thread_.join();
  }
}

camsdk::Settings SimCamera::DefaultSettings() const {
  camsdk::Settings s;
  s.exposureUs = spec_.exposureDefault;
  // The number of steps that gives a real gain of 1.0: a step of 0.125 gives 8, a step of 0.0625
  // gives 16. The result is then held inside the camera's gain range.
  const double unit = std::round(1.0 / spec_.gainStep);
  s.analogGain = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(unit), spec_.gainMin), spec_.gainMax);
  // Colour gains are in hundredths; CaptureLocked divides them by 100, so 100 means a factor of
  // 1.0.
  s.gainR = s.gainG = s.gainB = 100;
  s.gamma = 100;
  s.contrast = 100;
  s.saturation = 100;
  s.triggerCount = 1;
  // Index 2 of kSpeedScale, which is the full configured frame rate.
  s.frameSpeed = 2;
  s.aeTarget = 120;
  s.clrTempPreset = 2;
  s.denoise3dCount = 0;
  s.outFormat = spec_.mono ? camsdk::kOutGrey8 : camsdk::kOutBgr24;
  for (int i = 0; i < camsdk::kMaxIoLines; ++i) {
    s.ioOutMode[i] = 3;
    s.pwmCycle[i] = 1000;
    s.pwmDuty[i] = 50;
  }
  s.ioOutMode[0] = 1;
  // A zeroed request has iIndex 0 and so selects the first preset, which CompleteSpec makes the
  // whole sensor. The const_cast is needed only because WriteResolution is not declared const; it
  // changes no member.
  CameraResolution full{};
  const_cast<SimCamera*>(this)->WriteResolution(full, &s.resolution);
  return s;
}

void SimCamera::FillDeviceInfo(CameraDeviceInfo* info) {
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

void SimCamera::FillCapability(CameraCapability* cap) {
  std::memset(cap, 0, sizeof *cap);
  cap->pTriggerDesc = nullptr;
  cap->iTriggerDesc = spec_.triggerModes;
  // Points into this object: the pointer holds as long as the camera exists and mediaTable_ is not
  // resized.
  cap->pMediaTypeDesc = mediaTable_.data();
  cap->iMediaTypeDesc = static_cast<int32_t>(mediaTable_.size());
  cap->fAnalogGainStep = spec_.gainStep;
  // The mask is read once, so width and height are chosen by the same value. Bit 1 replaces the
  // width, bit 2 the height.
  const uint32_t reported = sensorMask_.load();
  cap->iHeightMax = (reported & 2) != 0 ? reportedHeight_.load() : spec_.height;
  cap->iWidthMax = (reported & 1) != 0 ? reportedWidth_.load() : spec_.width;
  cap->bMonoSensor = spec_.mono ? 1 : 0;
}

// Any stage other than 0 counts as stage 1. The whole override is replaced, so passing one with
// mask 0 ends it.
void SimCamera::SetHeadOverride(int stage, const HeadOverride& o) {
  std::lock_guard<std::mutex> lk(mu_);
  headOverride_[stage == 0 ? 0 : 1] = o;
}

SimCamera::HeadOverride SimCamera::HeadOverrideOf(int stage) {
  std::lock_guard<std::mutex> lk(mu_);
  return headOverride_[stage == 0 ? 0 : 1];
}

void SimCamera::AfterProcess(CameraFrameHead* head) { ApplyHeadOverride(HeadOverrideOf(1), head); }

// The mask is stored last and FillCapability loads it first, so a reader that sees a new bit also
// finds the size belonging to it.
void SimCamera::SetReportedSensorSize(uint32_t mask, int32_t width, int32_t height) {
  reportedWidth_.store(width);
  reportedHeight_.store(height);
  sensorMask_.store(mask);
}

uint32_t SimCamera::RawMediaType() { return qmsim::RawMediaType(spec_.mono, spec_.bits); }

// ---- settings ---------------------------------------------------------------------------------------

int SimCamera::Write(Setting id, int, int64_t* value) {
  // Gain is clamped and written back, not refused: with a range of 8 to 128, a request of 200
  // becomes 128 and 2 becomes 8.
  if (id == Setting::kAnalogGain) {
    *value = std::min<int64_t>(std::max<int64_t>(*value, spec_.gainMin), spec_.gainMax);
  } else if (id == Setting::kTriggerMode) {
    // Modes are refused, not clamped: a camera with two trigger modes takes 0 and 1 only.
    if (*value < 0 || *value >= spec_.triggerModes) return CAMERA_STATUS_PARAMETER_INVALID;
    std::lock_guard<std::mutex> lk(mu_);
    // Frames still due from the old mode must not appear in the new one. Writing the same mode
    // again keeps them.
    if (s_.triggerMode != *value) due_.clear();
    s_.triggerMode = *value;
    const auto now = Clock::now();
    // Both timers restart from now. A time left from an earlier mode would lie in the past and
    // release a frame at once.
    nextContinuous_ = now + FramePeriodLocked();
    if (spec_.triggerRate > 0) {
      nextHardware_ =
          now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / spec_.triggerRate));
    }
    // Run may be asleep until a time of the old mode, or with no time limit at all.
    cv_.notify_all();
  }
  return CAMERA_STATUS_SUCCESS;  // the core holds every setting of the simulated camera
}

int SimCamera::Read(Setting, int, int64_t*) { return camsdk::kUseStored; }

// Clamps the value in place and does not touch s_; the sensor thread sees a new exposure once
// Changed has copied the core's settings.
int SimCamera::WriteExposure(double* us) {
  *us = std::min(std::max(*us, spec_.exposureMin), spec_.exposureMax);
  return CAMERA_STATUS_SUCCESS;
}

int SimCamera::ReadExposure(double*) { return camsdk::kUseStored; }

// Index 255 asks for a custom region, other values pick a preset. The result is built in r and
// copied out only on success, so a refused request leaves *applied as it was. Nothing is stored in
// the camera here.
int SimCamera::WriteResolution(const CameraResolution& req, CameraResolution* applied) {
  CameraResolution r{};
  if (req.iIndex == 255) {
    // A custom region cannot skip or resample, and may sum or average but not both.
    if (req.uSkipMode != 0 || req.uResampleMask != 0 || (req.uBinSumMode != 0 && req.uBinAverageMode != 0))
      return CAMERA_STATUS_NOT_SUPPORTED;
    const uint32_t mask = req.uBinSumMode ? req.uBinSumMode : req.uBinAverageMode;
    const int f = camsdk::ModeFactor(mask);
    if (f > 4) return CAMERA_STATUS_NOT_SUPPORTED;
    const int align = spec_.mono ? 1 : 2;  // colour regions keep the Bayer phase
    // Size comes before offset, since the room for the offset depends on the final width. On a
    // colour sensor 2448 wide, a request for width 1001 at offset 2000 gives width 1000 and offset
    // 1448 (2448 - 1000). Rounding down afterwards keeps the region inside the sensor.
    int w = std::min(std::max(req.iWidthFOV, f * align), spec_.width);
    int h = std::min(std::max(req.iHeightFOV, f * align), spec_.height);
    w -= w % align;
    h -= h % align;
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
    // Integer division drops pixels that do not fill a whole bin: a region 1002 wide with factor 4
    // gives 250.
    r.iWidth = w / f;
    r.iHeight = h / f;
  } else {
    if (req.iIndex < 0 || req.iIndex >= static_cast<int>(spec_.presets.size())) return CAMERA_STATUS_PARAMETER_INVALID;
    const PresetResolution& p = spec_.presets[static_cast<size_t>(req.iIndex)];
    // Preset binning is by two: 1280x1024 with binsum keeps a field of view of 1280x1024 and
    // delivers 640x512.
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
  r.iWidthZoomHd = r.iWidth;
  r.iHeightZoomHd = r.iHeight;
  r.iWidthZoomSw = r.iWidth;
  r.iHeightZoomSw = r.iHeight;
  *applied = r;
  return CAMERA_STATUS_SUCCESS;
}

void SimCamera::Changed() {
  if (core_ == nullptr) return;
  // Fetched before mu_ is taken, so this call into the core does not run with the camera's lock
  // held.
  camsdk::Settings s = core_->SnapshotSettings();
  std::lock_guard<std::mutex> lk(mu_);
  s_ = std::move(s);
  // Lets Run work out its next time from the new settings. nextContinuous_ is not moved, so a new
  // frame period counts from the next continuous frame on.
  cv_.notify_all();
}

// ---- lifecycle --------------------------------------------------------------------------------------

int SimCamera::Open(camsdk::Camera* core) {
  core_ = core;
  camsdk::Settings s = core_->SnapshotSettings();
  std::unique_lock<std::mutex> lk(mu_);
  // A joinable thread means the camera is already open.
  if (thread_.joinable()) return CAMERA_STATUS_FAILED;
  // A camera another program holds open is refused, as a real camera's link is.
  CameraClaim::Result claimed = CameraClaim::Result::kFailed;
  std::string why;
  // Known by its place in the configuration and its identity: cameras configured alike stay apart.
  claim_ = CameraClaim::Take(
      std::to_string(index_) + "\n" + spec_.model + "\n" + spec_.serial + "\n" + spec_.name + "@" + spec_.port,
      &claimed, &why);
  // Only a failure to make the claim is printed; a camera held elsewhere is refused without a
  // message.
  if (claimed == CameraClaim::Result::kFailed) std::fprintf(stderr, "simulated camera SDK: %s\n", why.c_str());
  if (claimed != CameraClaim::Result::kClaimed) return CAMERA_STATUS_FAILED;
  s_ = std::move(s);
  // All state is reset before the thread starts, and mu_ stays held until return, so Run cannot
  // see it half set. Frame numbers and time stamps begin again at zero, and no frame is taken
  // before Start.
  stop_ = false;
  playing_ = false;
  openTime_ = Clock::now();
  due_.clear();
  nextFrameId_ = 0;
  triggers_ = 0;
  thread_ = std::thread([this] { Run(); });
  return CAMERA_STATUS_SUCCESS;
}

// Must not be called on the sensor thread, which cannot join itself. The claim is given up last,
// after the thread has ended, so no other program gets the camera while this one is still taking
// frames.
void SimCamera::Close() {
  std::unique_lock<std::mutex> lk(mu_);
  stop_ = true;
  playing_ = false;
  due_.clear();
  cv_.notify_all();
  lk.unlock();
  if (thread_.joinable()) thread_.join();
  lk.lock();
  thread_ = std::thread();
  claim_.reset();
}

// playing_ is kept, so frames resume after a reconnect without a new Start. The continuous timer
// restarts from now, so the frames missed meanwhile are not made up.
void SimCamera::SetDisconnected(bool lost) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    disconnected_.store(lost);
    if (lost) due_.clear();
    nextContinuous_ = Clock::now() + FramePeriodLocked();
    cv_.notify_all();
  }
  // Called after mu_ is released, as the core may call back into this camera.
  if (core_ != nullptr) core_->Wake();
}

// ---- acquisition ------------------------------------------------------------------------------------

SimCamera::Clock::duration SimCamera::FramePeriodLocked() const {
  static constexpr double kSpeedScale[3] = {0.25, 0.5, 1.0};
  // Clamped because it indexes the table; a setting outside 0 to 2 would read beyond it.
  const int speed = static_cast<int>(std::min<int64_t>(std::max<int64_t>(s_.frameSpeed, 0), 2));
  // At 60 fps, speed 2 gives about 16667 microseconds and speed 0 gives about 66667. An exposure
  // of 30000 then stretches the first to 30000, as frames cannot follow faster than they are
  // exposed.
  double us = 1e6 / (spec_.fps * kSpeedScale[speed]);
  us = std::max(us, s_.exposureUs);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(us));
}

int SimCamera::Start() {
  std::lock_guard<std::mutex> lk(mu_);
  // A second Start while playing leaves the timers alone. After the first, a continuous frame
  // comes one full period later, not at once.
  if (!playing_) {
    playing_ = true;
    const auto now = Clock::now();
    nextContinuous_ = now + FramePeriodLocked();
    if (spec_.triggerRate > 0) {
      nextHardware_ =
          now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / spec_.triggerRate));
    }
  }
  cv_.notify_all();
  return CAMERA_STATUS_SUCCESS;
}

// Does not wait for a frame that CaptureLocked is just handing over, since mu_ is free during that
// call; such a frame can still arrive after Stop returns.
int SimCamera::Stop() {
  std::lock_guard<std::mutex> lk(mu_);
  playing_ = false;
  due_.clear();
  cv_.notify_all();
  return CAMERA_STATUS_SUCCESS;
}

// The caller holds mu_. With a frame period of 50 ms, exposure 10 ms, delay 5 ms, interval 20 ms
// and count 3, the frames fall due 15, 65 and 115 ms from now: the spacing is the longer of period
// and interval.
void SimCamera::ScheduleTriggerLocked(Clock::time_point now) {
  using std::chrono::duration;
  using std::chrono::duration_cast;
  ++triggers_;
  const int64_t count = std::max<int64_t>(s_.triggerCount, 1);
  const auto delay = duration_cast<Clock::duration>(
      duration<double, std::micro>(static_cast<double>(s_.triggerDelayUs) + s_.exposureUs));
  const auto spacing =
      std::max(FramePeriodLocked(), duration_cast<Clock::duration>(std::chrono::microseconds(s_.triggerIntervalUs)));
  // Frames are appended in the order of their triggers, and Run looks only at the front, so a
  // later trigger's frames wait for those of earlier ones.
  for (int64_t i = 0; i < count && due_.size() < kMaxPendingTriggers; ++i) due_.push_back(now + delay + spacing * i);
  cv_.notify_all();
}

// A trigger that comes while stopped, disconnected or in another mode is ignored, yet still
// reported as success.
int SimCamera::SoftTrigger() {
  std::lock_guard<std::mutex> lk(mu_);
  if (playing_ && !disconnected_ && s_.triggerMode == 1) ScheduleTriggerLocked(Clock::now());
  return CAMERA_STATUS_SUCCESS;
}

// The hardware counterpart of SoftTrigger, for mode 2; its frames go through the same queue as
// those of the configured trigger rate.
int SimCamera::FireTrigger() {
  std::lock_guard<std::mutex> lk(mu_);
  if (playing_ && !disconnected_ && s_.triggerMode == 2) ScheduleTriggerLocked(Clock::now());
  return 0;
}

SensorInfo SimCamera::Sensor() const {
  SensorInfo s;
  s.width = spec_.width;
  s.height = spec_.height;
  s.mono = spec_.mono;
  s.bits = spec_.bits;
  // A borrowed pointer: the images belong to spec_, so the result must not be used after the
  // camera is gone.
  s.replay = spec_.replay.get();
  s.chart = spec_.pattern == SensorPattern::kChart;
  return s;
}

// Reads only its arguments and the constant spec_, so it may be called with or without mu_.
CaptureInfo SimCamera::Snapshot(const camsdk::Settings& s, uint32_t frameId) const {
  CaptureInfo c;
  c.frameId = frameId;
  c.exposureUs = s.exposureUs;
  // The setting counts gain steps: 16 steps of 0.0625 are a real gain of 1.0.
  c.realGain = static_cast<double>(s.analogGain) * spec_.gainStep;
  const CameraResolution& r = s.resolution;
  // A record set through the state interface may be anything: keep the region on the sensor.
  c.width = std::min(std::max(r.iWidthFOV, 1), spec_.width);
  c.height = std::min(std::max(r.iHeightFOV, 1), spec_.height);
  c.offsetX = std::min(std::max(r.iHOffsetFOV, 0), spec_.width - c.width);
  c.offsetY = std::min(std::max(r.iVOffsetFOV, 0), spec_.height - c.height);
  // Colour offsets are rounded down to even numbers, 425 to 424, to start on the same Bayer phase
  // as the sensor.
  if (!spec_.mono) {
    c.offsetX &= ~1;
    c.offsetY &= ~1;
  }
  return c;
}

// Entered and left with lk held, but other threads may change any state while it is released for
// the delivery. Run therefore goes back to its loop and reads everything again.
void SimCamera::CaptureLocked(std::unique_lock<std::mutex>& lk, Clock::time_point now) {
  const CaptureInfo c = Snapshot(s_, nextFrameId_++);
  auto frame = std::make_unique<SimFrame>(this, pool_,
                                          pool_->Take(static_cast<size_t>(RawBytes(c.width, c.height, spec_.bits))), c);
  CameraFrameHead& h = frame->head;
  h.uiMediaType = RawMediaType();
  h.uBytes = static_cast<uint32_t>(RawBytes(c.width, c.height, spec_.bits));
  h.iWidth = c.width;
  h.iHeight = c.height;
  h.uiFrameId = c.frameId;
  // Time since Open in units of 0.1 ms: 2,500,000 microseconds become 25000. The 32-bit value
  // wraps after about five days.
  h.uiTimeStamp =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - openTime_).count() / 100);
  h.uiExpTime = static_cast<uint32_t>(c.exposureUs);
  h.fAnalogGain = static_cast<float>(c.realGain);
  h.iGamma = static_cast<int32_t>(s_.gamma);
  h.iContrast = static_cast<int32_t>(s_.contrast);
  h.iSaturation = static_cast<int32_t>(s_.saturation);
  h.fRgain = static_cast<float>(s_.gainR) / 100.0f;
  h.fGgain = static_cast<float>(s_.gainG) / 100.0f;
  h.fBgain = static_cast<float>(s_.gainB) / 100.0f;
  // The core may wait for the callback, which may call this camera.
  lk.unlock();
  core_->Deliver(std::move(frame));
  lk.lock();
}

void SimCamera::Run() {
  std::unique_lock<std::mutex> lk(mu_);
  while (!stop_) {
    // Nothing can fall due in this state, so the thread sleeps until Start, a reconnect or Close
    // wakes it.
    if (!playing_ || disconnected_) {
      cv_.wait(lk);
      continue;
    }
    const auto now = Clock::now();
    const int64_t mode = s_.triggerMode;
    const bool hwRate = mode == 2 && spec_.triggerRate > 0;
    // The maximum stands for no planned time; the sources active in this mode then pull it
    // forward.
    auto next = Clock::time_point::max();
    if (mode == 0) next = nextContinuous_;
    if (!due_.empty()) next = std::min(next, due_.front());
    if (hwRate) next = std::min(next, nextHardware_);
    // After each wait the loop starts over, so a spurious wake-up or a changed setting only leads
    // to a new calculation.
    if (now < next) {
      if (next == Clock::time_point::max()) {
        cv_.wait(lk);
      } else {
        cv_.wait_until(lk, next);
      }
      continue;
    }
    if (hwRate && now >= nextHardware_) {
      const auto period =
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / spec_.triggerRate));
      // Adding to the planned time, not to now, keeps the rate from drifting. If that is still
      // past, the missed beats are skipped: period 100 ms, planned 100, now 350 gives 200, which
      // is too early, so 450.
      nextHardware_ += period;
      if (nextHardware_ < now) nextHardware_ = now + period;
      ScheduleTriggerLocked(now);
      continue;
    }
    if (mode == 0 && now >= nextContinuous_) {
      const auto period = FramePeriodLocked();
      // Moved on before the capture, which releases the lock: a Write or Start in that gap may set
      // a new time, and it must not be overwritten.
      nextContinuous_ += period;
      if (nextContinuous_ < now) nextContinuous_ = now + period;  // late: skip rather than burst
      CaptureLocked(lk, now);
      continue;
    }
    if (!due_.empty() && now >= due_.front()) {
      // Removed before the capture, because Stop may clear the queue while the lock is released.
      due_.pop_front();
      CaptureLocked(lk, now);
    }
  }
}

// Runs on the caller's thread. A null or too small buffer gets nothing written and the needed byte
// count is returned, so a caller can ask for the size first; -1 means the frame cannot be
// processed to this format.
int64_t SimCamera::RenderFrame(uint32_t frameId, uint32_t format, uint8_t* out, int64_t size, int* width, int* height) {
  const camsdk::Settings settings = core_->SnapshotSettings();
  const CaptureInfo c = Snapshot(settings, frameId);
  camsdk::IspSettings isp = core_->Isp();
  isp.outFormat = format;
  std::vector<uint8_t> raw(static_cast<size_t>(RawBytes(c.width, c.height, spec_.bits)));
  camsdk::RawFrame rf;
  rf.data = raw.data();
  rf.width = c.width;
  rf.height = c.height;
  camsdk::RawFormatOf(RawMediaType(), &rf.layout);
  camsdk::IspOutput o;
  if (!camsdk::IspOutputSize(rf, isp, &o)) return -1;
  if (width != nullptr) *width = o.width;
  if (height != nullptr) *height = o.height;
  if (out == nullptr || size < o.bytes) return o.bytes;
  RenderRaw(Sensor(), c, raw.data());
  if (!camsdk::ProcessFrame(rf, isp, out, size, &o)) return -1;
  return o.bytes;
}

// ---- state keys -------------------------------------------------------------------------------------

bool SimCamera::GetState(const std::string& key, int64_t* value) {
  std::lock_guard<std::mutex> lk(mu_);
  if (key == "disconnected") {
    *value = disconnected_ ? 1 : 0;
  } else if (key == "triggers") {
    *value = triggers_;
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

bool SimCamera::GetStateReal(const std::string& key, double* value) {
  if (key == "fps") {
    *value = spec_.fps;
  } else if (key == "gain_step") {
    *value = spec_.gainStep;
  } else if (key == "trigger_rate") {
    *value = spec_.triggerRate;
  } else {
    // Other keys are tried as integers, so "bits" yields 12.0 for a 12-bit sensor. mu_ must not be
    // held here, since GetState locks it itself.
    int64_t v = 0;
    if (!GetState(key, &v)) return false;
    *value = static_cast<double>(v);
  }
  return true;
}

bool SimCamera::GetStateText(const std::string& key, std::string* value) {
  if (key == "name") {
    *value = spec_.name;
  } else if (key == "model") {
    *value = spec_.model;
  } else if (key == "port") {
    *value = spec_.port;
  } else if (key == "serial") {
    *value = spec_.serial;
  } else {
    return false;
  }
  return true;
}

}  // namespace qmsim
