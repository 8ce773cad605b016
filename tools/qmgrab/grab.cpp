// The grab subcommand: open, apply settings, grab frames synchronously, asynchronously or from the
// frame callback, save them as PNG files and sum up what happened.
#include "tools/qmgrab/grab.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/session.h"
#include "tools/qmgrab/settings_file.h"
#include "tools/qmgrab/values.h"
#include "tools/qmgrab/version.h"

namespace qmgrab {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Frames the camera pushes, taken inside the interface's "transfer_end" callback. The callback runs
// on the camera SDK's thread once for every frame the camera delivers, right after the interface has
// made that frame the newest; a grab made there takes exactly the announced frame, so the count of
// announcements is its frame number. A frame announced while the tool does not wait for one is
// lost, and its number leaves a gap. Static: a delivery under way while the callback is removed
// still finds it.
struct CallbackFrames {
  std::mutex mutex;  // held by the callback across its grab; never held by the main thread in an operator
  std::condition_variable ready;
  FGInstance* handle = nullptr;
  uint64_t announced = 0;  // frames announced since the registration
  bool wanted = false;     // the main thread waits for a frame
  bool closing = false;    // the registration is about to be removed: no more grabs
  bool taken = false;      // a grab for the main thread is done
  Herror code = H_MSG_OK;
  std::vector<host::Image> images;
  uint64_t frame = 0;
  std::string time;
};
CallbackFrames g_callbackFrames;

// Runs on the SDK's thread and hands its result to Next through the shared record. The mutex stays
// locked across the grab, so Next cannot see a half-filled result. A failed grab is reported
// through code, while the callback itself still returns H_MSG_OK.
Herror OnTransferEnd(void*, void*, void* context) {
  auto* frames = static_cast<CallbackFrames*>(context);
  std::lock_guard<std::mutex> lock(frames->mutex);
  // Counted before the early return, so frames nobody waits for use up a number too. That is what
  // makes gaps visible: if frames 0 and 3 are taken, 1 and 2 were announced but not grabbed.
  const uint64_t number = frames->announced++;
  if (!frames->wanted || frames->closing) return H_MSG_OK;
  std::vector<host::Image> images;
  frames->code = host::GrabImage(frames->handle, images);
  frames->images = std::move(images);
  frames->frame = number;
  frames->time = UtcTimeText();
  // Clearing the request here limits each call of Next to one grab; frames announced afterwards
  // are counted but not taken until Next asks again.
  frames->wanted = false;
  frames->taken = true;
  frames->ready.notify_all();
  return H_MSG_OK;
}

// The transfer-end callback, registered for the life of the object. Before the removal, which waits
// for a running callback while holding the host's operator lock, no further callback may grab.
class CallbackRegistration {
 public:
  explicit CallbackRegistration(FGInstance* handle) : handle_(handle) {
    {
      // The record is static and keeps the state of an earlier registration, so it is reset before
      // the callback can run. In particular closing must go back to false, or no frame would be
      // grabbed.
      std::lock_guard<std::mutex> lock(g_callbackFrames.mutex);
      g_callbackFrames.handle = handle;
      g_callbackFrames.announced = 0;
      g_callbackFrames.wanted = false;
      g_callbackFrames.closing = false;
      g_callbackFrames.taken = false;
    }
    // Called with the mutex released, because a frame may arrive at once and its callback needs
    // the mutex.
    const Herror code = host::SetFramegrabberCallback(handle, "transfer_end", OnTransferEnd, &g_callbackFrames);
    if (code > H_MSG_OK) throw HostError("register the transfer_end callback", code);
  }
  ~CallbackRegistration() {
    {
      // The lock ends before the removal below. If it were still held there, a running callback
      // would wait for the mutex while the removal waits for that callback, and neither could go
      // on.
      std::lock_guard<std::mutex> lock(g_callbackFrames.mutex);
      g_callbackFrames.closing = true;
      g_callbackFrames.images.clear();
    }
    host::SetFramegrabberCallback(handle_, "transfer_end", nullptr, nullptr);
  }
  CallbackRegistration(const CallbackRegistration&) = delete;
  CallbackRegistration& operator=(const CallbackRegistration&) = delete;

