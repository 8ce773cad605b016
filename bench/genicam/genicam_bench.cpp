// End-to-end rate through the module from a GigE Vision camera: Aravis's fake camera on the loopback
// interface (in this process), the GenICam SDK loaded by the module as an installation names it, the
// host's operators taking 8-bit grey frames of 1280x1024. Sync: one software-triggered grab after the
// other (each waits for its frame); callback: the camera runs free at its highest frame rate and
// every frame reaches the application's transfer_end callback. Reported as frames per second and
// MiB/s of pixels; there is no target (the figure is the loopback link's and the fake camera's as
// much as ours).
#include <arv.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_app.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int64_t frames = 0;
};

Herror OnFrame(void*, void*, void* user) {
  auto* c = static_cast<Counter*>(user);
  {
    std::lock_guard<std::mutex> lk(c->mu);
    ++c->frames;
  }
  c->cv.notify_all();
  return H_MSG_OK;
}

// The fake camera and an open instance of the module on it, for the whole run.
struct Rig {
  qmtest::TestRegistry registry;
  ArvGvFakeCamera* fake = nullptr;
  FGInstance* fg = nullptr;
  std::string error;

  Rig() {
    registry.SetCompany();
    registry.SetSdkPath(QM_BENCH_GENICAM_DIR);
    registry.SetLoaderLanguage("English");
    registry.SetLanguage("English");
    host::SetInterfaceDirectory(QM_BENCH_MODULE_DIR);
    const std::string serial = "QB" + std::to_string(getpid() % 100000);
    fake = arv_gv_fake_camera_new("lo", serial.c_str());
    if (fake == nullptr || !arv_gv_fake_camera_is_running(fake)) {
      error = "no fake camera on the loopback interface";
      return;
    }
    ArvFakeCamera* fc = arv_gv_fake_camera_get_fake_camera(fake);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_WIDTH, kWidth);
    arv_fake_camera_write_register(fc, ARV_FAKE_CAMERA_REGISTER_HEIGHT, kHeight);
    if (host::LoadInterface("Quelmar") != H_MSG_OK) {
      error = "the interface did not load";
      return;
    }
    host::OpenParams p;
    p.device = "Aravis-Fake-" + serial + "@ETH127000000001";
    if (host::OpenFramegrabber(p, &fg) != H_MSG_OK) {
      error = "the camera did not open";
      fg = nullptr;
      return;
    }
    host::SetFramegrabberParam(fg, "frame_speed", host::Value::Int(2));
  }
  ~Rig() {
    host::CloseAllFramegrabbers();
    if (fake != nullptr) g_object_unref(fake);
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig();  // ended in main, after the benchmarks
  return *rig;
}

constexpr double kMiB = 1024.0 * 1024.0;

void Report(benchmark::State& state, const char* mode) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
  state.SetLabel(std::string(mode) + " 1280x1024 grey8");
}

void BM_GrabSync(benchmark::State& state) {
  Rig& rig = TheRig();
  if (rig.fg == nullptr) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  host::SetFramegrabberParam(rig.fg, "trigger_mode", host::Value::Int(1));
  std::vector<host::Image> images;
  for (auto _ : state) {
    if (host::GrabImage(rig.fg, images) != H_MSG_OK) {
      state.SkipWithError("grab failed");
      break;
    }
  }
  Report(state, "sync");
}

void BM_Callback(benchmark::State& state) {
  Rig& rig = TheRig();
  if (rig.fg == nullptr) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  Counter counter;
  host::SetFramegrabberParam(rig.fg, "trigger_mode", host::Value::Int(0));
  host::SetFramegrabberCallback(rig.fg, "transfer_end", &OnFrame, &counter);
  int64_t seen = 0;
  {
    std::unique_lock<std::mutex> lk(counter.mu);
    counter.cv.wait_for(lk, std::chrono::seconds(5), [&] { return counter.frames > 0; });
    seen = counter.frames;
  }
  for (auto _ : state) {
    std::unique_lock<std::mutex> lk(counter.mu);
    if (!counter.cv.wait_for(lk, std::chrono::seconds(2), [&] { return counter.frames > seen; })) {
      state.SkipWithError("no frame");
      break;
    }
    ++seen;
  }
  host::SetFramegrabberCallback(rig.fg, "transfer_end", nullptr, nullptr);
  Report(state, "callback");
}

BENCHMARK(BM_GrabSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Callback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Prints frames per second and MiB/s of each run once they are known.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const double seconds = r.real_accumulated_time;
      if (seconds <= 0) continue;
      const double fps = static_cast<double>(r.iterations) / seconds;
      std::printf("RATE %s %.1f fps %.1f MiB/s\n", r.run_name.function_name.c_str(), fps,
                  fps * kWidth * kHeight / kMiB);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  delete &TheRig();
  return 0;
}
