// Runs qmgrab as a child process and collects its exit status, standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace qmtest {

struct ToolRun {
  int status = -1;               // exit status, or -1 when the program could not be started
  std::string out;               // standard output, line ends as "\n"
  std::string err;               // standard error, line ends as "\n"
  std::string Describe() const;  // status and both outputs, for failure messages
};

// The qmgrab program next to the test program.
std::string ToolPath();

// Runs the program with the arguments; it inherits this process's environment, and its standard
// input is empty. Outputs pass through files in scratchDir.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& scratchDir);

}  // namespace qmtest
