// The viewer's camera: one worker thread owns the open frame grabber, grabs frames in the chosen
// mode and runs the page's requests between two grabs.
#include "tools/qmgrab/view_camera.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#if defined(QMGRAB_HAVE_LIBYUV)
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#endif

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/result_text.h"
#include "tools/qmgrab/settings_file.h"
#include "tools/qmgrab/view_jpeg.h"

namespace qmgrab {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJpegQuality = 85;

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Succeeded(Herror code) { return code <= H_MSG_OK; }

}  // namespace

// ---- ViewFrame ------------------------------------------------------------------------------------

ViewFrame::ViewFrame(uint64_t number, int64_t grabbedMs, PngImage image, std::string grabTime)
    : number_(number), grabbedMs_(grabbedMs), grabTime_(std::move(grabTime)), image_(std::move(image)) {}

int ViewFrame::bits() const {
  if (image_.bitDepth == 8) return 8;
  return image_.significantBits > 0 ? image_.significantBits : 16;
}

std::vector<uint32_t> ViewFrame::Pixel(uint32_t x, uint32_t y) const {
  if (x >= image_.width || y >= image_.height) return {};
  const size_t i = size_t{y} * image_.width + x;
  if (image_.bitDepth == 16) return {static_cast<uint32_t>(image_.samples16[i] >> (16 - bits()))};
  std::vector<uint32_t> values;
  values.reserve(static_cast<size_t>(image_.channels));
  for (int c = 0; c < image_.channels; ++c)
    values.push_back(image_.samples8[i * static_cast<size_t>(image_.channels) + static_cast<size_t>(c)]);
  return values;
}

const FrameHistogram& ViewFrame::Histogram() const {
  std::call_once(histogramOnce_, [this] {
    FrameHistogram& h = histogram_;
    h.bits = bits();
    const size_t channels = static_cast<size_t>(image_.channels);
    const size_t pixels = size_t{image_.width} * image_.height;
    // A count of every sample value per channel; bins, extremes and means follow from it. Grey
    // samples are counted into four tables in turn, so that runs of one value do not wait on the
    // same counter.
    const size_t values = size_t{1} << h.bits;
    std::vector<std::vector<uint32_t>> counts(channels, std::vector<uint32_t>(values, 0));
    if (image_.bitDepth == 16) {
      const int down = 16 - h.bits;
      uint32_t* count = counts[0].data();
      for (size_t i = 0; i < pixels; ++i) ++count[image_.samples16[i] >> down];
    } else if (channels == 1) {
      std::vector<uint32_t> four(size_t{4} * 256, 0);
      const uint8_t* p = image_.samples8.data();
      size_t i = 0;
      for (; i + 4 <= pixels; i += 4) {
        ++four[p[i]];
        ++four[256 + p[i + 1]];
        ++four[512 + p[i + 2]];
        ++four[768 + p[i + 3]];
      }
      for (; i < pixels; ++i) ++four[p[i]];
      for (size_t v = 0; v < 256; ++v) counts[0][v] = four[v] + four[256 + v] + four[512 + v] + four[768 + v];
    } else {
      uint32_t* r = counts[0].data();
      uint32_t* g = counts[1].data();
      uint32_t* b = counts[2].data();
      const uint8_t* p = image_.samples8.data();
      for (size_t i = 0; i < pixels; ++i, p += 3) {
        ++r[p[0]];
        ++g[p[1]];
        ++b[p[2]];
      }
    }
    const int shift = h.bits - 8;
    h.bins.assign(channels, std::vector<uint32_t>(256, 0));
    h.min.assign(channels, 0);
    h.max.assign(channels, 0);
    h.mean.assign(channels, 0.0);
    h.clippedLow.assign(channels, 0);
    h.clippedHigh.assign(channels, 0);
    for (size_t c = 0; c < channels; ++c) {
      uint64_t sum = 0;
      bool seen = false;
      for (size_t v = 0; v < values; ++v) {
        const uint32_t n = counts[c][v];
        if (n == 0) continue;
        h.bins[c][v >> shift] += n;
        if (!seen) h.min[c] = static_cast<uint32_t>(v);
        seen = true;
        h.max[c] = static_cast<uint32_t>(v);
        sum += uint64_t{n} * v;
      }
      h.clippedLow[c] = counts[c][0];
      h.clippedHigh[c] = counts[c][values - 1];
      h.mean[c] = pixels > 0 ? static_cast<double>(sum) / static_cast<double>(pixels) : 0.0;
    }
  });
  return histogram_;
}

