// The viewer's camera: one worker thread owns the open frame grabber, grabs frames in the chosen
// mode and runs the page's requests between two grabs.
#include "tools/qmgrab/view_camera.h"

#include <algorithm>
#include <cstring>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/result_text.h"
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

ViewFrame::ViewFrame(uint64_t number, int64_t grabbedMs, PngImage image)
    : number_(number), grabbedMs_(grabbedMs), image_(std::move(image)) {}

int ViewFrame::bits() const {
  if (image_.bitDepth == 8) return 8;
  return image_.significantBits > 0 ? image_.significantBits : 16;
}

std::vector<uint32_t> ViewFrame::Pixel(uint32_t x, uint32_t y) const {
  if (x >= image_.width || y >= image_.height) return {};
  const size_t i = size_t{y} * image_.width + x;
  // 16-bit samples hold their value in the high bits: with 12 significant bits, 0xABC0 is shifted
  // down by 4 and given as 0xABC.
  if (image_.bitDepth == 16) return {static_cast<uint32_t>(image_.samples16[i] >> (16 - bits()))};
  std::vector<uint32_t> values;
  values.reserve(static_cast<size_t>(image_.channels));
  for (int c = 0; c < image_.channels; ++c)
    values.push_back(image_.samples8[i * static_cast<size_t>(image_.channels) + static_cast<size_t>(c)]);
  return values;
}

const FrameHistogram& ViewFrame::Histogram() const {
  // Computed on the first call and kept, as no method here changes the image; call_once makes
  // concurrent callers wait for the one count.
  std::call_once(histogramOnce_, [this] {
    FrameHistogram& h = histogram_;
    h.bits = bits();
    const size_t channels = static_cast<size_t>(image_.channels);
    const size_t pixels = size_t{image_.width} * image_.height;
    // A count of every sample value per channel; bins, extremes and means follow from it.
    const size_t values = size_t{1} << h.bits;
    std::vector<std::vector<uint32_t>> counts(channels, std::vector<uint32_t>(values, 0));
    if (image_.bitDepth == 16) {
      const int down = 16 - h.bits;
      uint32_t* count = counts[0].data();
      for (size_t i = 0; i < pixels; ++i) ++count[image_.samples16[i] >> down];
    } else if (channels == 1) {
      uint32_t* count = counts[0].data();
      for (size_t i = 0; i < pixels; ++i) ++count[image_.samples8[i]];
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
    // 256 bins whatever the depth: with 12 bits the shift is 4, so 4095 falls into bin 255 and the
    // values 16 to 31 share bin 1.
    const int shift = h.bits - 8;
    h.bins.assign(channels, std::vector<uint32_t>(256, 0));
    h.min.assign(channels, 0);
    h.max.assign(channels, 0);
    h.mean.assign(channels, 0.0);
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
      h.mean[c] = pixels > 0 ? static_cast<double>(sum) / static_cast<double>(pixels) : 0.0;
    }
  });
  return histogram_;
}

std::shared_ptr<const std::vector<uint8_t>> ViewFrame::Jpeg(uint32_t maxWidth) const {
  // The smallest whole factor that brings the width down to maxWidth: 5000 pixels for at most 1600
  // give (5000 + 1599) / 1600 = 4 and a width of 1250. A maxWidth of 0 means no limit.
  const uint32_t factor = maxWidth == 0 || image_.width <= maxWidth ? 1 : (image_.width + maxWidth - 1) / maxWidth;
  // Held through the encoding, so viewers asking together wait for one encoding and share it. One
  // size is cached; a request with another factor replaces it, while earlier callers keep theirs
  // through the shared_ptr.
  std::lock_guard<std::mutex> lock(jpegMutex_);
  if (jpeg_ != nullptr && jpegFactor_ == factor) return jpeg_;
  // Columns beyond the last whole block are left out: a width of 1930 with factor 4 gives 482
  // blocks, which cover 1928 columns.
  const uint32_t w = std::max<uint32_t>(1, image_.width / factor);
  const uint32_t h = std::max<uint32_t>(1, image_.height / factor);
  const size_t channels = static_cast<size_t>(image_.channels);
  const bool direct = factor == 1 && image_.bitDepth == 8;  // encoded as it stands
  std::vector<uint8_t> samples(direct ? 0 : size_t{w} * h * channels);
  if (!direct) {
    // The mean of each factor x factor block (the 8 high bits of 16-bit samples): the block's rows
    // are summed into one row first, then each run of factor pixels. An image fewer rows high than
    // the factor makes one row of blocks as high as the image.
    const size_t rowSamples = size_t{w} * factor * channels;
    std::vector<uint64_t> rows(rowSamples);
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t blockRows = std::min(factor, image_.height - y * factor);
      const uint64_t n = uint64_t{factor} * blockRows;
      std::fill(rows.begin(), rows.end(), 0);
      for (uint32_t dy = 0; dy < blockRows; ++dy) {
        const size_t first = size_t{y * factor + dy} * image_.width * channels;
        if (image_.bitDepth == 16) {
          const uint16_t* src = &image_.samples16[first];
          for (size_t i = 0; i < rowSamples; ++i) rows[i] += src[i] >> 8;
        } else {
          const uint8_t* src = &image_.samples8[first];
          for (size_t i = 0; i < rowSamples; ++i) rows[i] += src[i];
        }
      }
      uint8_t* out = &samples[size_t{y} * w * channels];
      for (uint32_t x = 0; x < w; ++x) {
        for (size_t c = 0; c < channels; ++c) {
          uint64_t sum = 0;
          for (uint32_t dx = 0; dx < factor; ++dx) sum += rows[(size_t{x} * factor + dx) * channels + c];
          out[size_t{x} * channels + c] = static_cast<uint8_t>((sum + n / 2) / n);
        }
      }
    }
  }
  jpeg_ = std::make_shared<const std::vector<uint8_t>>(
      EncodeJpeg(direct ? image_.samples8.data() : samples.data(), w, h, image_.channels, kJpegQuality));
  jpegFactor_ = factor;
  return jpeg_;
}

