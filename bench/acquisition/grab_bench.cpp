// End-to-end grabs against the simulated camera at 2448x2048, grey and colour, fetch path and
// callback path: grabs per second and where a grab's time goes (SDK, host services, transfer, and
// the rest, which is the module's own work).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/acquisition/bench_support.h"
#include "cameras/simulator/simcam_control.h"
#include "module/acquisition/acquisition.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/sdk/sdk_loader.h"
#include "module/transfer/transfer_testing.h"
#include "tests/support/sim_binding.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time spent in SDK operations and host services by the grabbing thread while it is measured.
thread_local bool t_Measuring = false;
double g_SdkSeconds = 0, g_HostSeconds = 0;
// Inside a grab the transfer runs between the end of the restore of variable 64 (the last setting
// access) and the release of the frame block, or the grab's return in the fetch path.
Clock::time_point g_LastSetEnd, g_LastFreeStart;

// Every timed call of the grab being measured, in order: where the module's own time lies is in the
// gaps between them.
struct Call {
  const char* name;
  Clock::time_point begin, end;
};
std::vector<Call> g_Calls;

struct Timed {
  double& sink;
  const char* name;
  Clock::time_point t0 = Clock::now();
  Timed(double& s, const char* n) : sink(s), name(n) {}
  ~Timed() {
    if (!t_Measuring) return;
    const Clock::time_point t1 = Clock::now();
    sink += std::chrono::duration<double>(t1 - t0).count();
    g_Calls.push_back({name, t0, t1});
  }
};

SdkEntryPoints g_Real;

#define QM_TIMED_SDK(ret, name, params, args) \
  ret Timed##name params {                    \
    Timed t(g_SdkSeconds, #name);             \
    return g_Real.name args;                  \
  }
QM_TIMED_SDK(CameraSdkStatus, CameraGetTriggerMode, (CameraHandle h, int* m), (h, m))
QM_TIMED_SDK(CameraSdkStatus, CameraSetTriggerMode, (CameraHandle h, int m), (h, m))
QM_TIMED_SDK(CameraSdkStatus, CameraClearBuffer, (CameraHandle h), (h))
QM_TIMED_SDK(CameraSdkStatus, CameraSoftTrigger, (CameraHandle h), (h))
QM_TIMED_SDK(CameraSdkStatus, CameraGetImageBuffer, (CameraHandle h, CameraFrameHead* f, uint8_t** b, uint32_t w),
             (h, f, b, w))
QM_TIMED_SDK(CameraSdkStatus, CameraImageProcess, (CameraHandle h, uint8_t* i, uint8_t* o, CameraFrameHead* f),
             (h, i, o, f))
QM_TIMED_SDK(CameraSdkStatus, CameraReleaseImageBuffer, (CameraHandle h, uint8_t* b), (h, b))
QM_TIMED_SDK(CameraSdkStatus, CameraImageOverlay, (CameraHandle h, uint8_t* b, CameraFrameHead* f), (h, b, f))
QM_TIMED_SDK(CameraSdkStatus, CameraGetIspOutFormat, (CameraHandle h, uint32_t* f), (h, f))
void TimedCameraAlignFree(uint8_t* b) {
  if (t_Measuring) g_LastFreeStart = Clock::now();
  Timed t(g_SdkSeconds, "CameraAlignFree");
  g_Real.CameraAlignFree(b);
}
#undef QM_TIMED_SDK

void WrapSdk() {
  g_Real = g_Sdk;
  g_Sdk.CameraGetTriggerMode = TimedCameraGetTriggerMode;
  g_Sdk.CameraSetTriggerMode = TimedCameraSetTriggerMode;
  g_Sdk.CameraClearBuffer = TimedCameraClearBuffer;
  g_Sdk.CameraSoftTrigger = TimedCameraSoftTrigger;
  g_Sdk.CameraGetImageBuffer = TimedCameraGetImageBuffer;
  g_Sdk.CameraImageProcess = TimedCameraImageProcess;
  g_Sdk.CameraReleaseImageBuffer = TimedCameraReleaseImageBuffer;
  g_Sdk.CameraImageOverlay = TimedCameraImageOverlay;
  g_Sdk.CameraGetIspOutFormat = TimedCameraGetIspOutFormat;
  g_Sdk.CameraAlignFree = TimedCameraAlignFree;
}

