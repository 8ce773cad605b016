// Stand-in for the end-to-end grab benchmarks when the simulated camera is not part of the build.
#include <cstdio>

#include "bench/acquisition/bench_support.h"

namespace qmbench {

void RegisterGrabBenchmarks() { std::printf("grab benchmarks: simulated camera not built, skipped\n"); }
void AddGrabTargets(std::vector<Target>&) {}

}  // namespace qmbench