namespace {

// The mean of each factor x factor block of a w x h region (8-bit samples, or the 8 high bits of
// 16-bit ones) whose first sample is src; stride in samples. A region fewer rows high than the
// factor makes one row of blocks as high as the region.
template <class Sample>
void ReduceBlocks(const Sample* src, size_t stride, uint32_t w, uint32_t h, size_t channels, uint32_t factor,
                  uint32_t outW, uint32_t outH, uint8_t* out) {
  constexpr int down = sizeof(Sample) == 2 ? 8 : 0;
  const size_t rowSamples = size_t{outW} * factor * channels;
  std::vector<uint32_t> rows(rowSamples);
  for (uint32_t y = 0; y < outH; ++y) {
    const uint32_t blockRows = std::min(factor, h - y * factor);
    const uint32_t n = factor * blockRows;
    std::fill(rows.begin(), rows.end(), 0);
    for (uint32_t dy = 0; dy < blockRows; ++dy) {
      const Sample* row = src + size_t{y * factor + dy} * stride;
      for (size_t i = 0; i < rowSamples; ++i) rows[i] += static_cast<uint32_t>(row[i] >> down);
    }
    uint8_t* line = out + size_t{y} * outW * channels;
    for (uint32_t x = 0; x < outW; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        uint32_t sum = 0;
        for (uint32_t dx = 0; dx < factor; ++dx) sum += rows[(size_t{x} * factor + dx) * channels + c];
        line[size_t{x} * channels + c] = static_cast<uint8_t>((sum + n / 2) / n);
      }
    }
  }
  (void)w;
}

}  // namespace

#if defined(QMGRAB_HAVE_LIBYUV)
// The block means with libyuv's box filter (vector code), band by band of whole blocks so that the
// working planes stay small.
bool ViewFrame::ReduceFast(const FrameRegion& region, uint32_t factor, uint32_t w, uint32_t h, uint8_t* out) const {
  const size_t channels = static_cast<size_t>(image_.channels);
  const int stride = static_cast<int>(size_t{image_.width} * channels);
  const size_t first = size_t{region.y} * static_cast<size_t>(stride) + size_t{region.x} * channels;
  const int srcW = static_cast<int>(w * factor);
  const int bandRows = static_cast<int>(std::max<uint32_t>(1, 64 / factor));  // output rows per band
  const int outW = static_cast<int>(w);
  std::vector<uint8_t> planes;
  std::vector<uint8_t> small;
  std::vector<uint16_t> small16;
  for (int y = 0; y < static_cast<int>(h); y += bandRows) {
    const int rows = std::min(bandRows, static_cast<int>(h) - y);
    const int srcY = y * static_cast<int>(factor);
    // Source rows of this band: whole blocks, or what is left of a region lower than one block.
    const int srcRows = std::min(rows * static_cast<int>(factor), static_cast<int>(region.height) - srcY);
    uint8_t* dst = out + size_t(y) * w * channels;
    if (image_.bitDepth == 16) {
      small16.resize(size_t(outW) * rows);
      libyuv::ScalePlane_16(image_.samples16.data() + first + size_t(srcY) * stride, stride, srcW, srcRows,
                            small16.data(), outW, outW, rows, libyuv::kFilterBox);
      libyuv::Convert16To8Plane(small16.data(), outW, dst, outW, 256, outW, rows);
    } else if (channels == 1) {
      libyuv::ScalePlane(image_.samples8.data() + first + size_t(srcY) * stride, stride, srcW, srcRows, dst, outW, outW,
                         rows, libyuv::kFilterBox);
    } else {
      const size_t plane = size_t(srcW) * srcRows;
      planes.resize(3 * plane);
      libyuv::SplitRGBPlane(image_.samples8.data() + first + size_t(srcY) * stride, stride, &planes[0], srcW,
                            &planes[plane], srcW, &planes[2 * plane], srcW, srcW, srcRows);
      const size_t outPlane = size_t(outW) * rows;
      small.resize(3 * outPlane);
      for (size_t c = 0; c < 3; ++c) {
        libyuv::ScalePlane(&planes[c * plane], srcW, srcW, srcRows, &small[c * outPlane], outW, outW, rows,
                           libyuv::kFilterBox);
      }
      libyuv::MergeRGBPlane(&small[0], outW, &small[outPlane], outW, &small[2 * outPlane], outW, dst, outW * 3, outW,
                            rows);
    }
  }
  return true;
}
#else
bool ViewFrame::ReduceFast(const FrameRegion&, uint32_t, uint32_t, uint32_t, uint8_t*) const { return false; }
#endif