template <typename F>
F RealHost(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* kBenchCameras = R"(
[camera]
name = BenchGrey
port = USB3.0
sensor = 2448x2048
mono = 1
bits = 8
fps = 2000
exposure_default = 50
queue_depth = 2
[camera]
name = BenchColour
port = USB3.0
sensor = 2448x2048
mono = 0
bits = 8
fps = 2000
exposure_default = 50
queue_depth = 2
)";

struct Opened {
  FGClass cls{};
  FGInstance rec{};
  Hcpar none{};
  bool ok = false;
};
std::unique_ptr<Opened> g_Open;

Opened* OpenBenchCamera(const char* device, const char* colourSpace) {
  if (g_Open && g_Open->ok) FGClose(nullptr, &g_Open->rec);
  g_Open = std::make_unique<Opened>();
  Opened* o = g_Open.get();
  if (FGInit(nullptr, &o->cls) != H_MSG_OK) return nullptr;
  FGInstance& r = o->rec;
  r.fgclass = &o->cls;
  r.horizontal_resolution = r.vertical_resolution = 1;
  r.field = 4;
  r.bits_per_channel = 8;
  std::snprintf(r.color_space, sizeof(r.color_space), "%s", colourSpace);
  std::snprintf(r.camera_type, sizeof(r.camera_type), "auto");
  std::snprintf(r.device, sizeof(r.device), "%s", device);
  o->none.par.l = -1;
  o->none.type = LONG_PAR;
  r.generic = &o->none;
  r.num_generic = 1;
  FGInstance** element = FGOpenRequest(nullptr, &r);
  if (element == nullptr) return nullptr;
  *element = &r;
  o->ok = FGOpen(nullptr, &r) == H_MSG_OK;
  return o->ok ? o : nullptr;
}

Herror IgnoreFrame(void*, void*, void*) { return H_MSG_OK; }

struct GrabCase {
  const char* name;
  const char* device;
  const char* colourSpace;
  bool callback;
};
const GrabCase kGrabCases[] = {
    {"grab_fetch_grey", "BenchGrey", "Gray", false},
    {"grab_fetch_colour", "BenchColour", "BGR24", false},
    {"grab_callback_grey", "BenchGrey", "Gray", true},
    {"grab_callback_colour", "BenchColour", "BGR24", true},
};

struct Breakdown {
  double grab = 0, sdk = 0, host = 0, transfer = 0, standalone = 0, perSecond = 0;
  double rest = 0;  // the module's own time: grab - sdk - host - transfer
};
// The gaps between the timed calls of each case's grabs, by the calls around them: seconds summed over
// every measured grab, and the number of grabs.
struct Gaps {
  std::vector<std::pair<std::string, double>> seconds;  // in the order first seen
  int64_t grabs = 0;
  void Add(const std::vector<Call>& calls, Clock::time_point start, Clock::time_point end) {
    const char* before = "entry";
    Clock::time_point from = start;
    auto add = [&](const char* next, Clock::time_point to) {
      const std::string label = std::string(before) + " -> " + next;
      auto it = std::find_if(seconds.begin(), seconds.end(), [&](const auto& g) { return g.first == label; });
      if (it == seconds.end()) it = seconds.insert(seconds.end(), {label, 0.0});
      it->second += std::chrono::duration<double>(to - from).count();
    };
    for (const Call& c : calls) {
      add(c.name, c.begin);
      before = c.name;
      from = c.end;
    }
    add("return", end);
    ++grabs;
  }
};
std::map<std::string, Gaps> g_Gaps;

// Every measured run of each case (one per repetition, after the runs that size them).
std::map<std::string, std::vector<std::pair<int64_t, Breakdown>>> g_Breakdowns;

// Median of each figure over the runs with the most iterations.
Breakdown MedianBreakdown(const std::vector<std::pair<int64_t, Breakdown>>& runs) {
  int64_t most = 0;
  for (const auto& r : runs) most = std::max(most, r.first);
  std::vector<Breakdown> kept;
  for (const auto& r : runs) {
    if (r.first == most) kept.push_back(r.second);
  }
  auto median = [&](double Breakdown::*field) {
    std::vector<double> v;
    v.reserve(kept.size());
    for (const Breakdown& b : kept) v.push_back(b.*field);
    return qmbench::Median(std::move(v));
  };

  Breakdown m;
  for (double Breakdown::*f : {&Breakdown::grab, &Breakdown::sdk, &Breakdown::host, &Breakdown::transfer,
                               &Breakdown::standalone, &Breakdown::perSecond, &Breakdown::rest})
    m.*f = median(f);
  return m;
}

