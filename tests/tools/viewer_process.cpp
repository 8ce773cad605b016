// A program started in the background for the viewer's tests: its standard output and error go
// to files; it is stopped by its own process id.
#include "tests/tools/viewer_process.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/tools/tool_runner.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
extern char** environ;
#endif

namespace qmtest {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ChildProcess::~ChildProcess() {
  if (running_) Stop();
}

#if defined(_WIN32)

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  std::string commandLine = QuoteArgument(program);
  for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  if (!started) return false;
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  running_ = true;
  return true;
}

int ChildProcess::Reap(bool block) {
  if (!running_) return status_;
  if (WaitForSingleObject(process_, block ? INFINITE : 0) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  running_ = false;
  status_ = static_cast<int>(code);
  return status_;
}

int ChildProcess::Stop() {
  if (!running_) return -1;
  TerminateProcess(process_, 143);
  return Reap(true);
}

int ChildProcess::Kill() {
  if (!running_) return -1;
  TerminateProcess(process_, 137);
  return Reap(true);
}

#else

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  running_ = true;
  return true;
}

int ChildProcess::Reap(bool block) {
  if (!running_) return status_;
  int wstatus = 0;
  pid_t waited = 0;
  while ((waited = waitpid(pid_, &wstatus, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (waited != pid_) return -1;
  running_ = false;
  status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return status_;
}

int ChildProcess::Stop() {
  if (!running_) return -1;
  kill(pid_, SIGTERM);
  return Reap(true);
}

int ChildProcess::Kill() {
  if (!running_) return -1;
  kill(pid_, SIGKILL);
  return Reap(true);
}

#endif

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running_) {
    const int status = Reap(false);
    if (!running_) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string WaitForUrl(ChildProcess& child, const std::string& outPath, std::chrono::milliseconds timeout) {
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