std::shared_ptr<const JpegForm> ViewFrame::Encode(const FrameRegion& region, uint32_t factor) const {
  auto form = std::make_shared<JpegForm>();
  form->region = region;
  form->factor = factor;
  const uint32_t w = std::max<uint32_t>(1, region.width / factor);
  const uint32_t h = std::max<uint32_t>(1, region.height / factor);
  form->width = w;
  form->height = h;
  const size_t channels = static_cast<size_t>(image_.channels);
  const size_t stride = size_t{image_.width} * channels;
  const size_t first = size_t{region.y} * stride + size_t{region.x} * channels;
  const bool whole = region.width == image_.width && region.height == image_.height;
  if (factor == 1 && image_.bitDepth == 8 && whole) {
    form->data = EncodeJpeg(image_.samples8.data(), w, h, image_.channels, kJpegQuality);
    return form;
  }
  std::vector<uint8_t> samples(size_t{w} * h * channels);
  if (factor == 1 && image_.bitDepth == 8) {
    for (uint32_t y = 0; y < h; ++y) {
      std::memcpy(&samples[size_t{y} * w * channels], &image_.samples8[first + size_t{y} * stride], w * channels);
    }
  } else if (!ReduceFast(region, factor, w, h, samples.data())) {
    if (image_.bitDepth == 16) {
      ReduceBlocks(image_.samples16.data() + first, stride, region.width, region.height, channels, factor, w, h,
                   samples.data());
    } else {
      ReduceBlocks(image_.samples8.data() + first, stride, region.width, region.height, channels, factor, w, h,
                   samples.data());
    }
  }
  form->data = EncodeJpeg(samples.data(), w, h, image_.channels, kJpegQuality);
  return form;
}

std::shared_ptr<const JpegForm> ViewFrame::Jpeg(FrameRegion region, uint32_t maxWidth) const {
  // The region clipped to the frame; nothing left of it is the whole frame.
  if (region.x >= image_.width || region.y >= image_.height) region = FrameRegion{};
  if (region.width == 0 || region.height == 0) region = FrameRegion{0, 0, image_.width, image_.height};
  region.width = std::min(region.width, image_.width - region.x);
  region.height = std::min(region.height, image_.height - region.y);
  const uint32_t factor = maxWidth == 0 || region.width <= maxWidth ? 1 : (region.width + maxWidth - 1) / maxWidth;
  std::shared_ptr<JpegSlot> slot;
  {
    qm::MutexLock lock(jpegMutex_);
    auto& found = jpegs_[JpegKey{region, factor}];
    if (found == nullptr) {
      found = std::make_shared<JpegSlot>();
      ++encodings_;
    }
    slot = found;
  }
  // Every thread asking for this form waits for the one that makes it.
  std::call_once(slot->once, [&] {
    try {
      slot->form = Encode(region, factor);
    } catch (const ToolError& e) {
      slot->error = e.what();
    }
  });
  if (slot->form == nullptr) throw ToolError(slot->error);
  return slot->form;
}