void RunGrab(benchmark::State& state, const GrabCase* c) {
  Opened* o = OpenBenchCamera(c->device, c->colourSpace);
  if (o == nullptr) {
    state.SkipWithError("the simulated camera cannot be opened");
    return;
  }
  SlotRecord* slot = SlotOf(&o->rec);
  if (c->callback) {
    // Continuous frames (an earlier fetch left the camera in software-trigger mode).
    CamSdk(CameraSetTriggerMode, slot->cameraHandle, 0);
    FGSetCallback(nullptr, &o->rec, "transfer_end", IgnoreFrame, nullptr);
  }
  Himage img[3]{};
  int32_t count = 0;
  // The first fetch switches the camera to software trigger (and waits for it); not measured.
  if (!c->callback) FGGrab(nullptr, &o->rec, img, &count);
  double grab = 0, transfer = 0, waiting = 0, inGrab = 0;
  g_Calls.reserve(64);
  g_SdkSeconds = g_HostSeconds = 0;
  int64_t grabs = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    Herror err;
    Clock::time_point t0, t1;
    for (;;) {
      g_Calls.clear();
      t_Measuring = true;
      const double sdk0 = g_SdkSeconds, host0 = g_HostSeconds;
      t0 = Clock::now();
      err = FGGrab(nullptr, &o->rec, img, &count);
      t1 = Clock::now();
      t_Measuring = false;
      if (err != H_ERR_FGTIMEOUT || !c->callback) break;
      // No new frame yet: not a grab; its time is waiting for the camera.
      waiting += std::chrono::duration<double>(t1 - t0).count();
      g_SdkSeconds = sdk0, g_HostSeconds = host0;
      if (waiting > 30.0) break;  // the camera delivers nothing: reported as a failed grab
      std::this_thread::yield();
    }
    if (err != H_MSG_OK) {
      state.SkipWithError("grab failed");
      break;
    }
    const double s = std::chrono::duration<double>(t1 - t0).count();
    g_Gaps[c->name].Add(g_Calls, t0, t1);
    grab += s;
    inGrab += std::chrono::duration<double>((c->callback ? g_LastFreeStart : t1) - g_LastSetEnd).count();
    state.SetIterationTime(s);
    ++grabs;
    // The transfer once more on its own, on the same buffers with everything in the cache.
    const uint8_t* src = slot->board->frameBuffers[0];
    const auto x0 = Clock::now();
    if (count == 1) {
      TransferGrey8(img[0].pixel.b, src, o->rec.image_width, o->rec.image_height);
    } else {
      ExtractChannelsFromRGB24(&o->rec, src, img[0].pixel.b, img[1].pixel.b, img[2].pixel.b);
    }
    transfer += std::chrono::duration<double>(Clock::now() - x0).count();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  (void)waiting;
  if (c->callback) FGSetCallback(nullptr, &o->rec, "transfer_end", nullptr, nullptr);
  // Closed at once: an open camera keeps producing frames on its own thread, which would take memory
  // bandwidth and cache from whatever benchmark runs next.
  const double dstBytes = static_cast<double>(o->rec.image_width) * o->rec.image_height * count;
  FGClose(nullptr, &o->rec);
  o->ok = false;
  if (grabs == 0) return;
  Breakdown b;
  const auto n = static_cast<double>(grabs);
  b.grab = grab / n, b.sdk = g_SdkSeconds / n, b.host = g_HostSeconds / n, b.transfer = inGrab / n;
  b.standalone = transfer / n;
  b.perSecond = n / wall;
  const double rest = b.rest = b.grab - b.sdk - b.host - b.transfer;
  state.counters["grabs_per_s"] = b.perSecond;
  state.counters["sdk_ms"] = b.sdk * 1e3;
  state.counters["host_ms"] = b.host * 1e3;
  state.counters["transfer_ms"] = b.transfer * 1e3;
  state.counters["transfer_alone_ms"] = b.standalone * 1e3;
  state.counters["module_rest_ms"] = rest * 1e3;
  state.counters["rest_vs_transfer"] = rest / b.transfer;
  state.counters["dst_bytes"] = dstBytes;
  g_Breakdowns[c->name].emplace_back(static_cast<int64_t>(state.iterations()), b);
}

}  // namespace

