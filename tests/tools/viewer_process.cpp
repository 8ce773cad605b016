// What the programs the viewer's tests start in the background write (see viewer_process.h).
#include "tests/tools/viewer_process.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace qmtest {

std::string ReadFile(const std::string& path) {
  // Binary mode keeps line ends as written, so on Windows a "\r" can follow the address;
  // WaitForUrl stops at it too.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string WaitForUrl(ChildProcess& child, const std::string& outPath, std::chrono::milliseconds timeout) {
  // The steady clock keeps the timeout unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFile(outPath);
    const size_t at = text.find("http://");
    if (at != std::string::npos) {
      const size_t end = text.find_first_of(" \r\n", at);
      if (end != std::string::npos) return text.substr(at, end - at);
    }
    if (!child.Alive()) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

}  // namespace qmtest
