// The GenICam consumer against Aravis's own: the fake GigE Vision camera runs as a child process
// (`arv-fake-gv-camera-0.8`, so its CPU is not counted) at its highest frame rate, and two consumers
// take its stream for the same number of seconds each:
//   aravis: an Aravis stream loop that pops and pushes buffers, as Aravis's own test tool does;
//   module: the module with the GenICam SDK in callback mode, every announced frame grabbed into
//           host images inside the transfer_end callback, as an application does.
// At 512x512 and 2048x2048 Mono8. Counters: frames delivered and CPU per frame (user + system time
// of this process from getrusage, over the measured seconds). TARGET lines: the module delivers at
// least 0.98x the frames of the Aravis loop, and its CPU per frame is at most 1.5x the loop's at
// 2048x2048 and 2x at 512x512.
//
// The process enters a network of its own where the machine allows it (root, or user namespaces):
// there the fake camera's stream reaches the consumer whatever the privileges, and no other
// program's fake camera answers for ours.
#include <arv.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_app.h"
#include "host/host_testing.h"
#include "tests/genicam/private_network.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

constexpr double kSeconds = 5.0;  // measured seconds of each run

// This process's use so far: CPU seconds (user + system), minor page faults, context switches
// (voluntary and forced).
struct Usage {
  double cpu = 0;
  int64_t faults = 0;
  int64_t switches = 0;
};
Usage UsageNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  Usage r;
  r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  r.faults = u.ru_minflt;
  r.switches = u.ru_nvcsw + u.ru_nivcsw;
  return r;
}
Usage operator-(const Usage& a, const Usage& b) {
  return {a.cpu - b.cpu, a.faults - b.faults, a.switches - b.switches};
}

// The fake camera program, started once for the whole run.
class FakeCameraProcess {
 public:
  FakeCameraProcess() : serial_("QB" + std::to_string(getpid() % 100000)) {
    const std::string program = "arv-fake-gv-camera-0.8";
    std::vector<std::string> args = {program, "-i", "lo", "-s", serial_};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = 0;
      error_ = "cannot start " + program + " (Debian package aravis-tools)";
      return;
    }
    // Wait until it answers.
    for (int i = 0; i < 100 && camera_ == nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      arv_update_device_list();
      camera_ = arv_camera_new(id().c_str(), nullptr);
    }
    if (camera_ == nullptr) error_ = "the fake camera does not answer";
    Release();
  }
  ~FakeCameraProcess() {
    Release();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeCameraProcess(const FakeCameraProcess&) = delete;
  FakeCameraProcess& operator=(const FakeCameraProcess&) = delete;

  std::string id() const { return "Aravis-Fake-" + serial_; }
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  // Control of the camera for the Aravis loop: the region and the highest frame rate set.
  ArvCamera* Take(int size) {
    Release();
    camera_ = arv_camera_new(id().c_str(), nullptr);
    if (camera_ == nullptr) return nullptr;
    arv_camera_set_region(camera_, 0, 0, size, size, nullptr);
    arv_camera_set_pixel_format(camera_, ARV_PIXEL_FORMAT_MONO_8, nullptr);
    arv_camera_set_frame_rate(camera_, 1000.0, nullptr);
    arv_camera_set_acquisition_mode(camera_, ARV_ACQUISITION_MODE_CONTINUOUS, nullptr);
    return camera_;
  }
  void Release() {
    if (camera_ != nullptr) g_object_unref(camera_);
    camera_ = nullptr;
  }

 private:
  std::string serial_;
  pid_t pid_ = 0;
  std::string error_;
  ArvCamera* camera_ = nullptr;
};

FakeCameraProcess* g_camera = nullptr;

struct Result {
  double frames = 0;
  double cpuPerFrameMs = 0;
};
std::map<std::string, Result> g_results;  // by "aravis/512", "module/2048"

// The run's counters; page faults and context switches per frame show where CPU goes besides the
// pixels (memory touched afresh, thread wake-ups).
void Record(benchmark::State& state, const std::string& key, int64_t frames, const Usage& used) {
  const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["fps"] = static_cast<double>(frames) / kSeconds;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? used.cpu * 1e3 / n : 0.0;
  state.counters["faults_per_frame"] = static_cast<double>(used.faults) / n;
  state.counters["switches_per_frame"] = static_cast<double>(used.switches) / n;
  g_results[key] = {static_cast<double>(frames), frames > 0 ? used.cpu * 1e3 / n : 0.0};
}

// (a) Aravis's own loop: pop a buffer, count it when complete, push it back.
void BM_AravisLoop(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  if (!g_camera->ok()) {
    state.SkipWithError(g_camera->error().c_str());
    return;
  }
  for (auto _ : state) {
    ArvCamera* camera = g_camera->Take(size);
    if (camera == nullptr) {
      state.SkipWithError("cannot open the fake camera");
      return;
    }
    ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, nullptr);
    if (stream == nullptr) {
      state.SkipWithError("no stream");
      return;
    }
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    const guint payload = arv_camera_get_payload(camera, nullptr);
    for (int i = 0; i < 8; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    arv_camera_start_acquisition(camera, nullptr);
    // Warm-up: the first frames, then the measured seconds.
    for (int i = 0; i < 5; ++i) {
      if (ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 2000000)) arv_stream_push_buffer(stream, b);
    }
    int64_t frames = 0;
    const Usage start = UsageNow();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
    while (std::chrono::steady_clock::now() < end) {
      ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 100000);
      if (b == nullptr) continue;
      if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS) ++frames;
      arv_stream_push_buffer(stream, b);
    }
    const Usage used = UsageNow() - start;
    arv_camera_stop_acquisition(camera, nullptr);
    g_object_unref(stream);
    g_camera->Release();
    Record(state, "aravis/" + std::to_string(size), frames, used);
  }
}