std::shared_ptr<const std::vector<uint8_t>> ViewFrame::Jpeg(uint32_t maxWidth) const {
  const std::shared_ptr<const JpegForm> form = Jpeg(FrameRegion{}, maxWidth);
  return std::shared_ptr<const std::vector<uint8_t>>(form, &form->data);
}

int ViewFrame::encodings() const {
  qm::MutexLock lock(jpegMutex_);
  return encodings_;
}

// ---- ViewCamera -----------------------------------------------------------------------------------

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

ViewCamera::ViewCamera() = default;

ViewCamera::~ViewCamera() { Stop(); }

uint32_t ViewCamera::Start(const host::OpenParams& params, GrabMode mode, const std::vector<Assignment>& settings) {
  {
    qm::MutexLock lock(mutex_);
    status_.mode = mode;
  }
  worker_ = std::thread([this] { Loop(); });
  uint32_t code = Reopen(params);
  if (!Succeeded(code)) return code;
  Run([&](FGInstance* handle) {
    for (const Assignment& setting : settings) {
      try {
        const SetOutcome outcome = ApplySetting(handle, setting);
        RecordSetting(setting.name, outcome.held.ok() && outcome.held.values.size() == 1 ? outcome.held.values.front()
                                                                                         : outcome.sent);
      } catch (const HostError& e) {
        if (Succeeded(code)) code = e.code();
        RecordError(e.code(), e.what());
      } catch (const std::exception& e) {
        if (Succeeded(code)) code = H_ERR_FGWPT;
        RecordError(H_ERR_FGWPT, e.what());
      }
    }
  });
  return code;
}

