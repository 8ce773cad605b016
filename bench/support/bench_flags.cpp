// The Google Benchmark flags the benchmark programs run with (see bench_flags.h).
#include "bench/support/bench_flags.h"

#include <cstring>

namespace qmbench {

std::vector<char*> WithDefaultFlags(int argc, char** argv) {
  static const char* const kDefaults[][2] = {
      {"--benchmark_repetitions", "--benchmark_repetitions=5"},
      {"--benchmark_enable_random_interleaving", "--benchmark_enable_random_interleaving=true"},
      {"--benchmark_display_aggregates_only", "--benchmark_display_aggregates_only=true"}};
  std::vector<char*> args(argv, argv + argc);
  for (const auto& d : kDefaults) {
    bool given = false;
    // Only the name's length is compared, so --benchmark_repetitions=10 counts as given whatever
    // its value; index 0, the program name, is skipped.
    for (int i = 1; i < argc; ++i) given = given || std::strncmp(argv[i], d[0], std::strlen(d[0])) == 0;
    // The added pointers refer to string literals, which outlive the vector; the cast only fits
    // them to char*.
    if (!given) args.push_back(const_cast<char*>(d[1]));
  }
  args.push_back(nullptr);
  return args;
}

}  // namespace qmbench
