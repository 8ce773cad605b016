// The shared SDK core's processing (what CameraImageProcess runs) at 2448x2048, with the CPU time
// of the whole process per frame (every thread's, the processing's helpers included) beside the
// wall time:
// - an 8-bit monochrome frame into 8-bit grey with nothing to change, against the anchor of a plain
//   copy of the same rows in the order the processing writes them (bottom-up) on one thread;
// - the same frame with a tone curve (the general row pipeline), and an 8-bit Bayer frame into BGR24
//   (the demosaic), both shared with the processing's workers.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/acquisition/bench_support.h"
#include "cameras/core/isp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 2448;
constexpr int kHeight = 2048;

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Case {
  const char* name;
  bool mono;
  uint32_t outFormat;
  int gamma;
  bool anchor;  // the plain copy
};
const Case kCases[] = {
    {"mono8_to_grey8_unchanged", true, camsdk::kOutGrey8, 100, false},
    {"copy_rows_bottom_up", true, camsdk::kOutGrey8, 100, true},
    {"mono8_to_grey8_gamma", true, camsdk::kOutGrey8, 150, false},
    {"bayer8_to_bgr24", false, camsdk::kOutBgr24, 100, false},
};

qmbench::AlignedBuffer g_Raw, g_Out;
std::map<std::string, double> g_Cpu, g_Wall;  // per frame, median run's

void RunProcess(benchmark::State& state, const Case* c) {
  camsdk::RawFrame raw;
  raw.data = g_Raw.data();
  raw.width = kWidth;
  raw.height = kHeight;
  raw.layout.bits = 8;
  raw.layout.mono = c->mono;
  camsdk::IspSettings s;
  s.outFormat = c->outFormat;
  s.gamma = c->gamma;
  const int64_t capacity = static_cast<int64_t>(g_Out.size());
  double cpu = 0, wall = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    const Clock::time_point t0 = Clock::now();
    if (c->anchor) {
      for (int y = 0; y < kHeight; ++y)
        std::memcpy(g_Out.data() + static_cast<size_t>(kHeight - 1 - y) * kWidth,
                    g_Raw.data() + static_cast<size_t>(y) * kWidth, kWidth);
    } else {
      camsdk::IspOutput o;
      if (!camsdk::ProcessFrame(raw, s, g_Out.data(), capacity, &o)) {
        state.SkipWithError("the processing refused the frame");
        return;
      }
    }
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    wall += seconds;
    cpu += ProcessCpuSeconds() - c0;
    ++frames;
  }
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu / static_cast<double>(frames) * 1e3 : 0;
  g_Cpu[c->name] = frames > 0 ? cpu / static_cast<double>(frames) : 0;
  g_Wall[c->name] = frames > 0 ? wall / static_cast<double>(frames) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const size_t px = static_cast<size_t>(kWidth) * kHeight;
  g_Raw.Allocate(px);
  g_Out.Allocate(px * 3);
  for (size_t i = 0; i < px; ++i) g_Raw.data()[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string(c.name) + "/2448x2048/hot").c_str(), RunProcess, &c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n== processing 2448x2048: wall and process CPU per frame (ms) ==\n");
  for (const Case& c : kCases) {
    if (g_Wall.count(c.name) == 0) continue;
    std::printf("%-28s %9.3f %9.3f\n", c.name, g_Wall[c.name] * 1e3, g_Cpu[c.name] * 1e3);
  }
  std::vector<qmbench::Target> targets;
  const double copy = g_Cpu["copy_rows_bottom_up"];
  const double same = g_Cpu["mono8_to_grey8_unchanged"];
  if (copy > 0 && same > 0) {
    targets.push_back({"mono8_unchanged_cpu", "2448x2048", "hot", same / copy, 1.5,
                       "process CPU per frame / CPU of a plain bottom-up copy of the rows"});
  }
  qmbench::PrintTargets(stdout, targets);
  return 0;
}
