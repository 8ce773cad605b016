// Loading a replay folder: the time per file with 512 files (the anchor) and with 4096 (the most a
// folder may hold), measured in the same run. The target: loading is linear in the number of files,
// so a file of the large folder takes at most twice as long as one of the small (a loading that
// grows with the square would take eight times as long).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cameras/simulator/sim_replay.h"

namespace {

// A folder of `count` copies of one small PNG, removed with the object.
class Folder {
 public:
  explicit Folder(int count) {
    path_ = std::filesystem::temp_directory_path() /
            ("qm_replay_bench_" + std::to_string(::getpid()) + "_" + std::to_string(count));
    std::filesystem::create_directories(path_);
    const std::string source = std::string(QM_BENCH_DATA_DIR) + "/simcam/replay-grey8-grey16-rgb/a_grey8.png";
    for (int i = 0; i < count; ++i) {
      std::filesystem::copy_file(source, path_ / ("f" + std::to_string(100000 + i) + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void BM_LoadReplayFolder(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Folder folder(count);
  for (auto _ : state) {
    std::string why;
    auto set = qmsim::LoadReplayFolder(folder.path(), &why);
    if (set == nullptr) {
      state.SkipWithError(why.c_str());
      return;
    }
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LoadReplayFolder)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

// Keeps the time of each run, by its file count, beside the usual table.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos && run.iterations > 0) {
        perFile[std::stoi(name.substr(slash + 1))] = run.GetAdjustedRealTime() / std::stod(name.substr(slash + 1));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<int, double> perFile;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  if (recorder.perFile.count(512) != 0 && recorder.perFile.count(4096) != 0) {
    const double ratio = recorder.perFile[4096] / recorder.perFile[512];
    constexpr double kLimit = 2.0;
    std::printf("targets: TARGET <what> <measured ratio of the time per file, 4096 to 512 files> <limit> PASS|FAIL\n");
    std::printf("TARGET replay-folder-load %.3f %.3f %s\n", ratio, kLimit, ratio <= kLimit ? "PASS" : "FAIL");
  }
  return 0;
}
