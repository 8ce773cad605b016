// A simulated camera's claim across programs: while one program has a camera open, every other
// program is refused it, as a real camera's link is held by one program at a time. The claim is a
// lock the system drops when its program ends in any way, killed included: an exclusive flock on a
// file in the runtime folder (Linux), a named mutex (Windows).
//
// The runtime folder is $QM_SIM_RUNTIME_DIR, else $XDG_RUNTIME_DIR/qmsim, else /tmp/qmsim-<uid>.
// The last component is created (mode 0700) when missing; a folder that is not a folder of the
// user's own, or that others may read or write, is refused. Programs with different folders never
// see each other's cameras as busy: the tests give each test program a folder of its own.
#pragma once

#include <memory>
#include <string>

namespace qmsim {

class CameraClaim {
 public:
  enum class Result { kClaimed, kBusy, kFailed };

  ~CameraClaim();
  CameraClaim(const CameraClaim&) = delete;
  CameraClaim& operator=(const CameraClaim&) = delete;

  // Claims the camera that key identifies (any text). On kFailed, error says why (the folder).
  static std::unique_ptr<CameraClaim> Take(const std::string& key, Result* result, std::string* error);

  // The runtime folder as the environment names it (not checked).
  static std::string RuntimeFolder();

 private:
  CameraClaim() = default;
#if defined(_WIN32)
  void* mutex_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace qmsim
