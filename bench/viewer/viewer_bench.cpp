// qmgrab view against large simulated sensors, measured as the page sees it: a client reads the
// stream at the width a 1440-px-wide window asks for and counts the frames per second it gets; the
// anchor is the camera's own rate in the same run (the viewer's status). The server's CPU (cores
// busy) and resident memory come from /proc. A second case sets parameters 50,000 times and
// compares the frame rate after with the rate before.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"
#include "tests/tools/http_client.h"
#include "tests/tools/tool_runner.h"
#include "tests/tools/viewer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// CPU seconds (user + system) and resident kilobytes of a process.
struct ProcessUse {
  double cpuSeconds = 0;
  double residentMb = 0;
};
ProcessUse Use(int pid) {
  ProcessUse use;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::stoul(f);
      if (i == 15) stime = std::stoul(f);
    }
    use.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) use.residentMb = std::stod(line.substr(6)) / 1024.0;
  }
  return use;
}

// A viewer of one simulated camera, started for the benchmark.
class Viewer {
 public:
  Viewer(const std::string& sensor, bool colour, double fps) {
    registry_.SetCompany();
    registry_.SetSdkPath(qmtest::BinDir());
    registry_.SetLoaderLanguage("English");
    registry_.SetLanguage("English");
    const std::string config = dir_.File("cameras.conf");
    std::ofstream(config) << "[camera]\nname = Big\nmodel = QM-B\nport = USB3\nserial = B0000001\nsensor = " << sensor
                          << "\nmono = " << (colour ? 0 : 1) << "\nbits = 8\nfps = " << fps << "\nqueue_depth = 2\n";
    simConfig_.emplace("QMCAM_SIM_CONFIG", config);
    interfaceDir_.emplace("QM_HOST_INTERFACE_DIR", qmtest::ModuleDir());
    colour_ = colour;
  }
  // The camera's rate without the viewer, the anchor: qmgrab grab for a few seconds, nothing saved.
  double GrabFps() {
    std::vector<std::string> args = {"grab", "--device", "Big", "--duration", "4", "--no-save"};
    if (colour_) args.insert(args.end(), {"--color-space", "BGR24"});
    const qmtest::ToolRun run = qmtest::RunProgram(qmtest::ToolPath(), args, dir_.File("."));
    unsigned long long frames = 0, attempts = 0;
    char device[64] = {0};
    double seconds = 0;
    const size_t at = run.out.find("Grabbed ");
    if (at == std::string::npos ||
        std::sscanf(run.out.c_str() + at, "Grabbed %llu of %llu frames from %63s in %lf s", &frames, &attempts, device,
                    &seconds) != 4 ||
        seconds <= 0) {
      std::fprintf(stderr, "qmgrab grab: %s\n", run.Describe().c_str());
      return 0;
    }
    return static_cast<double>(frames) / seconds;
  }
  void Start(const std::string& mode = "sync") {
    std::vector<std::string> args = {"view",     "--port", "0",      "--out", dir_.File("out"),
                                     "--device", "Big",    "--mode", mode};
    if (colour_) args.insert(args.end(), {"--color-space", "BGR24"});
    child_.Start(qmtest::ToolPath(), args, dir_.File("out.txt"), dir_.File("err.txt"));
    port_ = qmtest::PortOf(qmtest::WaitForUrl(child_, dir_.File("out.txt"), std::chrono::seconds(60)));
  }
  uint16_t port() const { return port_; }
  int pid() const { return child_.pid(); }

 private:
  qmtest::TempDir dir_;
  qmtest::TestRegistry registry_;
  std::optional<qmtest::ScopedEnv> simConfig_, interfaceDir_;
  qmtest::ChildProcess child_;
  uint16_t port_ = 0;
  bool colour_ = false;
};

double CameraFps(uint16_t port) {
  const Json status = Json::parse(qmtest::Get(port, "/api/status").body, nullptr, false);
  return status.is_object() ? status.value("fps", 0.0) : 0.0;
}

// Frames per second one stream delivers: `frames` frames after the first, on one connection (a new
// connection starts with the frame already shown).
double StreamFps(uint16_t port, const std::string& target, int frames, const std::string& source = "") {
  qmtest::HttpAnswer head;
  qmtest::ReadStream(port, target, 1, &head, source);  // the first encodings
  const auto start = Clock::now();
  const auto parts = qmtest::ReadStream(port, target, frames + 1, &head, source);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int got = 0;
  for (const auto& p : parts) got += p.contentType == "image/jpeg" ? 1 : 0;
  return got > 1 ? (got - 1) / seconds : 0.0;
}

// The width a page 1440 px wide asks for: its image box less the 430-px panel and the margins.
constexpr int kPageImageWidth = 1440 - 430 - 24;

