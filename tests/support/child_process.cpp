// A program run as a child process by the tests (see child_process.h).
#include "tests/support/child_process.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
extern char** environ;
#endif

namespace qmtest {

ChildProcess::~ChildProcess() {
  if (running_) Stop();
}

#if defined(_WIN32)

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath, OutputFiles files, std::string* why) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD share = files == OutputFiles::kCreateNew ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD disposition = files == OutputFiles::kCreateNew ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, share, &inherit, disposition, 0, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, share, &inherit, disposition, 0, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    if (why != nullptr) {
      *why =
          "cannot make the output files " + outPath + " and " + errPath + ": error " + std::to_string(GetLastError());
    }
    for (HANDLE h : {out, err, in}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return false;
  }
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
  const DWORD startError = started ? 0 : GetLastError();
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  if (!started) {
    if (why != nullptr) *why = "cannot start " + program + ": error " + std::to_string(startError);
    return false;
  }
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
                         const std::string& errPath, OutputFiles files, std::string* why) {
  const int create = O_WRONLY | O_CREAT | (files == OutputFiles::kCreateNew ? O_EXCL : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), create, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), create, 0644);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (why != nullptr) *why = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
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

}  // namespace qmtest
