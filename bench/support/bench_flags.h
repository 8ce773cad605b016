// The Google Benchmark flags the benchmark programs run with unless their command line gives them.
#pragma once

#include <vector>

namespace qmbench {

// argv (argc entries) followed by each default flag that the command line does not give, then a
// terminating null: five repetitions of every benchmark in random order, so that the contenders of a
// cell are measured interleaved (a machine whose speed drifts over seconds then affects them alike)
// and each figure is the median of five; the console shows the aggregates, the JSON keeps every
// repetition. Pass size() - 1 as the count to benchmark::Initialize.
std::vector<char*> WithDefaultFlags(int argc, char** argv);

}  // namespace qmbench