void BM_LargeSensorShownInPage(benchmark::State& state, const std::string& sensor, bool colour, double fps,
                               const std::string& mode) {
  Viewer viewer(sensor, colour, fps);
  const double grabFps = viewer.GrabFps();
  viewer.Start(mode);
  if (viewer.port() == 0) {
    state.SkipWithError("the viewer did not start");
    return;
  }
  qmtest::HttpAnswer head;
  qmtest::ReadStream(viewer.port(), "/stream", 2, &head);  // the camera runs
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (auto _ : state) {
    const ProcessUse before = Use(viewer.pid());
    const auto t0 = Clock::now();
    const double shown =
        StreamFps(viewer.port(), "/stream?max=" + std::to_string(kPageImageWidth), static_cast<int>(fps * 5));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const ProcessUse after = Use(viewer.pid());
    const double camera = CameraFps(viewer.port());
    state.SetIterationTime(wall);
    state.counters["shown_fps"] = shown;
    state.counters["camera_fps"] = camera;
    state.counters["shown_per_camera"] = camera > 0 ? shown / camera : 0;
    state.counters["grab_fps"] = grabFps;
    state.counters["shown_per_grab"] = grabFps > 0 ? shown / grabFps : 0;
    state.counters["server_cores"] = (after.cpuSeconds - before.cpuSeconds) / wall;
    state.counters["server_rss_mb"] = after.residentMb;
    std::printf(
        "TARGET %s%s at %.0f fps, %s grabs: shown %.2f fps, viewer grabbing %.2f fps, qmgrab grab alone %.2f fps "
        "(shown/grab "
        "%.2f), server %.2f cores, %.0f MB\n",
        sensor.c_str(), colour ? " colour" : "", fps, mode.c_str(), shown, camera, grabFps,
        grabFps > 0 ? shown / grabFps : 0, state.counters["server_cores"].value, after.residentMb);
  }
}

// Eight pages of eight widths at once: each stream's rate and the server's cores against one page.
void BM_EightPagesOfEightWidths(benchmark::State& state) {
  Viewer viewer("8192x6144", false, 10.0);
  viewer.Start("async");
  if (viewer.port() == 0) {
    state.SkipWithError("the viewer did not start");
    return;
  }
  qmtest::HttpAnswer head;
  qmtest::ReadStream(viewer.port(), "/stream", 2, &head);
  for (auto _ : state) {
    const ProcessUse before = Use(viewer.pid());
    const auto t0 = Clock::now();
    std::vector<double> rates(8);
    std::vector<std::thread> pages;
    pages.reserve(8);
    for (int i = 0; i < 8; ++i) {
      pages.emplace_back([&, i] {
        // Each page from a loopback address of its own, as pages of eight machines.
        rates[static_cast<size_t>(i)] = StreamFps(viewer.port(), "/stream?max=" + std::to_string(600 + 110 * i), 40,
                                                  "127.0.0." + std::to_string(2 + i));
      });
    }
    for (std::thread& t : pages) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const ProcessUse after = Use(viewer.pid());
    const double slowest = *std::min_element(rates.begin(), rates.end());
    state.SetIterationTime(wall);
    state.counters["slowest_page_fps"] = slowest;
    state.counters["server_cores"] = (after.cpuSeconds - before.cpuSeconds) / wall;
    state.counters["server_rss_mb"] = after.residentMb;
    std::printf(
        "TARGET 8 pages of widths 600..1370 on 8192x6144 at 10 fps: slowest %.2f fps, server %.2f cores, %.0f MB\n",
        slowest, state.counters["server_cores"].value, after.residentMb);
  }
}

void BM_FrameRateAfterManySets(benchmark::State& state) {
  Viewer viewer("1280x1024", false, 60);
  viewer.Start();
  if (viewer.port() == 0) {
    state.SkipWithError("the viewer did not start");
    return;
  }
  for (auto _ : state) {
    const double before = StreamFps(viewer.port(), "/stream?max=986", 120);
    qmtest::KeepAliveClient client(viewer.port());
    qmtest::HttpRequest set;
    set.method = "POST";
    set.target = "/api/param";
    // Grabbing paused: a request waits for the grab under way, so the sets go at request speed.
    qmtest::PostJson(viewer.port(), "/api/acquisition", R"({"live":false})");
    const auto t0 = Clock::now();
    for (int i = 0; i < 50000; ++i) {
      set.body = R"({"name":"gamma","value":)" + std::to_string(50 + i % 100) + "}";
      client.Send(set);
    }
    const double setSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    qmtest::PostJson(viewer.port(), "/api/acquisition", R"({"live":true})");
    const double after = StreamFps(viewer.port(), "/stream?max=986", 120);
    state.SetIterationTime(setSeconds);
    state.counters["fps_before"] = before;
    state.counters["fps_after"] = after;
    state.counters["after_per_before"] = before > 0 ? after / before : 0;
    state.counters["status_bytes"] = static_cast<double>(qmtest::Get(viewer.port(), "/api/status").body.size());
    std::printf("TARGET 50,000 sets: %.1f fps before, %.1f after (ratio %.2f, wanted about 1)\n", before, after,
                before > 0 ? after / before : 0);
  }
}

BENCHMARK_CAPTURE(BM_LargeSensorShownInPage, grey_8192x6144_10fps, std::string("8192x6144"), false, 10.0,
                  std::string("sync"))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LargeSensorShownInPage, grey_8192x6144_10fps_async, std::string("8192x6144"), false, 10.0,
                  std::string("async"))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LargeSensorShownInPage, colour_2448x2048_30fps, std::string("2448x2048"), true, 30.0,
                  std::string("sync"))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_EightPagesOfEightWidths)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FrameRateAfterManySets)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
