// The command examples of README.md and tools/README.md, run as written against the built tool and
// the simulated cameras, their outputs compared with the documents'.
//
// An example is a fenced block right after the line "<!-- checked example -->". In it, a line
// starting with "$ " is a command; the lines after it, up to the next command, are what it prints
// (standard output and standard error together). A line "..." (indented or not) stands for any
// number of lines.
// Timings (seconds, frames per second, MiB/s) and times of day are not compared. The commands of
// one block run in one shell, in a fresh folder, with the built-in simulated cameras;
// `scripts/sim-env` there points at this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/tools/tool_runner.h"

namespace {

struct Command {
  std::string text;
  std::vector<std::string> expected;
};

struct Example {
  std::string document;
  int line = 0;  // of the opening fence
  std::vector<Command> commands;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Example> ExamplesOf(const std::string& document) {
  const std::vector<std::string> lines = Lines(ReadFile(std::string(QM_SOURCE_DIR) + "/" + document));
  std::vector<Example> examples;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "<!-- checked example -->") continue;
    Example example;
    example.document = document;
    example.line = static_cast<int>(i) + 2;
    size_t k = i + 1;
    EXPECT_TRUE(k < lines.size() && lines[k].rfind("```", 0) == 0)
        << document << ":" << i + 1 << ": the marker is not followed by a fenced block";
    for (++k; k < lines.size() && lines[k].rfind("```", 0) != 0; ++k) {
      if (lines[k].rfind("$ ", 0) == 0) {
        example.commands.push_back({lines[k].substr(2), {}});
      } else if (!example.commands.empty()) {
        example.commands.back().expected.push_back(lines[k]);
      } else {
        ADD_FAILURE() << document << ":" << k + 1 << ": output before the first command";
      }
    }
    examples.push_back(example);
    i = k;
  }
  return examples;
}

// A line with its timings and times of day replaced by placeholders.
std::string Normalised(const std::string& line) {
  static const std::regex timing("[0-9]+\\.[0-9]+ (s|fps|MiB/s)\\b");
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z");
  return std::regex_replace(std::regex_replace(line, timing, "# $1"), time, "<time>");
}

// Whether the output matches the expected lines; "..." matches any run of lines. On a mismatch,
// `why` says where.
bool IsElision(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  return first != std::string::npos && line.compare(first, std::string::npos, "...") == 0;
}

bool Matches(const std::vector<std::string>& expected, const std::vector<std::string>& actual, std::string& why) {
  size_t a = 0;
  for (size_t e = 0; e < expected.size(); ++e) {
    if (IsElision(expected[e])) {
      if (e + 1 == expected.size()) return true;
      const std::string next = Normalised(expected[e + 1]);
      while (a < actual.size() && Normalised(actual[a]) != next) ++a;
      continue;
    }
    if (a >= actual.size()) {
      why = "missing line: " + expected[e];
      return false;
    }
    if (Normalised(actual[a]) != Normalised(expected[e])) {
      why = "expected: " + expected[e] + "\n     got: " + actual[a];
      return false;
    }
    ++a;
  }
  if (a != actual.size()) {
    why = "more output: " + actual[a];
    return false;
  }
  return true;
}

void RunExamples(const std::string& document) {
  const std::vector<Example> examples = ExamplesOf(document);
  ASSERT_FALSE(examples.empty()) << document << " has no checked example";
  for (const Example& example : examples) {
    SCOPED_TRACE(document + ":" + std::to_string(example.line));
    ASSERT_FALSE(example.commands.empty());
    qmtest::TempDir dir;
    // scripts/sim-env of this folder: the checkout's, for this build.
    std::filesystem::create_directories(dir.File("scripts"));
    const std::string wrapper = dir.File("scripts/sim-env");
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << QM_SOURCE_DIR << "/scripts/sim-env' --build-dir '"
                           << qmtest::BinDir() << "/..' \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    std::string script = "unset QMCAM_SIM_CONFIG QM_REGISTRY_FILE QM_HOST_INTERFACE_DIR\ncd '" + dir.path() + "'\n";
    for (size_t c = 0; c < example.commands.size(); ++c) {
      script += "{ " + example.commands[c].text + "\n} >'" + dir.File("out-" + std::to_string(c)) + "' 2>&1\n";
    }
    script += "exit 0\n";  // exit statuses are not part of the examples
    std::ofstream(dir.File("example.sh")) << script;
    const qmtest::ToolRun run = qmtest::RunProgram("/bin/bash", {dir.File("example.sh")}, dir.path());
    ASSERT_EQ(run.status, 0) << run.Describe();
    for (size_t c = 0; c < example.commands.size(); ++c) {
      const Command& command = example.commands[c];
      const std::vector<std::string> actual = Lines(ReadFile(dir.File("out-" + std::to_string(c))));
      std::string why;
      EXPECT_TRUE(Matches(command.expected, actual, why)) << "$ " << command.text << "\n"
                                                          << why << "\n--- whole output:\n"
                                                          << ReadFile(dir.File("out-" + std::to_string(c)));
    }
  }
}

TEST(DocumentationExamples, MatcherComparesLinesAndSkipsTimingsAndElisions) {
  std::string why;
  EXPECT_TRUE(Matches({"a", "...", "d"}, {"a", "b", "c", "d"}, why));
  EXPECT_TRUE(Matches({"a", "..."}, {"a", "b"}, why));
  EXPECT_TRUE(Matches({"{", "  ...", "}"}, {"{", "  x", "  y", "}"}, why));
  EXPECT_TRUE(Matches({"in 0.326 s, 15.4 fps, 38.4 MiB/s"}, {"in 1.002 s, 3.0 fps, 9.9 MiB/s"}, why));
  EXPECT_FALSE(Matches({"a", "b"}, {"a", "c"}, why));
  EXPECT_EQ(why, "expected: b\n     got: c");
  EXPECT_FALSE(Matches({"a"}, {"a", "b"}, why));
  EXPECT_FALSE(Matches({"a", "b"}, {"a"}, why));
  EXPECT_FALSE(Matches({"5 frames"}, {"6 frames"}, why));  // counts are compared
}

TEST(DocumentationExamples, ReadmeCommandsPrintWhatTheReadmeShows) { RunExamples("README.md"); }

TEST(DocumentationExamples, ToolReadmeCommandsPrintWhatItShows) { RunExamples("tools/README.md"); }

}  // namespace
