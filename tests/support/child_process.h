// A program run as a child process by the tests: its standard input empty, its standard output and
// error in files, ended by its own process id. The one place where the tests start programs
// (posix_spawn on POSIX, CreateProcessA on Windows).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qmtest {

// How the output files are opened: made new (a file of that name already there is an error), or
// replaced.
enum class OutputFiles { kCreateNew, kReplace };

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // stops the program when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with the arguments and this process's environment, its standard output and
  // error going to the files; false when it cannot, with the reason in *why when given.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
             const std::string& errPath, OutputFiles files = OutputFiles::kReplace, std::string* why = nullptr);
  // Asks the program to end (SIGTERM; on Windows the process is terminated) and returns its exit
  // status (128 + signal when a signal ended it), -1 when it was not running.
  int Stop();
  // Kills the program (SIGKILL; on Windows the process is terminated) and returns its exit status.
  int Kill();
  // Waits for the program to end by itself; -1 after the timeout (it is then stopped).
  int Wait(std::chrono::milliseconds timeout);
  // Waits for the program to end, however long it takes; its exit status, -1 when it was not started.
  int WaitForExit() { return Reap(true); }
#if !defined(_WIN32)
  int pid() const { return pid_; }  // -1 when not started
#endif
  // Whether the program still runs (collects its status when it has ended).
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

#if defined(_WIN32)
// One argument quoted for a command line as the C runtime splits it.
std::string QuoteArgument(const std::string& arg);
#endif

}  // namespace qmtest