// (b) The module in callback mode: each announced frame grabbed inside the callback.
struct CallbackGrabs {
  FGInstance* fg = nullptr;
  std::atomic<bool> counting{false};
  std::atomic<int64_t> frames{0};
  std::vector<host::Image> images;  // the callback's, one callback at a time
};

Herror OnTransferEnd(void*, void*, void* user) {
  auto* g = static_cast<CallbackGrabs*>(user);
  if (host::GrabImage(g->fg, g->images) == H_MSG_OK && g->counting.load()) g->frames.fetch_add(1);
  return H_MSG_OK;
}

void BM_ModuleCallback(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  if (!g_camera->ok()) {
    state.SkipWithError(g_camera->error().c_str());
    return;
  }
  for (auto _ : state) {
    host::OpenParams p;
    p.device = g_camera->id() + "@ETH127000000001";
    FGInstance* fg = nullptr;
    if (host::OpenFramegrabber(p, &fg) != H_MSG_OK) {
      state.SkipWithError("the module did not open the camera");
      return;
    }
    host::SetFramegrabberParam(fg, "width", host::Value::Int(size));
    host::SetFramegrabberParam(fg, "height", host::Value::Int(size));
    host::SetFramegrabberParam(fg, "frame_speed", host::Value::Int(2));  // the highest frame rate
    CallbackGrabs grabs;
    grabs.fg = fg;
    host::SetFramegrabberCallback(fg, "transfer_end", &OnTransferEnd, &grabs);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm-up
    const Usage start = UsageNow();
    grabs.counting = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    grabs.counting = false;
    const Usage used = UsageNow() - start;
    const int64_t frames = grabs.frames.load();
    host::SetFramegrabberCallback(fg, "transfer_end", nullptr, nullptr);
    host::CloseFramegrabber(fg);
    Record(state, "module/" + std::to_string(size), frames, used);
  }
}

BENCHMARK(BM_AravisLoop)->Arg(512)->Arg(2048)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ModuleCallback)->Arg(512)->Arg(2048)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void PrintTargets() {
  std::printf("\nGenICam consumers, %.0f s each, Mono8, fake camera at its highest rate\n", kSeconds);
  std::printf("%-10s %-8s %10s %10s %16s\n", "consumer", "size", "frames", "fps", "CPU ms/frame");
  for (const auto& [key, r] : g_results) {
    const size_t slash = key.find('/');
    std::printf("%-10s %-8s %10.0f %10.1f %16.3f\n", key.substr(0, slash).c_str(), key.substr(slash + 1).c_str(),
                r.frames, r.frames / kSeconds, r.cpuPerFrameMs);
  }
  std::printf("targets: TARGET <measure> <size> <measured ratio module/aravis> <limit> PASS|FAIL\n");
  for (const char* size : {"512", "2048"}) {
    const auto a = g_results.find(std::string("aravis/") + size);
    const auto m = g_results.find(std::string("module/") + size);
    if (a == g_results.end() || m == g_results.end() || a->second.frames <= 0 || a->second.cpuPerFrameMs <= 0) {
      std::printf("TARGET frames %s - - MISSING\n", size);
      continue;
    }
    const double frames = m->second.frames / a->second.frames;
    const double cpu = m->second.cpuPerFrameMs / a->second.cpuPerFrameMs;
    const double cpuLimit = std::string(size) == "2048" ? 1.5 : 2.0;
    std::printf("TARGET frames %s %.3f >=0.98 %s\n", size, frames, frames >= 0.98 ? "PASS" : "FAIL");
    std::printf("TARGET cpu_per_frame %s %.3f <=%.1f %s\n", size, cpu, cpuLimit, cpu <= cpuLimit ? "PASS" : "FAIL");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!qmtest::EnterPrivateNetwork(&why)) std::fprintf(stderr, "on the machine's network (%s)\n", why.c_str());
  benchmark::Initialize(&argc, argv);
  qmtest::TestRegistry registry;
  registry.SetCompany();
  registry.SetSdkPath(QM_BENCH_GENICAM_DIR);
  registry.SetLoaderLanguage("English");
  registry.SetLanguage("English");
  // The grab creates its images with variable 64 clear, where a host leaves the new planes as they
  // are; the stand-in's marker fill, a help for tests, would be a pass over every image that no
  // host makes.
  host::testing::SetMarkNewImages(false);
  host::SetInterfaceDirectory(QM_BENCH_MODULE_DIR);
  if (host::LoadInterface("Quelmar") != H_MSG_OK) {
    std::fprintf(stderr, "the interface did not load\n");
    return 1;
  }
  g_camera = new FakeCameraProcess();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTargets();
  host::CloseAllFramegrabbers();
  delete g_camera;
  return 0;
}
