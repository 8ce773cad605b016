// The default Google Benchmark flags of the benchmark programs: added unless the command line gives
// them, the command line kept as it is.
#include "bench/support/bench_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FlagsCase {
  const char* what;
  std::vector<std::string> given;     // after the program name
  std::vector<std::string> expected;  // after the program name, the terminating null left out
};

TEST(BenchFlags, DefaultsAreAddedUnlessGiven) {
  const std::string reps = "--benchmark_repetitions=5";
  const std::string interleave = "--benchmark_enable_random_interleaving=true";
  const std::string aggregates = "--benchmark_display_aggregates_only=true";
  const FlagsCase cases[] = {
      {"nothing given", {}, {reps, interleave, aggregates}},
      {"other flags kept first",
       {"--benchmark_filter=Grey8"},
       {"--benchmark_filter=Grey8", reps, interleave, aggregates}},
      {"one default given", {"--benchmark_repetitions=1"}, {"--benchmark_repetitions=1", interleave, aggregates}},
      {"a default given as false",
       {"--benchmark_enable_random_interleaving=false"},
       {"--benchmark_enable_random_interleaving=false", reps, aggregates}},
      {"every default given",
       {"--benchmark_display_aggregates_only=false", "--benchmark_repetitions=3",
        "--benchmark_enable_random_interleaving=false"},
       {"--benchmark_display_aggregates_only=false", "--benchmark_repetitions=3",
        "--benchmark_enable_random_interleaving=false"}},
  };
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> storage = {"qm_bench"};
    storage.insert(storage.end(), c.given.begin(), c.given.end());
    std::vector<char*> argv;
    argv.reserve(storage.size());
    for (std::string& s : storage) argv.push_back(s.data());
    const std::vector<char*> args = qmbench::WithDefaultFlags(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(args.size(), c.expected.size() + 2);  // the program name and the terminating null
    EXPECT_EQ(args.front(), argv.front());
    EXPECT_EQ(args.back(), nullptr);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(std::string(args[i + 1]), c.expected[i]) << i;
  }
}

}  // namespace