// ---- ViewCamera -----------------------------------------------------------------------------------

ViewCamera::ViewCamera() = default;

ViewCamera::~ViewCamera() { Stop(); }

uint32_t ViewCamera::Start(const host::OpenParams& params, GrabMode mode, const std::vector<Assignment>& settings) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.mode = mode;
  }
  worker_ = std::thread([this] { Loop(); });
  uint32_t code = Reopen(params);
  if (!Succeeded(code)) return code;
  // The first failure's code is returned, but the remaining settings are still tried. They run as
  // one command, so no grab falls between them; the lambda may refer to locals because Run returns
  // only when it has finished.
  Run([&](FGInstance* handle) {
    for (const Assignment& setting : settings) {
      try {
        const host::Value sent = SetParam(handle, setting);
        RecordSetting(setting.name, sent);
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

// Both conditions are notified: wake_ for the worker, published_ for callers in WaitNewer. The
// join waits for a grab under way and for the closing of the device. A later call finds no
// joinable thread and does nothing more.
void ViewCamera::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  published_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// Hands fn to the worker and blocks until it has run there, between two grabs. fn must accept a
// null handle, which it gets when no device is open or the worker is not running. Calling Run from
// inside such an fn would block for ever, as the worker would wait for itself.
void ViewCamera::Run(const std::function<void(FGInstance*)>& fn) {
  Command command{fn};
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_ || !worker_.joinable()) {
    lock.unlock();
    fn(nullptr);
    return;
  }
  // The queue holds a pointer to a local of this call, which stays valid because the wait below
  // ends only when done is set.
  commands_.push_back(&command);
  wake_.notify_all();
  published_.wait(lock, [&] { return command.done; });
}

uint32_t ViewCamera::Reopen(const host::OpenParams& params) {
  uint32_t code = H_MSG_OK;
  Run([&](FGInstance*) { OpenDevice(params, &code); });
  return code;
}

void ViewCamera::SetAcquisition(GrabMode mode, bool live, bool autoTrigger) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.mode = mode;
    status_.live = live;
    status_.autoTrigger = autoTrigger;
  }
  // Returns once the grab under way (if any) has ended: after a stop no further frame comes.
  Run([](FGInstance*) {});
}

void ViewCamera::RecordSetting(const std::string& name, const host::Value& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_.settings.push_back(AppliedSetting{name, value});
}

CameraStatus ViewCamera::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::shared_ptr<const ViewFrame> ViewCamera::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

std::shared_ptr<const ViewFrame> ViewCamera::WaitNewer(const std::shared_ptr<const ViewFrame>& shown,
                                                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Frames are compared by pointer, so the first frame after a reopen counts as newer even though
  // the numbering starts again at 1.
  published_.wait_for(lock, timeout, [&] { return stop_ || (latest_ != nullptr && latest_ != shown); });
  if (stop_ || latest_ == shown) return nullptr;
  return latest_;
}

// Called and left with the lock held, but fn runs without it: fn may call RecordSetting or
// RecordError, which lock the non-recursive mutex_. done is set under the lock, and the command
// must not be touched once the lock is released, since its Run call may return and destroy it.
void ViewCamera::RunCommands(std::unique_lock<std::mutex>& lock) {
  while (!commands_.empty()) {
    Command* command = commands_.front();
    commands_.pop_front();
    lock.unlock();
    command->fn(device_ ? device_->handle() : nullptr);
    requestsRan_ = true;
    lock.lock();
    command->done = true;
    published_.notify_all();
  }
}

void ViewCamera::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    RunCommands(lock);
    // Tested in the same hold of the lock that found the queue empty: commands queued before the
    // stop have run, and later Run calls see stop_ and run fn themselves, so no caller is left
    // waiting.
    if (stop_) break;
    const bool grab = device_ != nullptr && status_.live;
    if (!grab) {
      wake_.wait(lock, [&] { return stop_ || !commands_.empty() || (device_ != nullptr && status_.live); });
      continue;
    }
    lock.unlock();
    GrabOnce();
    lock.lock();
  }
  // Closed without the lock, because OnTransferEnd takes the mutex and may be called until the
  // callback is removed.
  lock.unlock();
  CloseDevice();
  lock.lock();
  published_.notify_all();
}