void ViewCamera::Stop() {
  {
    qm::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  published_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ViewCamera::Run(const std::function<void(FGInstance*)>& fn) {
  Command command{fn};
  qm::MutexLock lock(mutex_);
  if (stop_ || !worker_.joinable()) {
    lock.unique().unlock();
    fn(nullptr);
    return;
  }
  commands_.push_back(&command);
  wake_.notify_all();
  published_.wait(lock.unique(), [&] { return command.done; });
}

uint32_t ViewCamera::Reopen(const host::OpenParams& params) {
  uint32_t code = H_MSG_OK;
  Run([&](FGInstance*) { OpenDevice(params, &code); });
  return code;
}

void ViewCamera::SetAcquisition(GrabMode mode, bool live, bool autoTrigger) {
  {
    qm::MutexLock lock(mutex_);
    status_.mode = mode;
    status_.live = live;
    status_.autoTrigger = autoTrigger;
  }
  // Returns once the grab under way (if any) has ended: after a stop no further frame comes.
  Run([](FGInstance*) {});
}

void ViewCamera::RecordSetting(const std::string& name, const host::Value& value) {
  qm::MutexLock lock(mutex_);
  const std::string key = Lower(name);
  auto found = std::find_if(status_.settings.begin(), status_.settings.end(),
                            [&](const AppliedSetting& s) { return Lower(s.name) == key; });
  if (found == status_.settings.end()) {
    status_.settings.push_back(AppliedSetting{name, value});
  } else {
    found->value = value;
  }
  ++status_.settingsVersion;
}

void ViewCamera::RecordSetError(uint32_t code, const std::string& what) { RecordError(code, what); }

std::map<std::string, std::string> ViewCamera::Baseline(const std::string& device) const {
  qm::MutexLock lock(mutex_);
  const auto found = baselines_.find(Lower(device));
  return found == baselines_.end() ? std::map<std::string, std::string>{} : found->second;
}

std::string ViewCamera::ValueKey(const std::vector<host::Value>& values) {
  std::string key;
  for (const host::Value& v : values) {
    char number[64];
    switch (v.type) {
      case LONG_PAR:
        key += "i" + std::to_string(v.i);
        break;
      case DOUBLE_PAR:
        std::snprintf(number, sizeof number, "d%.17g", v.d);
        key += number;
        break;
      default:
        key += "s" + v.s;
        break;
    }
    key += '\n';
  }
  return key;
}

CameraStatus ViewCamera::Status() const {
  qm::MutexLock lock(mutex_);
  return status_;
}

std::shared_ptr<const ViewFrame> ViewCamera::Latest() const {
  qm::MutexLock lock(mutex_);
  return latest_;
}

std::shared_ptr<const ViewFrame> ViewCamera::WaitNewer(const std::shared_ptr<const ViewFrame>& shown,
                                                       std::chrono::milliseconds timeout) const {
  qm::MutexLock lock(mutex_);
  published_.wait_for(lock.unique(), timeout,
                      [&]() QM_NO_THREAD_SAFETY_ANALYSIS { return stop_ || (latest_ != nullptr && latest_ != shown); });
  if (stop_ || latest_ == shown) return nullptr;
  return latest_;
}

void ViewCamera::RunCommands(qm::MutexLock& lock) {
  while (!commands_.empty()) {
    Command* command = commands_.front();
    commands_.pop_front();
    lock.unique().unlock();
    command->fn(device_ ? device_->handle() : nullptr);
    requestsRan_ = true;
    lock.unique().lock();
    command->done = true;
    published_.notify_all();
  }
}

void ViewCamera::Loop() {
  qm::MutexLock lock(mutex_);
  while (true) {
    RunCommands(lock);
    if (stop_) break;
    const bool grab = device_ != nullptr && status_.live;
    if (!grab) {
      wake_.wait(lock.unique(), [&]() QM_NO_THREAD_SAFETY_ANALYSIS {
        return stop_ || !commands_.empty() || (device_ != nullptr && status_.live);
      });
      continue;
    }
    lock.unique().unlock();
    GrabOnce();
    lock.unique().lock();
  }
  lock.unique().unlock();
  CloseDevice();
  lock.unique().lock();
  published_.notify_all();
}

Herror ViewCamera::OnTransferEnd(void*, void*, void* context) {
  auto* camera = static_cast<ViewCamera*>(context);
  {
    qm::MutexLock lock(camera->mutex_);
    ++camera->deliveries_;
  }
  camera->wake_.notify_all();
  return H_MSG_OK;
}

bool ViewCamera::SoftwareTriggered() {
  const GetResult mode = GetParam(device_->handle(), "trigger_mode");
  return mode.ok() && !mode.values.empty() && mode.values.front().type == LONG_PAR && mode.values.front().i == 1;
}

void ViewCamera::GrabOnce() {
  FGInstance* handle = device_->handle();
  GrabMode mode;
  bool autoTrigger;
  {
    qm::MutexLock lock(mutex_);
    mode = status_.mode;
    autoTrigger = status_.autoTrigger;
  }
  // Leaving a mode: the callback goes when another mode takes over; an asynchronous grab is simply
  // not continued (the next grab of another kind ends it).
  if (mode != GrabMode::kCallback && callbackRegistered_) {
    host::SetFramegrabberCallback(handle, "transfer_end", nullptr, nullptr);
    callbackRegistered_ = false;
  }
  if (mode != GrabMode::kAsync) asyncStarted_ = false;
  if (requestsRan_) {
    // A request may have changed the grab timeout, which is also the wait for a pushed frame.
    requestsRan_ = false;
    const GetResult timeout = GetParam(handle, "grab_timeout");
    if (timeout.ok() && !timeout.values.empty() && timeout.values.front().type == LONG_PAR) {
      waitMs_ = std::max<int64_t>(1, timeout.values.front().i);
    }
  }

  std::vector<host::Image> images;
  Herror code = H_MSG_OK;
  switch (mode) {
    case GrabMode::kSync:
      code = host::GrabImage(handle, images);
      break;
    case GrabMode::kAsync:
      if (!asyncStarted_) {
        code = host::GrabImageStart(handle, -1.0);
        if (!Succeeded(code)) break;
        asyncStarted_ = true;
      }
      code = host::GrabImageAsync(handle, -1.0, images);
      if (!Succeeded(code)) asyncStarted_ = false;
      break;
    case GrabMode::kCallback: {
      if (!callbackRegistered_) {
        {
          qm::MutexLock lock(mutex_);
          seenDeliveries_ = deliveries_;
        }
        code = host::SetFramegrabberCallback(handle, "transfer_end", &ViewCamera::OnTransferEnd, this);
        if (!Succeeded(code)) break;
        callbackRegistered_ = true;
      }
      if (autoTrigger && SoftwareTriggered()) host::SetFramegrabberParam(handle, "software_trig", host::Value::Int(1));
      qm::MutexLock lock(mutex_);
      const bool woken = wake_.wait_for(
          lock.unique(), std::chrono::milliseconds(waitMs_),
          [&]() QM_NO_THREAD_SAFETY_ANALYSIS { return stop_ || !commands_.empty() || deliveries_ > seenDeliveries_; });
      if (deliveries_ > seenDeliveries_) {
        status_.dropped += deliveries_ - seenDeliveries_ - 1;
        seenDeliveries_ = deliveries_;
        lock.unique().unlock();
        code = host::GrabImage(handle, images);
      } else if (woken) {
        return;  // a command or the stop came first
      } else {
        code = H_ERR_FGTIMEOUT;
      }
      break;
    }
  }
  if (!Succeeded(code)) {
    RecordError(code, "grab");
    if (code != H_ERR_FGTIMEOUT) {
      // A refusal other than a timeout would come back at once: wait a little, or for a request.
      qm::MutexLock lock(mutex_);
      wake_.wait_for(lock.unique(), std::chrono::milliseconds(200),
                     [&]() QM_NO_THREAD_SAFETY_ANALYSIS { return stop_ || !commands_.empty(); });
    }
    return;
  }
  try {
    Publish(ToPngImage(images, handle->bits_per_channel));
  } catch (const ToolError& e) {
    RecordError(H_MSG_FAIL, e.what());
  }
}

void ViewCamera::Publish(PngImage image) {
  const Clock::time_point now = Clock::now();
  grabTimes_.push_back(now);
  while (grabTimes_.size() > 2 && now - grabTimes_.front() > std::chrono::seconds(1)) grabTimes_.pop_front();
  double fps = 0.0;
  if (grabTimes_.size() >= 2) {
    const double span = std::chrono::duration<double>(grabTimes_.back() - grabTimes_.front()).count();
    if (span > 0) fps = static_cast<double>(grabTimes_.size() - 1) / span;
  }
  std::string grabTime = UtcTimeText();
  std::shared_ptr<const ViewFrame> previous;  // released outside the lock
  qm::MutexLock lock(mutex_);
  ++status_.frames;
  status_.fps = fps;
  status_.lastError = StatusError{};  // a frame came: whatever failed before has recovered
  previous = std::move(latest_);
  latest_ = std::make_shared<const ViewFrame>(status_.frames, WallClockMs(), std::move(image), std::move(grabTime));
  published_.notify_all();
}

void ViewCamera::RecordError(uint32_t code, const std::string& what) {
  qm::MutexLock lock(mutex_);
  if (code == H_ERR_FGTIMEOUT) {
    ++status_.timeouts;
  } else {
    ++status_.errors;
  }
  status_.lastError.code = code;
  status_.lastError.text = what.find("error ") != std::string::npos ? what : what + ": " + DescribeResult(code);
}

void ViewCamera::CloseDevice() {
  if (device_ == nullptr) return;
  if (callbackRegistered_) host::SetFramegrabberCallback(device_->handle(), "transfer_end", nullptr, nullptr);
  callbackRegistered_ = false;
  asyncStarted_ = false;
  device_.reset();
}

// The read-write parameters' values of a device the viewer opens for the first time.
void ViewCamera::RecordBaseline() {
  const std::string name = Lower(device_->name());
  {
    qm::MutexLock lock(mutex_);
    if (baselines_.count(name) != 0) return;
  }
  std::map<std::string, std::string> values;
  const ParameterNames names = PublishedParameters();
  for (const std::string& parameter : names.all) {
    if (std::find(names.readOnly.begin(), names.readOnly.end(), parameter) != names.readOnly.end() ||
        std::find(names.writeOnly.begin(), names.writeOnly.end(), parameter) != names.writeOnly.end()) {
      continue;
    }
    const GetResult value = GetParam(device_->handle(), parameter);
    if (value.ok()) values[Lower(parameter)] = ValueKey(value.values);
  }
  qm::MutexLock lock(mutex_);
  baselines_[name] = std::move(values);
}

void ViewCamera::Adopt(std::unique_ptr<Device> device, const host::OpenParams& params) {
  CloseDevice();
  device_ = std::move(device);
  grabTimes_.clear();
  requestsRan_ = true;
  try {
    RecordBaseline();
  } catch (const std::exception&) {
    // Without a baseline the code pane lists every set.
  }
  FGInstance* handle = device_->handle();
  const std::string name = device_->name();
  qm::MutexLock lock(mutex_);
  // Another device starts with its own settings; the same device keeps them, as the camera does.
  if (Lower(status_.device) != Lower(name)) status_.settings.clear();
  status_.open = true;
  status_.openParams = params;
  status_.device = name;
  status_.bitsPerChannel = handle->bits_per_channel;
  status_.colorSpace = std::string(handle->color_space, strnlen(handle->color_space, sizeof handle->color_space));
  status_.frames = status_.dropped = status_.timeouts = status_.errors = 0;
  status_.fps = 0.0;
  status_.lastError = StatusError{};
  ++status_.settingsVersion;
  latest_ = nullptr;
}

void ViewCamera::OpenDevice(const host::OpenParams& params, uint32_t* code) {
  auto failed = [&](const HostError& e) {
    *code = e.code();
    const std::string what = e.what();
    qm::MutexLock lock(mutex_);
    status_.openError.code = e.code();
    status_.openError.text = what.find("error ") != std::string::npos ? what : what + ": " + DescribeResult(e.code());
  };
  // First with the running camera still open (another device opens beside it) ...
  try {
    auto device = std::make_unique<Device>(params);
    Adopt(std::move(device), params);
    qm::MutexLock lock(mutex_);
    status_.openError = StatusError{};
    *code = H_MSG_OK;
    return;
  } catch (const HostError& e) {
    failed(e);
    if (device_ == nullptr) {
      qm::MutexLock lock(mutex_);
      status_.openParams = params;  // what the page asked for, to change and try again
      return;
    }
  }
  // ... then in its place, for the same device; when that fails too the previous camera comes back.
  host::OpenParams previous;
  std::vector<AppliedSetting> settings;
  {
    qm::MutexLock lock(mutex_);
    previous = status_.openParams;
    settings = status_.settings;
  }
  CloseDevice();
  try {
    auto device = std::make_unique<Device>(params);
    Adopt(std::move(device), params);
    qm::MutexLock lock(mutex_);
    status_.openError = StatusError{};
    *code = H_MSG_OK;
    return;
  } catch (const HostError& e) {
    failed(e);
  }
  try {
    auto device = std::make_unique<Device>(previous);
    Adopt(std::move(device), previous);
    for (const AppliedSetting& setting : settings)
      host::SetFramegrabberParam(device_->handle(), setting.name, setting.value);
  } catch (const HostError&) {
    qm::MutexLock lock(mutex_);
    status_.open = false;
    status_.device.clear();
    latest_ = nullptr;
  }
}

}  // namespace qmgrab
