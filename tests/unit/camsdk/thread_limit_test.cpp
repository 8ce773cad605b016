// The SDK core in a process that may start no thread (thread_limit_child.cpp): every operation
// answers with a status and the process lives. Faults caught: an exception from a refused thread
// crossing the C interface (the child then dies with std::terminate), an open that fails but leaves
// its camera open, processing that fails (or writes other bytes) when its helpers are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "module/sdk/camera_sdk.h"

namespace {

struct ChildResult {
  int exitCode = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;
};

ChildResult RunChild(const char* path) {
  ChildResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// Each child: the SDK core on the test's tiny device, and the simulated SDK (whose open also starts
// the simulated sensor's thread).
TEST(ThreadLimit, OpenGrabAndProcessingAnswerAndTheProcessLives) {
  struct Child {
    const char* name;
    const char* path;
    const char* grab;  // the fetch's line: status, then the frame id (tiny) or width (simulator)
  };
  const Child children[] = {{"SDK core", QM_THREAD_LIMIT_CHILD, "0 7"},
                            {"simulated SDK", QM_SIMCAM_THREAD_LIMIT_CHILD, "0 2048"}};
  for (const Child& child : children) {
    SCOPED_TRACE(child.name);
    const ChildResult r = RunChild(child.path);
    if (r.exitCode == 77) GTEST_SKIP() << "the child cannot give up root, so no thread limit applies: " << r.out;
    ASSERT_EQ(r.signal, 0) << "the child was ended by signal " << r.signal << "; it wrote:\n" << r.out;
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::map<std::string, std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      const size_t space = line.find(' ');
      lines[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    ASSERT_EQ(lines["refused"], "1") << "the limit did not refuse a thread, so nothing was tested";
    // The open needs a thread of its own: it fails, and leaves the camera closed.
    EXPECT_EQ(lines["init"], std::to_string(CAMERA_STATUS_FAILED) + " 0");
    EXPECT_EQ(lines["grab"], child.grab) << "a fetch needs no new thread";
    EXPECT_EQ(lines["process"], "0 1") << "refused helpers mean the calling thread does their bands";
    EXPECT_EQ(lines.count("alive"), 1u);
  }
}

}  // namespace
