// A private network namespace for the GenICam tests.
#include "tests/genicam/private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qmtest {
namespace {

// Without O_CREAT a missing path fails instead of creating a file. The text goes out in one write,
// which the /proc id maps require, and a short write counts as failure.
bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool EnterPrivateNetwork(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    // Not root: a user namespace of our own gives the rights inside it.
    const uid_t uid = geteuid();
    // Both ids are read before the unshare: in a new user namespace they are unmapped and would
    // read as the overflow id.
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      *why = Errno("unshare");
      return false;
    }
    // Must precede the gid_map write, which the kernel refuses to an unprivileged process while
    // setgroups is allowed.
    WriteFile("/proc/self/setgroups", "deny");
    // Maps one id onto itself: uid 1000 gives "1000 1000 1", that is inside id, outside id, count.
    if (!WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      *why = Errno("user namespace map");
      return false;
    }
  }
  // Opened after the unshare, since a socket belongs to the namespace it is created in.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *why = Errno("socket");
    return false;
  }
  bool ok = true;
  ifreq req{};
  std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", "lo");
  if (ioctl(s, SIOCGIFFLAGS, &req) != 0) ok = false;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ok && ioctl(s, SIOCSIFFLAGS, &req) != 0) ok = false;
  if (!ok) *why = Errno("loopback up");
  // The addresses of the foreign camera and of a second camera, as aliases of the loopback interface.
  const char* const aliases[][2] = {{kForeignInterface, kForeignAddress}, {kSecondInterface, kSecondAddress}};
  for (const auto& a : aliases) {
    ifreq alias{};
    // The colon label adds an alias address, so the interface's own one stays.
    std::snprintf(alias.ifr_name, sizeof alias.ifr_name, "%s", a[0]);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, a[1], &address.sin_addr);
    std::memcpy(&alias.ifr_addr, &address, sizeof address);
    // Once a step has failed the rest are skipped, so *why keeps the first reason.
    if (ok && ioctl(s, SIOCSIFADDR, &alias) != 0) {
      ok = false;
      *why = Errno(a[0]);
    }
  }
  close(s);
  return ok;
}

}  // namespace qmtest