  // Waits up to timeoutMs for the next announced frame, grabbed in the callback; `trigger` runs once
  // the tool waits (a software trigger). False when no frame came in time.
  template <typename Trigger>
  bool Next(int64_t timeoutMs, Trigger trigger, Herror& code, std::vector<host::Image>& images, uint64_t& frame,
            std::string& time) {
    {
      // The request must be in place before the trigger fires: the triggered frame can arrive on
      // the SDK's thread before this thread reaches the wait, and would otherwise be counted but
      // not grabbed.
      std::lock_guard<std::mutex> lock(g_callbackFrames.mutex);
      g_callbackFrames.wanted = true;
      g_callbackFrames.taken = false;
    }
    // Runs without the mutex, since the trigger sets a camera parameter through the interface and
    // the resulting callback needs the mutex to deliver its frame.
    trigger();
    std::unique_lock<std::mutex> lock(g_callbackFrames.mutex);
    // The predicate covers both a frame taken before the wait began, whose notification has
    // already passed, and spurious wake-ups.
    g_callbackFrames.ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_callbackFrames.taken; });
    // Withdraws the request after a timeout, so a late frame is merely counted and cannot turn up
    // as the result of a later call.
    g_callbackFrames.wanted = false;
    if (!g_callbackFrames.taken) return false;
    g_callbackFrames.taken = false;
    code = g_callbackFrames.code;
    images = std::move(g_callbackFrames.images);
    g_callbackFrames.images.clear();
    frame = g_callbackFrames.frame;
    time = g_callbackFrames.time;
    return true;
  }

 private:
  FGInstance* handle_;
};

class ProgressBar {
 public:
  ProgressBar(bool enabled, std::ostream& err) : enabled_(enabled), err_(err) {}
  // Redraws at most once in 100 ms unless forced, which keeps fast grabbing from being slowed by
  // terminal output. The caller forces the final state so that the bar does not stop short of the
  // end.
  void Show(double fraction, const std::string& text, bool force) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    constexpr int kWidth = 30;
    // The clamp matters in duration mode, where the last grab can end after the time is up and
    // push the fraction above 1; kWidth - filled would then go negative. A fraction of 0.5 fills
    // 15 of the 30 cells.
    const int filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kWidth));
    // The carriage return redraws the same line, and the trailing blanks cover leftovers when the
    // new text is slightly shorter than the previous one.
    err_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
         << std::string(static_cast<size_t>(kWidth - filled), '.') << "] " << text << "   " << std::flush;
  }
  void Finish() {
    if (enabled_ && shown_) err_ << '\n' << std::flush;
  }

 private:
  bool enabled_;
  std::ostream& err_;
  bool shown_ = false;
  Clock::time_point last_{};
};

const char* ModeName(GrabMode mode) {
  switch (mode) {
    case GrabMode::kSync:
      return "sync";
    case GrabMode::kAsync:
      return "async";
    case GrabMode::kCallback:
      return "callback";
  }
  return "?";
}

