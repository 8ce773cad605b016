// What both thread-limit children share: giving up root (root's thread count is not limited) and
// probing whether the system refuses a new thread.
#pragma once

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace thread_limit {

constexpr uid_t kNobody = 65534;

// Switches to the unprivileged user 65534 when run as root; false when that fails.
inline bool GiveUpRoot() {
  if (geteuid() != 0) return true;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return false;
  prctl(PR_SET_DUMPABLE, 1);  // a changed user makes the process undumpable; the leak checker traces it
  return true;
}

// Whether a new thread is refused (the limit holds).
inline bool ThreadRefused() {
  try {
    std::thread probe([] {});
    probe.join();
    return false;
  } catch (const std::system_error&) {
    return true;
  }
}

}  // namespace thread_limit