// Called by the interface, with the camera as context. It only counts the transfer and wakes the
// worker, which fetches the image in GrabOnce; counting under the mutex keeps the worker from
// missing the wake-up between its test and its wait.
Herror ViewCamera::OnTransferEnd(void*, void*, void* context) {
  auto* camera = static_cast<ViewCamera*>(context);
  {
    std::lock_guard<std::mutex> lock(camera->mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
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
      // GrabImageStart is needed only once: each GrabImageAsync also starts the next grab. After a
      // failure the flag is cleared, and the next pass starts afresh.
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
          std::lock_guard<std::mutex> lock(mutex_);
          // Taken before the callback is registered: earlier deliveries are not mistaken for new
          // frames, and one that comes right after the registration still counts.
          seenDeliveries_ = deliveries_;
        }
        code = host::SetFramegrabberCallback(handle, "transfer_end", &ViewCamera::OnTransferEnd, this);
        if (!Succeeded(code)) break;
        callbackRegistered_ = true;
      }
      // Sent before the wait; the wait compares counters, so a frame that arrives in between is
      // not lost.
      if (autoTrigger && SoftwareTriggered()) host::SetFramegrabberParam(handle, "software_trig", host::Value::Int(1));
      // This lock ends with the case block, since RecordError below takes the mutex itself.
      std::unique_lock<std::mutex> lock(mutex_);
      const bool woken = wake_.wait_for(lock, std::chrono::milliseconds(waitMs_),
                                        [&] { return stop_ || !commands_.empty() || deliveries_ > seenDeliveries_; });
      if (deliveries_ > seenDeliveries_) {
        // Only the newest frame is fetched: with 7 seen and 10 delivered, 10 - 7 - 1 = 2 frames
        // are counted as dropped.
        status_.dropped += deliveries_ - seenDeliveries_ - 1;
        seenDeliveries_ = deliveries_;
        lock.unlock();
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
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop_ || !commands_.empty(); });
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
  // Intervals and not frames are counted: stamps at 0, 0.25, 0.5, 0.75 and 1 s give 4 / 1 s = 4
  // fps. The last two stamps are kept whatever their age, so one frame every 3 s still gives 0.33.
  double fps = 0.0;
  if (grabTimes_.size() >= 2) {
    const double span = std::chrono::duration<double>(grabTimes_.back() - grabTimes_.front()).count();
    if (span > 0) fps = static_cast<double>(grabTimes_.size() - 1) / span;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++status_.frames;
  status_.fps = fps;
  // A new object for each frame: callers that still hold the previous one, perhaps encoding it,
  // are not disturbed.
  latest_ = std::make_shared<const ViewFrame>(status_.frames, WallClockMs(), std::move(image));
  published_.notify_all();
}

void ViewCamera::RecordError(uint32_t code, const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == H_ERR_FGTIMEOUT) {
    ++status_.timeouts;
  } else {
    ++status_.errors;
  }
  status_.lastErrorCode = code;
  // A text that already contains "error " stands as it is; others get the code's description, so
  // "grab" becomes "grab: " and that description.
  status_.lastError = what.find("error ") != std::string::npos ? what : what + ": " + DescribeResult(code);
}

void ViewCamera::CloseDevice() {
  if (device_ == nullptr) return;
  // The callback is removed before the device goes, as its context is this camera.
  if (callbackRegistered_) host::SetFramegrabberCallback(device_->handle(), "transfer_end", nullptr, nullptr);
  callbackRegistered_ = false;
  asyncStarted_ = false;
  device_.reset();
}

void ViewCamera::OpenDevice(const host::OpenParams& params, uint32_t* code) {
  CloseDevice();
  grabTimes_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.open = false;
    status_.openParams = params;
    status_.device.clear();
    status_.frames = status_.dropped = status_.timeouts = status_.errors = 0;
    status_.fps = 0.0;
    status_.lastErrorCode = 0;
    status_.lastError.clear();
    status_.settings.clear();
    // Readers get no frame of the previous device while the new one opens or when it fails to
    // open.
    latest_ = nullptr;
  }
  try {
    // On a HostError device_ stays null and Loop sleeps until the next command, so another open
    // can be tried.
    device_ = std::make_unique<Device>(params);
  } catch (const HostError& e) {
    *code = e.code();
    RecordError(e.code(), e.what());
    return;
  }
  FGInstance* handle = device_->handle();
  requestsRan_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  status_.open = true;
  status_.device = device_->name();
  status_.bitsPerChannel = handle->bits_per_channel;
  // strnlen keeps the read inside the array if the name fills it without a terminator.
  status_.colorSpace = std::string(handle->color_space, strnlen(handle->color_space, sizeof handle->color_space));
  *code = H_MSG_OK;
}

}  // namespace qmgrab
