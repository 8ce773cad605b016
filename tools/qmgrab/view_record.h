// The viewer's recorder: saves the live frames as PNG files the way `qmgrab grab` saves them (with
// their text chunks), every k-th frame, on a thread of its own, counting what it wrote and what it
// could not keep up with.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "module/thread_safety.h"

namespace qmgrab {

class ViewCamera;
class ViewFrame;

struct RecordStats {
  bool active = false;
  std::string folder;    // where the files go (absolute when it can be told)
  uint64_t every = 1;    // one frame saved of every `every`
  uint64_t written = 0;  // files written since the start
  uint64_t dropped = 0;  // frames due to be saved that went by while a file was being written
  uint64_t failed = 0;   // files that could not be written
  double rate = 0.0;     // files per second over the last second or so
  std::string lastFile;  // name of the last file written
  std::string error;     // why the last write failed
};

// The text chunks of a frame's file, as `qmgrab grab` writes them; grab: the frame's index.
using FrameTexts =
    std::function<std::vector<std::pair<std::string, std::string>>(const ViewFrame& frame, uint64_t grab)>;

class ViewRecorder {
 public:
  explicit ViewRecorder(ViewCamera& camera);
  ~ViewRecorder();
  ViewRecorder(const ViewRecorder&) = delete;
  ViewRecorder& operator=(const ViewRecorder&) = delete;

  // Starts saving every k-th frame from the next one into folder (created when missing) as
  // frame_NNNNNN.png, numbered from 0. Throws ToolError when the folder cannot be made; a recording
  // under way goes on unchanged (false).
  bool Start(const std::string& folder, uint64_t every, FrameTexts texts);
  // Ends the recording after the file being written; idempotent.
  void Stop();
  RecordStats Stats() const;

 private:
  void Loop(std::shared_ptr<const ViewFrame> start);

  ViewCamera& camera_;
  FrameTexts texts_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable qm::Mutex mutex_;
  RecordStats stats_ QM_GUARDED_BY(mutex_);
  std::deque<int64_t> writeTimesMs_ QM_GUARDED_BY(mutex_);
};

}  // namespace qmgrab