// Six digits are a minimum width, which keeps names in numeric order when sorted as text: prefix
// "frame" and index 12 give "frame_000012.png". From 1000000 on the number simply grows longer.
std::string FrameFileName(const std::string& prefix, uint64_t index) {
  char number[32];
  std::snprintf(number, sizeof number, "_%06llu.png", static_cast<unsigned long long>(index));
  return prefix + number;
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

// Checks that all images share kind and size before reading pixels, because the copies below use
// the dimensions of the first image for each plane. The image count and the pixel kind then select
// one of three layouts.
PngImage ToPngImage(const std::vector<host::Image>& images, int32_t bitsPerChannel) {
  if (images.empty()) throw ToolError("the grab delivered no image");
  const Himage& first = images.front().img;
  if (first.width <= 0 || first.height <= 0) {
    throw ToolError("the grab delivered an image of " + std::to_string(first.width) + "x" +
                    std::to_string(first.height) + " pixels");
  }
  for (const host::Image& image : images) {
    if (image.img.kind != first.kind || image.img.width != first.width || image.img.height != first.height ||
        image.img.pixel.b == nullptr) {
      throw ToolError("the grab delivered images of different kinds or sizes");
    }
  }
  PngImage png;
  png.width = static_cast<uint32_t>(first.width);
  png.height = static_cast<uint32_t>(first.height);
  const size_t pixels = size_t{png.width} * png.height;
  if (images.size() == 1 && first.kind == BYTE_IMAGE) {
    png.samples8.assign(first.pixel.b, first.pixel.b + pixels);
    return png;
  }
  if (images.size() == 1 && first.kind == UINT2_IMAGE) {
    png.bitDepth = 16;
    png.samples16.assign(first.pixel.u.p, first.pixel.u.p + pixels);
    // Only 9 to 15 bits count as a reduced range; other values are treated as full 16-bit samples
    // and left unscaled.
    const int significant = bitsPerChannel > 8 && bitsPerChannel < 16 ? bitsPerChannel : 16;
    // The size check above guarantees at least one sample, so the iterator can be dereferenced.
    const uint16_t largest = *std::max_element(png.samples16.begin(), png.samples16.end());
    // One sample beyond the stated depth rules out scaling for the whole image, since the shift
    // would push its top bits out. With 12 bits the limit is 4096: a largest value of 4095 is
    // scaled, 4096 is not.
    if (significant < 16 && largest < (1u << significant)) {
      const int shift = 16 - significant;
      for (uint16_t& v : png.samples16) {
        // Fills the freed low bits with the sample's own top bits, so that full scale maps to full
        // scale. With 12 bits the shift is 4: 4095 becomes 65520 | 15 = 65535, 2048 becomes 32768
        // | 8 = 32776, and 0 stays 0. A plain shift would end at 65520.
        v = static_cast<uint16_t>((v << shift) | (v >> (significant - shift)));
      }
      png.significantBits = significant;
    }
    return png;
  }
  if (images.size() == 3 && first.kind == BYTE_IMAGE) {
    png.channels = 3;
    png.samples8.resize(pixels * 3);
    // Interleaves the three separate planes into RGB triples: pixel i occupies bytes 3i to 3i + 2.
    for (size_t i = 0; i < pixels; ++i) {
      png.samples8[3 * i] = images[0].img.pixel.b[i];
      png.samples8[3 * i + 1] = images[1].img.pixel.b[i];
      png.samples8[3 * i + 2] = images[2].img.pixel.b[i];
    }
    return png;
  }
  throw ToolError("the grab delivered " + std::to_string(images.size()) + " images of pixel type " +
                  std::to_string(first.kind) + ", which cannot be stored as PNG");
}

std::string DescribeImage(const PngImage& image) {
  // Tested before the bit depth, because a colour image also has 8 bits per channel and would
  // otherwise be called grey.
  if (image.channels == 3) return "RGB 8-bit";
  if (image.bitDepth == 8) return "grey 8-bit";
  if (image.significantBits > 0) return "grey 16-bit (" + std::to_string(image.significantBits) + " significant bits)";
  return "grey 16-bit";
}

namespace {

// The open parameters as lines for the files' "Open parameters" text.
std::string OpenParameterText(const host::OpenParams& open, const std::string& device) {
  return "device = " + device + "\ncolor_space = " + open.color_space +
         "\nbits_per_channel = " + std::to_string(open.bits_per_channel) +
         "\nimage_width = " + std::to_string(open.image_width) +
         "\nimage_height = " + std::to_string(open.image_height) + "\nstart_row = " + std::to_string(open.start_row) +
         "\nstart_column = " + std::to_string(open.start_column) + "\nexternal_trigger = " + open.external_trigger +
         "\n";
}

}  // namespace

// Checks options and settings first, then opens the camera, applies the settings, starts the
// chosen mode and loops until the count or the duration is reached. A timeout is counted and the
// loop goes on, while another grab error ends it; both still lead to the printed summary. Failures
// during setup, or while writing a file, leave by exception instead.
int RunGrab(const GrabOptions& options, std::ostream& out, std::ostream& err) {
  if (options.nameBy == NameBy::kFrame && options.mode != GrabMode::kCallback) {
    throw UsageError(
        "--name-by frame needs --mode callback: only there does the interface announce each frame "
        "the camera delivers");
  }
  // File settings come first and --set values after them, so for the same parameter the command
  // line is applied last. Both are parsed before the folder is created and the camera opened.
  std::vector<FileSetting> settings;
  if (!options.loadFile.empty()) settings = ReadSettingsFile(options.loadFile);
  for (const std::string& text : options.settings) settings.push_back({"--set", ParseAssignment(text)});
  if (options.save) {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (ec) throw ToolError("cannot create the folder " + options.outDir + ": " + ec.message());
  }

  Device camera(options.open);
  FGInstance* handle = camera.handle();
  int status = kExitOk;
  for (const FileSetting& setting : settings) {
    const std::string what = (setting.origin == "--set" ? "" : setting.origin + ": ") + "set " +
                             setting.assignment.name + "=" + setting.assignment.value;
    SetOutcome outcome;
    try {
      outcome = ApplySetting(handle, setting.assignment);
    } catch (const HostError& e) {
      // A --set failure is passed on unchanged and stays a HostError with its code; one from the
      // file is rethrown with its origin in front, to show which entry failed.
      if (setting.origin == "--set") throw;
      throw ToolError(setting.origin + ": " + e.what());
    }
    if (!outcome.notHeld.empty()) {
      err << "qmgrab: " << what << ": " << outcome.notHeld << '\n';
      // A value that was not held does not stop the run; the status is remembered and returned if
      // the grabbing itself succeeds. A value outside the range is reported below without touching
      // the status.
      status = kExitNotHeld;
    }
    if (!outcome.outsideRange.empty()) err << "qmgrab: " << what << ": " << outcome.outsideRange << '\n';
  }
  // Applied after the settings, so the timeout option overrides a grab_timeout given there.
  if (options.timeoutMs > 0) {
    SetParam(handle, Assignment{"grab_timeout", std::to_string(options.timeoutMs)});
  }
  // The wait in callback mode happens in this tool, not in a grab operator, so it takes over the
  // timeout the interface reports. If no integer can be read, 1000 ms applies, and values below 1
  // are raised to 1.
  int64_t waitMs = 1000;
  const GetResult timeout = GetParam(handle, "grab_timeout");
  if (timeout.ok() && !timeout.values.empty() && timeout.values.front().type == LONG_PAR) {
    waitMs = std::max<int64_t>(1, timeout.values.front().i);
  }

  // Declared after camera, so that on an exception it is destroyed first and the callback is
  // removed while the camera object still exists.
  std::unique_ptr<CallbackRegistration> registration;
  if (options.mode == GrabMode::kAsync) {
    const Herror code = host::GrabImageStart(handle, -1.0);
    if (code > H_MSG_OK) throw HostError("start the asynchronous grab", code);
  } else if (options.mode == GrabMode::kCallback) {
    registration = std::make_unique<CallbackRegistration>(handle);
  }
  // A camera in software-trigger mode (USB cameras start in it) pushes a frame only when triggered:
  // in callback mode the tool then triggers once per frame it waits for.
  bool softwareTriggered = false;
  if (options.mode == GrabMode::kCallback) {
    const GetResult mode = GetParam(handle, "trigger_mode");
    softwareTriggered =
        mode.ok() && !mode.values.empty() && mode.values.front().type == LONG_PAR && mode.values.front().i == 1;
  }

  const bool byDuration = options.duration > 0.0;
  const bool numbered = options.mode == GrabMode::kCallback;  // frames carry the camera's numbers
  ProgressBar progress(options.progress, err);
  uint64_t attempts = 0, frames = 0, timeouts = 0, errors = 0, saved = 0, bytes = 0, lost = 0;
  uint64_t firstFrame = 0, lastFrame = 0;
  std::string firstSaved, lastSaved, imageType, imageSize;
  std::string failure;
  std::string settingsText;  // the settings in effect, read once the first frame is in
  const std::string openText = OpenParameterText(options.open, camera.name());
  const Clock::time_point start = Clock::now();
  auto elapsed = [&] { return Seconds(Clock::now() - start); };
  auto more = [&] {
    // A count limits attempts, not delivered frames, so timeouts use it up and the loop ends even
    // if the camera stays silent. A duration is checked between grabs and can be overrun by the
    // last one.
    return byDuration ? elapsed() < options.duration : attempts < static_cast<uint64_t>(options.count);
  };
  bool warnedUnscaled = false;

  while (more()) {
    ++attempts;
    std::vector<host::Image> grabbed;
    Herror code = H_MSG_OK;
    uint64_t frameNumber = 0;
    std::string grabTime;
    switch (options.mode) {
      case GrabMode::kSync:
        code = host::GrabImage(handle, grabbed);
        grabTime = UtcTimeText();
        break;
      case GrabMode::kAsync:
        code = host::GrabImageAsync(handle, -1.0, grabbed);
        grabTime = UtcTimeText();
        break;
      case GrabMode::kCallback: {
        auto trigger = [&] {
          if (softwareTriggered) SetParam(handle, Assignment{"software_trig", "1"});
        };
        if (!registration->Next(waitMs, trigger, code, grabbed, frameNumber, grabTime)) code = H_ERR_FGTIMEOUT;
        break;
      }
    }
    // Tested ahead of the general error case, which would otherwise end the run at the first
    // timeout.
    if (code == H_ERR_FGTIMEOUT) {
      ++timeouts;
    } else if (code > H_MSG_OK) {
      ++errors;
      failure = "grab " + std::to_string(attempts) + ": " + DescribeResult(code);
      break;
    } else {
      PngImage image;
      try {
        image = ToPngImage(grabbed, handle->bits_per_channel);
      } catch (const ToolError& e) {
        ++errors;
        failure = "grab " + std::to_string(attempts) + ": " + e.what();
        // The switch is already closed here, so this leaves the grab loop: an image that cannot be
        // stored ends the run like a failed grab.
        break;
      }
      if (image.bitDepth == 16 && image.significantBits == 0 && handle->bits_per_channel < 16 && !warnedUnscaled) {
        err << "qmgrab: 16-bit samples exceed " << handle->bits_per_channel << " bits; saved unscaled\n";
        warnedUnscaled = true;
      }
      if (numbered) {
        if (frames == 0) firstFrame = frameNumber;
        // Frames 4 and then 7 add 7 - 4 - 1 = 2 lost ones. The first frame has no predecessor, so
        // numbers skipped before it are not counted.
        if (frames > 0 && frameNumber > lastFrame + 1) lost += frameNumber - lastFrame - 1;
        lastFrame = frameNumber;
      }
      // Counts uncompressed samples for the data rate, whether or not the frame is saved: 640x480
      // RGB at 8 bits is 921600 bytes.
      bytes += uint64_t{image.width} * image.height * static_cast<uint64_t>(image.channels) *
               static_cast<uint64_t>(image.bitDepth / 8);
      imageType = DescribeImage(image);
      imageSize = std::to_string(image.width) + "x" + std::to_string(image.height);
      // frames has not been incremented yet, so the first frame is saved: with every = 3, frames
      // 0, 3 and 6 are. Timed-out attempts do not shift the pattern.
      if (options.save && frames % static_cast<uint64_t>(options.every) == 0) {
        // The settings as they are once a frame was grabbed: a grab may itself change the trigger mode.
        if (settingsText.empty()) settingsText = CurrentSettings(handle, "Settings in effect");
        image.text = {{"Software", kQmgrabVersionText},
                      {"Source", DisplayText(camera.name())},
                      {"Creation Time", grabTime},
                      {"Grab", std::to_string(frames)}};
        if (numbered) image.text.push_back({"Frame", std::to_string(frameNumber)});
        image.text.push_back({"Open parameters", openText});
        image.text.push_back({"Settings", settingsText});
        const std::string name = FrameFileName(options.prefix, options.nameBy == NameBy::kFrame ? frameNumber : frames);
        WritePng((std::filesystem::path(options.outDir) / name).string(), image);
        if (saved++ == 0) firstSaved = name;
        lastSaved = name;
      }
      ++frames;
    }
    const double fraction =
        byDuration ? elapsed() / options.duration : static_cast<double>(attempts) / static_cast<double>(options.count);
    progress.Show(fraction,
                  (byDuration ? Fixed(elapsed(), 1) + "/" + Fixed(options.duration, 1) + " s, " +
                                    std::to_string(frames) + " frames"
                              : std::to_string(attempts) + "/" + std::to_string(options.count) + " frames") +
                      ", " + Fixed(static_cast<double>(frames) / std::max(elapsed(), 1e-9), 1) + " fps",
                  !more());
  }
  // Taken before the callback is removed, so waiting for a running callback does not lower the
  // reported rate. The lower bound avoids dividing by zero.
  const double seconds = std::max(elapsed(), 1e-9);
  progress.Finish();
  // Removes the callback before the summary is printed; in the other modes the pointer is empty
  // and this does nothing.
  registration.reset();

  out << "Grabbed " << frames << " of " << attempts << " frames from " << DisplayText(camera.name()) << " in "
      << Fixed(seconds, 3) << " s (" << ModeName(options.mode) << " mode)\n";
  out << "  frames:  " << frames << " ok, " << timeouts << " timeouts, " << errors << " errors\n";
  if (numbered && frames > 0) {
    out << "  lost:    " << lost << " (gaps in the camera's frame numbers " << firstFrame << " .. " << lastFrame
        << ")\n";
  }
  out << "  rate:    " << Fixed(static_cast<double>(frames) / seconds, 1) << " fps, "
      << Fixed(static_cast<double>(bytes) / seconds / (1024.0 * 1024.0), 1) << " MiB/s\n";
  if (frames > 0) out << "  images:  " << imageSize << ", " << imageType << '\n';
  if (options.save) {
    out << "  saved:   " << saved << " PNG files in " << options.outDir;
    if (saved > 0) out << " (" << firstSaved << (saved > 1 ? " .. " + lastSaved : "") << ")";
    out << '\n';
  }
  if (!failure.empty()) {
    err << "qmgrab: " << failure << '\n';
    return kExitFailed;
  }
  if (timeouts > 0) {
    err << "qmgrab: " << timeouts << " of " << attempts << " grabs timed out: " << DescribeResult(H_ERR_FGTIMEOUT)
        << '\n';
    return kExitFailed;
  }
  // Reached without errors or timeouts, so status is 0, or 3 for a setting that was not held. A
  // run that grabbed nothing at all, such as a duration over before the first attempt, counts as
  // failed.
  return frames > 0 ? status : kExitFailed;
}

}  // namespace qmgrab
