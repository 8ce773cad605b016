// A program started in the background for the viewer's tests (qmgrab view, the browser script):
// its standard output and error go to files; it is stopped by its own process id.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qmtest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // stops the program when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with the arguments and this process's environment; false when it cannot.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
             const std::string& errPath);
  // Asks the program to end (SIGTERM; on Windows the process is terminated) and returns its exit
  // status (128 + signal when a signal ended it), -1 when it was not running.
  int Stop();
  // Kills the program (SIGKILL; on Windows the process is terminated) and returns its exit status.
  int Kill();
  // Waits for the program to end by itself; -1 after the timeout (it is then stopped).
  int Wait(std::chrono::milliseconds timeout);
  // Whether the program still runs (collects its status when it has ended).
#if !defined(_WIN32)
  int pid() const { return pid_; }  // -1 when not started
#endif
  bool Alive() {
    Reap(false);
    return running_;
  }

 private:
  int Reap(bool block);
  bool running_ = false;
  int status_ = -1;
#if defined(_WIN32)
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
};

// Reads a whole file ("" when it cannot).
std::string ReadFile(const std::string& path);

// Waits until the file holds a line with "http://" and returns the address from it
// ("http://127.0.0.1:PORT/"); "" after the timeout or when the program has ended.
std::string WaitForUrl(ChildProcess& child, const std::string& outPath, std::chrono::milliseconds timeout);

}  // namespace qmtest
