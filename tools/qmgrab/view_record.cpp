// The viewer's recorder: saves live frames as PNG files on a thread of its own.
#include "tools/qmgrab/view_record.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "tools/qmgrab/errors.h"
#include "tools/qmgrab/png_writer.h"
#include "tools/qmgrab/view_camera.h"

namespace qmgrab {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ViewRecorder::ViewRecorder(ViewCamera& camera) : camera_(camera) {}

ViewRecorder::~ViewRecorder() { Stop(); }

bool ViewRecorder::Start(const std::string& folder, uint64_t every, FrameTexts texts) {
  {
    qm::MutexLock lock(mutex_);
    if (stats_.active) return false;
  }
  if (thread_.joinable()) thread_.join();  // a recording that ended by itself
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw ToolError("cannot create the folder " + folder + ": " + ec.message());
  const auto absolute = std::filesystem::absolute(folder, ec);
  {
    qm::MutexLock lock(mutex_);
    stats_ = RecordStats{};
    stats_.active = true;
    stats_.folder = ec ? folder : absolute.string();
    stats_.every = every == 0 ? 1 : every;
    writeTimesMs_.clear();
  }
  texts_ = std::move(texts);
  stop_ = false;
  thread_ = std::thread([this, start = camera_.Latest()] { Loop(start); });
  return true;
}

void ViewRecorder::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  qm::MutexLock lock(mutex_);
  stats_.active = false;
}

RecordStats ViewRecorder::Stats() const {
  qm::MutexLock lock(mutex_);
  RecordStats stats = stats_;
  // The rate of the last second, which falls to 0 when writing has ended.
  const int64_t now = SteadyMs();
  uint64_t recent = 0;
  for (const int64_t t : writeTimesMs_) recent += now - t <= 1000 ? 1 : 0;
  stats.rate = static_cast<double>(recent);
  return stats;
}

void ViewRecorder::Loop(std::shared_ptr<const ViewFrame> shown) {
  std::string folder;
  uint64_t every = 1;
  {
    qm::MutexLock lock(mutex_);
    folder = stats_.folder;
    every = stats_.every;
  }
  uint64_t seen = 0;  // frames of the camera since the start, taken or not
  while (!stop_) {
    const auto frame = camera_.WaitNewer(shown, std::chrono::milliseconds(200));
    if (frame == nullptr) continue;
    // Frames that came while the last file was written: those due to be saved are counted dropped.
    const uint64_t gap = shown != nullptr && frame->number() > shown->number() ? frame->number() - shown->number() : 1;
    const uint64_t before = seen;
    seen += gap;
    shown = frame;
    // Frames are indexed from 0 since the start; of those from `before` to this one, the ones at a
    // multiple of `every` were due to be saved, and only this one can be.
    auto multiples = [every](uint64_t n) { return (n + every - 1) / every; };  // in [0, n)
    const bool thisDue = (seen - 1) % every == 0;
    const uint64_t missed = multiples(seen) - multiples(before) - (thisDue ? 1 : 0);
    if (missed > 0) {
      qm::MutexLock lock(mutex_);
      stats_.dropped += missed;
    }
    if (!thisDue) continue;
    PngImage image = frame->image();
    if (texts_) image.text = texts_(*frame, seen - 1);
    char name[48];
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(seen - 1));
    try {
      WritePng((std::filesystem::path(folder) / name).string(), image);
      qm::MutexLock lock(mutex_);
      ++stats_.written;
      stats_.lastFile = name;
      const int64_t now = SteadyMs();
      writeTimesMs_.push_back(now);
      while (!writeTimesMs_.empty() && now - writeTimesMs_.front() > 1000) writeTimesMs_.pop_front();
    } catch (const ToolError& e) {
      qm::MutexLock lock(mutex_);
      ++stats_.failed;
      stats_.error = e.what();
    }
  }
}

}  // namespace qmgrab
