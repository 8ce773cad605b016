// The core's side of one camera: settings store, frame queue and lent buffers, callback thread,
// processing of raw frames, state keys.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "cameras/core/camsdk.h"

namespace camsdk {
namespace {

constexpr size_t kMaxLentBuffers = 16;
constexpr size_t kMaxPendingCallbacks = 1;  // the frame waiting for a busy callback

int64_t RawBytes(int w, int h, const RawLayout& layout) {
  return static_cast<int64_t>(w) * h * RawBytesPerPixel(layout);
}

}  // namespace

Camera::Camera(std::unique_ptr<Device> device) : device_(std::move(device)) {}

Camera::~Camera() {
  std::thread thread;
  {
    qm::MutexLock lk(mu_);
    if (!thread_.joinable()) return;
    stop_ = true;
    callbackCv_.notify_all();
    thread.swap(thread_);
  }
  thread.join();
}

Settings Camera::SnapshotSettings() {
  qm::MutexLock lk(mu_);
  return s_;
}

void Camera::ResetSettings(const Settings& defaults) {
  qm::MutexLock lk(mu_);
  s_ = defaults;
  mirroredInDevice_[0] = mirroredInDevice_[1] = false;
}

// ---- lifecycle --------------------------------------------------------------------------------------

int Camera::Open(int handle) {
  {
    qm::MutexLock lk(mu_);
    if (open_ || thread_.joinable()) return CAMERA_STATUS_FAILED;
    open_ = true;
    handle_ = handle;
    stop_ = false;
    playing_ = false;
    queue_.clear();
    pending_.clear();
    lastFrameId_ = -1;
    captured_ = dropped_ = delivered_ = 0;
    callback_ = nullptr;
    callbackContext_ = nullptr;
  }
  int rc = CAMERA_STATUS_FAILED;
  try {
    rc = device_->Open(this);
  } catch (const std::exception&) {
    rc = CAMERA_STATUS_FAILED;  // a device that could not start its own threads, say
  }
  qm::MutexLock lk(mu_);
  if (rc == CAMERA_STATUS_SUCCESS) {
    // Opening resets the output format: 8-bit grey for monochrome sensors, BGR24 for colour ones.
    s_.outFormat = device_->limits().mono ? kOutGrey8 : kOutBgr24;
    try {
      thread_ = std::thread([this] { RunCallbacks(); });
      threadId_ = thread_.get_id();
      return CAMERA_STATUS_SUCCESS;
    } catch (const std::exception&) {
      // No callback thread (the system refuses threads): the camera is not opened.
      rc = CAMERA_STATUS_FAILED;
      lk.Unlock();
      device_->Close();
      lk.Lock();
    }
  }
  open_ = false;
  handle_ = 0;
  return rc;
}

int Camera::Close() {
  std::thread thread;
  {
    qm::MutexLock lk(mu_);
    if (!open_ || stop_) return CAMERA_STATUS_PARAMETER_INVALID;
    if (OnCallbackThread()) return CAMERA_STATUS_FAILED;  // cannot join the thread from itself
    stop_ = true;
    playing_ = false;
    callbackCv_.notify_all();
    roomCv_.notify_all();
    frameCv_.notify_all();
    thread.swap(thread_);
    ++callbackWaits_;  // the join waits for a running callback
  }
  if (thread.joinable()) thread.join();
  {
    qm::MutexLock lk(mu_);
    --callbackWaits_;
  }
  device_->Stop();
  // Frames go back to the device while it is still connected, then the device lets go.
  std::deque<FramePtr> queued, pending;
  std::map<uint8_t*, FramePtr> lent;
  {
    qm::MutexLock lk(mu_);
    queued.swap(queue_);
    pending.swap(pending_);
    lent.swap(lent_);
  }
  queued.clear();
  pending.clear();
  lent.clear();
  device_->Close();
  qm::MutexLock lk(mu_);
  open_ = false;
  handle_ = 0;
  stop_ = false;
  threadId_ = std::thread::id();
  callback_ = nullptr;
  callbackContext_ = nullptr;
  frameCv_.notify_all();  // fetches still waiting give up
  roomCv_.notify_all();
  idleCv_.notify_all();
  return CAMERA_STATUS_SUCCESS;
}

bool Camera::IsOpen() {
  qm::MutexLock lk(mu_);
  return open_;
}

int Camera::Handle() {
  qm::MutexLock lk(mu_);
  return handle_;
}

// ---- frames -----------------------------------------------------------------------------------------

void Camera::Deliver(FramePtr frame) {
  std::vector<FramePtr> dropped;
  {
    qm::MutexLock lk(mu_);
    // A frame for the callback waits until the one before it was taken: every frame reaches the
    // callback, and a slow callback holds the camera back (a link then loses frames itself).
    while (open_ && !stop_ && playing_ && callback_ != nullptr && !pending_.empty()) roomCv_.wait(lk.unique());
    if (!open_ || stop_ || !playing_) {
      dropped.push_back(std::move(frame));
    } else {
      ++captured_;
      const bool toCallback = callback_ != nullptr;
      std::deque<FramePtr>& to = toCallback ? pending_ : queue_;
      const size_t depth =
          toCallback ? kMaxPendingCallbacks : static_cast<size_t>(std::max(1, device_->limits().queueDepth));
      to.push_back(std::move(frame));
      while (to.size() > depth) {
        dropped.push_back(std::move(to.front()));
        to.pop_front();
        ++dropped_;
      }
      // Only the thread the frame is for is woken.
      if (toCallback) {
        callbackCv_.notify_one();
      } else {
        frameCv_.notify_all();
      }
    }
  }
  // Dropped frames go back to the device outside the lock.
}

void Camera::Wake() {
  qm::MutexLock lk(mu_);
  frameCv_.notify_all();
}

void Camera::RunCallbacks() {
  qm::MutexLock lk(mu_);
  while (!stop_) {
    if (pending_.empty()) {
      callbackCv_.wait(lk.unique());
      continue;
    }
    FramePtr frame = std::move(pending_.front());
    pending_.pop_front();
    roomCv_.notify_all();  // a delivery waiting for room goes on
    CAMERA_SNAP_PROC cb = callback_;
    if (cb == nullptr) {
      lk.Unlock();
      frame.reset();
      lk.Lock();
      continue;
    }
    void* ctx = callbackContext_;
    const int handle = handle_;
    callbackBusy_ = true;
    ++callbacksStarted_;
    lastFrameId_ = frame->head.uiFrameId;
    ++delivered_;
    lk.Unlock();
    frame->Prepare();
    lk.Lock();
    callbackData_ = frame->Data();
    callbackSize_ = frame->Size();
    lk.Unlock();
    cb(handle, frame->Data(), &frame->head, ctx);
    lk.Lock();
    callbackData_ = nullptr;
    callbackSize_ = 0;
    callbackBusy_ = false;
    idleCv_.notify_all();
    lk.Unlock();
    frame.reset();
    lk.Lock();
  }
}

void Camera::WaitCallbackIdle(qm::MutexLock& lk) {
  if (OnCallbackThread()) return;
  // Only a callback that started before this call is waited for, so a stream of new ones with a
  // replaced function cannot keep the caller waiting.
  const uint64_t started = callbacksStarted_;
  if (!callbackBusy_) return;
  ++callbackWaits_;
  while (callbackBusy_ && callbacksStarted_ == started) idleCv_.wait(lk.unique());
  --callbackWaits_;
}

int Camera::Play() {
  {
    qm::MutexLock lk(mu_);
    playing_ = true;
  }
  const int rc = device_->Start();
  if (rc != CAMERA_STATUS_SUCCESS) {
    qm::MutexLock lk(mu_);
    playing_ = false;
    roomCv_.notify_all();
  }
  return rc;
}

int Camera::Pause() {
  std::deque<FramePtr> pending;
  {
    qm::MutexLock lk(mu_);
    playing_ = false;
    pending.swap(pending_);
    roomCv_.notify_all();
  }
  pending.clear();
  const int rc = device_->Stop();
  qm::MutexLock lk(mu_);
  WaitCallbackIdle(lk);
  return rc;
}

int Camera::ClearBuffer() {
  device_->Flush();
  // Only the fetch queue is cleared: a frame waiting for the callback has been delivered and still
  // reaches it.
  std::deque<FramePtr> queued;
  qm::MutexLock lk(mu_);
  queued.swap(queue_);
  lk.Unlock();  // the frames go back to the device outside the lock
  return CAMERA_STATUS_SUCCESS;
}

int Camera::GetImageBuffer(CameraFrameHead* head, uint8_t** buffer, uint32_t waitMs) {
  qm::MutexLock lk(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (queue_.empty() && !device_->Lost() && open_ && !stop_) {
    if (frameCv_.wait_until(lk.unique(), deadline) == std::cv_status::timeout) break;
  }
  if (device_->Lost()) return CAMERA_STATUS_DEVICE_LOST;
  if (!open_ || stop_) return CAMERA_STATUS_FAILED;
  if (queue_.empty()) return CAMERA_STATUS_TIME_OUT;
  if (lent_.size() >= kMaxLentBuffers) return CAMERA_STATUS_FAILED;  // the caller never released its frames
  FramePtr frame = std::move(queue_.front());
  queue_.pop_front();
  lastFrameId_ = frame->head.uiFrameId;
  ++delivered_;
  lk.Unlock();
  frame->Prepare();
  lk.Lock();
  if (!open_ || stop_) {
    lk.Unlock();  // the frame goes back to the device outside the lock
    return CAMERA_STATUS_FAILED;
  }
  uint8_t* data = frame->Data();
  *head = frame->head;
  *buffer = data;
  lent_[data] = std::move(frame);
  return CAMERA_STATUS_SUCCESS;
}

int Camera::ReleaseImageBuffer(uint8_t* buffer) {
  FramePtr frame;
  qm::MutexLock lk(mu_);
  auto it = lent_.find(buffer);
  if (it == lent_.end()) return CAMERA_STATUS_PARAMETER_INVALID;
  frame = std::move(it->second);
  lent_.erase(it);
  lk.Unlock();  // the frame goes back to the device outside the lock
  return CAMERA_STATUS_SUCCESS;
}

int Camera::SetCallback(CAMERA_SNAP_PROC callback, void* context, CAMERA_SNAP_PROC* old) {
  std::deque<FramePtr> pending;
  qm::MutexLock lk(mu_);
  if (old != nullptr) *old = callback_;
  callback_ = callback;
  callbackContext_ = context;
  if (callback == nullptr) pending.swap(pending_);
  roomCv_.notify_all();
  WaitCallbackIdle(lk);
  lk.Unlock();
  return CAMERA_STATUS_SUCCESS;
}

int64_t Camera::LastFrameId() {
  qm::MutexLock lk(mu_);
  return lastFrameId_;
}

// ---- processing -------------------------------------------------------------------------------------

IspSettings Camera::IspLocked() const {
  IspSettings i;
  i.outFormat = static_cast<uint32_t>(s_.outFormat);
  i.mirrorH = s_.mirrorH != 0 && !mirroredInDevice_[0];
  i.mirrorV = s_.mirrorV != 0 && !mirroredInDevice_[1];
  i.rotate = static_cast<int>(s_.rotate & 3);
  i.monochrome = s_.monochrome != 0;
  i.inverse = s_.inverse != 0;
  auto clampInt = [](int64_t v, int lo, int hi) {
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, lo), hi));
  };
  i.gainR = clampInt(s_.gainR, 0, 10000);
  i.gainG = clampInt(s_.gainG, 0, 10000);
  i.gainB = clampInt(s_.gainB, 0, 10000);
  i.saturation = clampInt(s_.saturation, 0, 1000);
  i.gamma = clampInt(s_.gamma, 1, 100000);
  i.contrast = clampInt(s_.contrast, 0, 10000);
  const CameraResolution& r = s_.resolution;
  if (device_->limits().binsInDevice) return i;
  if (r.uBinSumMode != 0 && r.uSkipMode == 0 && r.uResampleMask == 0) {
    i.binMode = 1;
    i.binFactor = ModeFactor(r.uBinSumMode);
  } else if (r.uBinAverageMode != 0 && r.uSkipMode == 0 && r.uResampleMask == 0) {
    i.binMode = 2;
    i.binFactor = ModeFactor(r.uBinAverageMode);
  }
  return i;
}