// Host services timed on their way to the host stand-in (these definitions take the place of the
// library's for this program).
extern "C" Herror HNewImage(Hproc_handle proc_id, Himage* image, int32_t kind, int32_t width, int32_t height) {
  static auto real = RealHost<Herror (*)(Hproc_handle, Himage*, int32_t, int32_t, int32_t)>("HNewImage");
  Timed t(g_HostSeconds, "HNewImage");
  return real(proc_id, image, kind, width, height);
}
extern "C" Herror HAccessGlVar(Hproc_handle proc_id, int32_t var, int32_t mode, int32_t* result, double val,
                               const char* sval, Hkey key, int32_t index) {
  static auto real = RealHost<Herror (*)(Hproc_handle, int32_t, int32_t, int32_t*, double, const char*, Hkey, int32_t)>(
      "HAccessGlVar");
  Herror r;
  {
    Timed t(g_HostSeconds, "HAccessGlVar");
    r = real(proc_id, var, mode, result, val, sval, key, index);
  }
  if (t_Measuring && mode == 0) g_LastSetEnd = Clock::now();
  return r;
}

namespace qmbench {

void RegisterGrabBenchmarks() {
  char error[256] = {0};
  if (QmSimConfigure(kBenchCameras, error, sizeof(error)) != 0) {
    std::printf("grab benchmarks: simulated cameras refused: %s\n", error);
    return;
  }
  qmtest::BindSdkToSimulator();
  WrapSdk();
  giSdkLoaded = 1;
  CamSdk(CameraSdkInit, 0);
  for (const GrabCase& c : kGrabCases) {
    const std::string name = std::string(c.name) + "/2448x2048/hot";
    benchmark::RegisterBenchmark(name.c_str(), RunGrab, &c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
}

void AddGrabTargets(std::vector<Target>& targets) {
  if (g_Open && g_Open->ok) {
    FGClose(nullptr, &g_Open->rec);
    g_Open->ok = false;
  }
  if (g_Breakdowns.empty()) return;  // no grab benchmark ran
  std::printf("\n== grabs 2448x2048 (simulated camera) ==\n%-22s %9s %9s %9s %9s %11s %11s %9s\n", "grab", "grabs/s",
              "ms/grab", "sdk ms", "host ms", "transfer ms", "(alone ms)", "rest ms");
  for (const GrabCase& c : kGrabCases) {
    auto it = g_Breakdowns.find(c.name);
    if (it == g_Breakdowns.end()) continue;
    const Breakdown b = MedianBreakdown(it->second);
    const double rest = b.rest;
    std::printf("%-22s %9.1f %9.3f %9.3f %9.3f %11.3f %11.3f %9.4f\n", c.name, b.perSecond, b.grab * 1e3, b.sdk * 1e3,
                b.host * 1e3, b.transfer * 1e3, b.standalone * 1e3, rest * 1e3);
    targets.push_back({std::string(c.name) + "_module_time", "2448x2048", "hot", rest > 0 ? rest / b.transfer : 0.0,
                       0.05, "module time outside SDK, host and transfer / transfer time"});
  }
  // Where the module's own time lies: the mean gap (microseconds per grab) between each pair of timed
  // calls; the transfer is the gap from the last access to variable 64 to the return (fetch path) or
  // to the release of the frame block (callback path). A timestamp costs about the figure given,
  // and each gap holds about one.
  Clock::time_point a = Clock::now(), z = a;
  for (int i = 0; i < 1000; ++i) z = Clock::now();
  std::printf("\n== where the grab's time lies between the timed calls (us per grab; a timestamp costs %.3f us) ==\n",
              std::chrono::duration<double, std::micro>(z - a).count() / 1000);
  for (const GrabCase& c : kGrabCases) {
    auto it = g_Gaps.find(c.name);
    if (it == g_Gaps.end() || it->second.grabs == 0) continue;
    std::printf("%s:\n", c.name);
    for (const auto& g : it->second.seconds)
      std::printf("  %-52s %10.2f\n", g.first.c_str(), g.second / static_cast<double>(it->second.grabs) * 1e6);
  }
}

}  // namespace qmbench
