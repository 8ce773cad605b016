// Runs qmgrab as a child process and collects its exit status, standard output and standard error.
#include "tests/tools/tool_runner.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace qmtest {

namespace {

// Drops a '\r' only when a '\n' follows, so "a\r\n" becomes "a\n" and a lone '\r' stays. A file
// that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

std::string ToolRun::Describe() const {
  return "exit status " + std::to_string(status) + "\n--- stdout:\n" + out + "--- stderr:\n" + err;
}

std::string ToolPath() {
#if defined(_WIN32)
  return PathJoin(BinDir(), "qmgrab.exe");
#else
  return PathJoin(BinDir(), "qmgrab");
#endif
}

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& scratchDir) {
  // Fresh names for every run: a file of an earlier run (whose handle the system may not have let go
  // of yet) can never be read as this run's output.
  static std::atomic<unsigned> runs{0};
  const std::string number = std::to_string(runs++);
  const std::string outPath = PathJoin(scratchDir, "tool-stdout-" + number + ".txt");
  const std::string errPath = PathJoin(scratchDir, "tool-stderr-" + number + ".txt");
  ToolRun run;
  ChildProcess child;
  std::string why;
  if (!child.Start(program, args, outPath, errPath, OutputFiles::kCreateNew, &why)) {
    run.err = why;
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return run;
  }
  run.status = child.WaitForExit();
  run.out = ReadText(outPath);
  run.err = ReadText(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}

}  // namespace qmtest