IspSettings Camera::Isp() {
  qm::MutexLock lk(mu_);
  return IspLocked();
}

int Camera::ImageProcess(const uint8_t* in, uint8_t* out, CameraFrameHead* head) {
  if (in == nullptr || out == nullptr || head == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  IspSettings isp;
  int64_t rawSize = -1;  // size of a raw buffer this camera handed out, -1 for other memory
  {
    qm::MutexLock lk(mu_);
    isp = IspLocked();
    auto it = lent_.find(const_cast<uint8_t*>(in));
    if (it != lent_.end()) {
      rawSize = it->second->Size();
    } else if (callbackData_ != nullptr && in == callbackData_) {
      rawSize = callbackSize_;
    }
  }
  const Limits& lim = device_->limits();
  RawFrame raw;
  if (head->uiMediaType != device_->RawMediaType() || !RawFormatOf(head->uiMediaType, &raw.layout) ||
      head->iWidth <= 0 || head->iHeight <= 0 || head->iWidth > lim.sensorWidth || head->iHeight > lim.sensorHeight ||
      head->uBytes < RawBytes(head->iWidth, head->iHeight, raw.layout))
    return CAMERA_STATUS_PARAMETER_INVALID;
  // A head that claims more than the raw buffer holds is refused rather than read past the buffer.
  if (rawSize >= 0 && RawBytes(head->iWidth, head->iHeight, raw.layout) > rawSize)
    return CAMERA_STATUS_PARAMETER_INVALID;
  raw.data = in;
  raw.width = head->iWidth;
  raw.height = head->iHeight;
  IspOutput o;
  if (!ProcessFrame(raw, isp, out, INT64_MAX, &o)) return CAMERA_STATUS_PARAMETER_INVALID;
  head->uiMediaType = isp.outFormat;
  head->uBytes = static_cast<uint32_t>(o.bytes);
  head->iWidth = o.width;
  head->iHeight = o.height;
  device_->AfterProcess(head);
  return CAMERA_STATUS_SUCCESS;
}

// ---- settings ---------------------------------------------------------------------------------------

int Camera::SetSetting(Setting id, int index, int64_t value) {
  if (!BoundValue(id, &value)) return CAMERA_STATUS_PARAMETER_INVALID;
  const int rc = device_->Write(id, index, &value);
  if (rc != CAMERA_STATUS_SUCCESS && rc != kAppliedInDevice) return rc;
  {
    qm::MutexLock lk(mu_);
    int64_t* slot = SettingSlot(s_, id, index);
    if (slot == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
    *slot = value;
    if (id == Setting::kMirrorH) mirroredInDevice_[0] = rc == kAppliedInDevice;
    if (id == Setting::kMirrorV) mirroredInDevice_[1] = rc == kAppliedInDevice;
  }
  device_->Changed();
  return CAMERA_STATUS_SUCCESS;
}

int Camera::GetSetting(Setting id, int index, int64_t* value) {
  const int rc = device_->Read(id, index, value);
  if (rc != kUseStored) return rc;
  qm::MutexLock lk(mu_);
  const int64_t* slot = SettingSlot(s_, id, index);
  if (slot == nullptr) return CAMERA_STATUS_PARAMETER_INVALID;
  *value = *slot;
  return CAMERA_STATUS_SUCCESS;
}

int Camera::SetExposure(double us) {
  if (!std::isfinite(us)) return CAMERA_STATUS_PARAMETER_INVALID;
  const int rc = device_->WriteExposure(&us);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  {
    qm::MutexLock lk(mu_);
    s_.exposureUs = us;
  }
  device_->Changed();
  return CAMERA_STATUS_SUCCESS;
}

int Camera::GetExposure(double* us) {
  const int rc = device_->ReadExposure(us);
  if (rc != kUseStored) return rc;
  qm::MutexLock lk(mu_);
  *us = s_.exposureUs;
  return CAMERA_STATUS_SUCCESS;
}

int Camera::SetResolution(const CameraResolution& requested) {
  CameraResolution applied{};
  const int rc = device_->WriteResolution(requested, &applied);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  {
    qm::MutexLock lk(mu_);
    s_.resolution = applied;
  }
  device_->Changed();
  return CAMERA_STATUS_SUCCESS;
}

int Camera::GetResolution(CameraResolution* r) {
  qm::MutexLock lk(mu_);
  *r = s_.resolution;
  return CAMERA_STATUS_SUCCESS;
}

int Camera::SetOutFormat(uint32_t format) {
  if (!IsOutputFormat(format)) return CAMERA_STATUS_NOT_SUPPORTED;
  qm::MutexLock lk(mu_);
  s_.outFormat = format;
  return CAMERA_STATUS_SUCCESS;
}

int Camera::SetSettingsPage(const std::string& title) {
  int64_t created = 1;
  const int rc = device_->Write(Setting::kSettingsPageCreated, 0, &created);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  qm::MutexLock lk(mu_);
  ++s_.settingsPageCreated;
  s_.settingsPageShown = 0;
  s_.settingsTitle = title;
  return CAMERA_STATUS_SUCCESS;
}

int Camera::ShowSettingsPage(int show) {
  int64_t shown = show != 0 ? 1 : 0;
  const int rc = device_->Write(Setting::kSettingsPageShown, 0, &shown);
  if (rc != CAMERA_STATUS_SUCCESS) return rc;
  qm::MutexLock lk(mu_);
  if (s_.settingsPageCreated == 0) return CAMERA_STATUS_FAILED;
  s_.settingsPageShown = shown;
  return CAMERA_STATUS_SUCCESS;
}

// ---- state keys -------------------------------------------------------------------------------------

bool Camera::GetState(const std::string& key, int64_t* value) {
  if (GetCoreState(key, value)) return true;
  return device_->GetState(key, value);
}

bool Camera::GetCoreState(const std::string& key, int64_t* value) {
  qm::MutexLock lk(mu_);
  Setting id;
  int line = 0;
  if (SettingOfKey(key, &id, &line)) {
    *value = *SettingSlot(s_, id, line);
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
  } else if (key == "callback_set") {
    *value = callback_ != nullptr ? 1 : 0;
  } else if (key == "callback_waits") {
    *value = callbackWaits_;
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
  } else if (key == "last_frame_id") {
    *value = lastFrameId_;
  } else {
    return false;
  }
  return true;
}

bool Camera::SetState(const std::string& key, int64_t value) {
  {
    qm::MutexLock lk(mu_);
    Setting id;
    int line = 0;
    if (SettingOfKey(key, &id, &line)) {
      *SettingSlot(s_, id, line) = value;
    } else if (int32_t* r = ResolutionInt(s_.resolution, key)) {
      *r = static_cast<int32_t>(value);
    } else if (uint32_t* m = ResolutionMask(s_.resolution, key)) {
      *m = static_cast<uint32_t>(value);
    } else if (key == "exposure_us") {
      s_.exposureUs = static_cast<double>(value);
    } else {
      return false;
    }
  }
  device_->Changed();
  return true;
}

bool Camera::GetStateReal(const std::string& key, double* value) {
  if (key == "exposure_us") {
    qm::MutexLock lk(mu_);
    *value = s_.exposureUs;
    return true;
  }
  int64_t v = 0;
  if (!GetState(key, &v)) return false;
  *value = static_cast<double>(v);
  return true;
}

bool Camera::SetStateReal(const std::string& key, double value) {
  if (key == "exposure_us") {
    {
      qm::MutexLock lk(mu_);
      s_.exposureUs = value;
    }
    device_->Changed();
    return true;
  }
  if (!std::isfinite(value)) return false;
  return SetState(key, static_cast<int64_t>(value));
}

bool Camera::GetStateText(const std::string& key, std::string* value) {
  if (GetCoreStateText(key, value)) return true;
  return device_->GetStateText(key, value);
}

bool Camera::GetCoreStateText(const std::string& key, std::string* value) {
  qm::MutexLock lk(mu_);
  if (key == "settings_title") {
    *value = s_.settingsTitle;
  } else if (key == "resolution_description") {
    *value = std::string(s_.resolution.acDescription,
                         strnlen(s_.resolution.acDescription, sizeof s_.resolution.acDescription));
  } else {
    return false;
  }
  return true;
}

// ---- raw formats ------------------------------------------------------------------------------------

namespace {

struct RawCode {
  uint32_t code;
  RawLayout layout;
};
const RawCode kRawCodes[] = {
    {0x1080001, {8, true, BayerOrder::kGR}},
    {0x10A0003, {10, true, BayerOrder::kGR}},
    {0x10C0005, {12, true, BayerOrder::kGR}},
    {0x1100007, {16, true, BayerOrder::kGR}},
    {0x1080008, {8, false, BayerOrder::kGR}},
    {0x1080009, {8, false, BayerOrder::kRG}},
    {0x108000A, {8, false, BayerOrder::kGB}},
    {0x108000B, {8, false, BayerOrder::kBG}},
    {0x10A000C, {10, false, BayerOrder::kGR}},
    {0x10A000D, {10, false, BayerOrder::kRG}},
    {0x10A000E, {10, false, BayerOrder::kGB}},
    {0x10A000F, {10, false, BayerOrder::kBG}},
    {0x10C0010, {12, false, BayerOrder::kGR}},
    {0x10C0011, {12, false, BayerOrder::kRG}},
    {0x10C0012, {12, false, BayerOrder::kGB}},
    {0x10C0013, {12, false, BayerOrder::kBG}},
    {0x110002E, {16, false, BayerOrder::kGR}},
    {0x110002F, {16, false, BayerOrder::kRG}},
    {0x1100030, {16, false, BayerOrder::kGB}},
    {0x1100031, {16, false, BayerOrder::kBG}},
    // Full-colour pixels. The blue-first code is also the BGR24 output's: a device whose raw frames
    // are in it says so through its raw media type, never the code of a processed frame.
    {0x2180014, {8, false, BayerOrder::kGR, FullColour::kRgb}},
    {0x2180015, {8, false, BayerOrder::kGR, FullColour::kBgr}},
};

}  // namespace

bool RawFormatOf(uint32_t mediaType, RawLayout* layout) {
  for (const RawCode& c : kRawCodes) {
    if (c.code == mediaType) {
      *layout = c.layout;
      return true;
    }
  }
  return false;
}

uint32_t MediaTypeOf(const RawLayout& layout) {
  for (const RawCode& c : kRawCodes) {
    if (c.layout.colour != layout.colour) continue;
    if (layout.colour != FullColour::kNone || (c.layout.bits == layout.bits && c.layout.mono == layout.mono &&
                                               (layout.mono || c.layout.order == layout.order)))
      return c.code;
  }
  return 0;
}

}  // namespace camsdk
