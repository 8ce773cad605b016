// Stress and soak run: the module file driven through the host's operators like an application, against
// several fast simulated cameras, for a bounded time; prints the figures and fails on any lost frame,
// undefined result, wrong image, leak or memory growth.
//
//   qm_stress [--seconds S] [--cameras N] [--seed X] [--threads T] [--growth-mib M] [--quiet]
//
// Each application thread owns some of the cameras and, in a random order drawn from the seed, opens and
// closes them, grabs in every mode (synchronous fetch, asynchronous fetch, from frames the camera pushes
// through the "transfer_end" callback), starts and stops acquisition, registers and removes the callback,
// sets random parameters and reads them back. The cameras deliver frames faster than the grabs take them.
// A second thread fires hardware triggers at every camera.
//
// Checks on every step: each result is one the operation may give in that state; each grabbed image has
// the geometry the instance reports and, where the frame can be identified, holds exactly the pixels the
// camera produced for that frame; a grab from pushed frames delivers the newest frame, never one taken
// before, never one older than the newest the application saw announced before the grab. At the end every
// instance is closed and the host's allocations, its images, the simulator's aligned blocks and its open
// cameras must all be back to where they started, and memory after warm-up may grow only by a small
// bound (the resident set; under a sanitizer the live heap, as the tool's caches fill the resident set).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_STRESS_SANITIZED 1
// The sanitizer runtimes' count of live heap bytes (the compiler may ship no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#if !defined(RUNNING_ON_VALGRIND)
#define RUNNING_ON_VALGRIND 0
#endif

#include "cameras/simulator/simcam_control.h"
#include "host/halcon_host.h"
#include "host/host_app.h"
#include "host/host_testing.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Output formats of the simulated SDK's processing.
constexpr uint32_t kOutGrey8 = 0x1080001;
constexpr uint32_t kOutGrey16 = 0x1100007;
constexpr uint32_t kOutBgr24 = 0x2180015;

// ---- Options -------------------------------------------------------------------------------------

struct Options {
  double seconds = 25.0;
  int cameras = 4;
  uint64_t seed = 1;
  int threads = 1;
  double growthMiB = -1.0;  // bound of memory growth after warm-up; negative: the default
  bool quiet = false;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qm_stress: %s needs a value\n", what);
        return nullptr;
      }
      return argv[++i];
    };
    char* end = nullptr;
    const char* v = nullptr;
    if (a == "--seconds") {
      if ((v = next("--seconds")) == nullptr) return false;
      o->seconds = std::strtod(v, &end);
      if (*end != '\0' || !(o->seconds > 0.0) || o->seconds > 1e6) {
        std::fprintf(stderr, "qm_stress: --seconds takes a positive number, not '%s'\n", v);
        return false;
      }
    } else if (a == "--cameras") {
      if ((v = next("--cameras")) == nullptr) return false;
      o->cameras = static_cast<int>(std::strtol(v, &end, 10));
      if (*end != '\0' || o->cameras < 1 || o->cameras > 32) {
        std::fprintf(stderr, "qm_stress: --cameras takes 1 to 32, not '%s'\n", v);
        return false;
      }
    } else if (a == "--seed") {
      if ((v = next("--seed")) == nullptr) return false;
      o->seed = std::strtoull(v, &end, 0);
      if (*end != '\0' || *v == '\0') {
        std::fprintf(stderr, "qm_stress: --seed takes an unsigned number, not '%s'\n", v);
        return false;
      }
    } else if (a == "--threads") {
      if ((v = next("--threads")) == nullptr) return false;
      o->threads = static_cast<int>(std::strtol(v, &end, 10));
      if (*end != '\0' || o->threads < 1 || o->threads > 32) {
        std::fprintf(stderr, "qm_stress: --threads takes 1 to 32, not '%s'\n", v);
        return false;
      }
    } else if (a == "--growth-mib") {
      if ((v = next("--growth-mib")) == nullptr) return false;
      o->growthMiB = std::strtod(v, &end);
      if (*end != '\0' || !(o->growthMiB >= 0.0)) {
        std::fprintf(stderr, "qm_stress: --growth-mib takes a number >= 0, not '%s'\n", v);
        return false;
      }
    } else if (a == "--quiet") {
      o->quiet = true;
    } else {
      std::fprintf(stderr,
                   "usage: qm_stress [--seconds S] [--cameras N] [--seed X] [--threads T] "
                   "[--growth-mib M] [--quiet]\n");
      return false;
    }
  }
  if (o->threads > o->cameras) o->threads = o->cameras;
  return true;
}

// ---- Memory of the process -----------------------------------------------------------------------

// Resident set and its peak; under a sanitizer also the live heap bytes, because the resident set then
// holds the tool's shadow memory and its quarantine of freed blocks, which grow for a long time.
struct Memory {
  bool known = false;
  int64_t rssKiB = 0;
  int64_t peakKiB = 0;
  int64_t heapKiB = -1;
};

Memory ReadMemory() {
  Memory m;
#if defined(QM_STRESS_SANITIZED)
  m.heapKiB = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes() / 1024);
#endif
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) {
    m.known = true;
    m.rssKiB = static_cast<int64_t>(pmc.WorkingSetSize / 1024);
    m.peakKiB = static_cast<int64_t>(pmc.PeakWorkingSetSize / 1024);
  }
#else
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return m;
  char line[256];
  int found = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long kib = 0;
    if (std::sscanf(line, "VmRSS: %lld kB", &kib) == 1) {
      m.rssKiB = kib;
      ++found;
    } else if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1) {
      m.peakKiB = kib;
      ++found;
    }
  }
  std::fclose(f);
  m.known = found == 2;
#endif
  return m;
}

// ---- Findings ------------------------------------------------------------------------------------

// Results by operation and code, and the checks that failed (the first few with their story).
class Ledger {
 public:
  void Result(const std::string& op, Herror code) {
    std::lock_guard<std::mutex> lk(mu_);
    ++results_[op][code];
  }
  void Time(const std::string& step, double seconds) {
    std::lock_guard<std::mutex> lk(mu_);
    auto& t = times_[step];
    ++t.first;
    t.second += seconds;
  }
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lk(mu_);
    ++failures_;
    if (shown_ < 25) {
      ++shown_;
      std::fprintf(stderr, "qm_stress: FAIL %s\n", what.c_str());
    }
  }
  int64_t Failures() {
    std::lock_guard<std::mutex> lk(mu_);
    return failures_;
  }
  int64_t Count(const std::string& op, Herror code) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = results_.find(op);
    if (it == results_.end()) return 0;
    auto c = it->second.find(code);
    return c == it->second.end() ? 0 : c->second;
  }
  int64_t Total(const std::string& op) {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t n = 0;
    auto it = results_.find(op);
    if (it != results_.end())
      for (auto& c : it->second) n += c.second;
    return n;
  }
  void Print() {
    std::lock_guard<std::mutex> lk(mu_);
    std::printf("results by operation (code: count):\n");
    for (auto& op : results_) {
      std::printf("  %-22s", op.first.c_str());
      for (auto& c : op.second) std::printf(" %u: %" PRId64, c.first, c.second);
      std::printf("\n");
    }
    std::printf("time by step (count, total s, mean ms):\n");
    for (auto& t : times_)
      std::printf("  %-22s %8" PRId64 " %8.2f %8.3f\n", t.first.c_str(), t.second.first, t.second.second,
                  t.second.first > 0 ? t.second.second * 1000.0 / static_cast<double>(t.second.first) : 0.0);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::map<Herror, int64_t>> results_;
  std::map<std::string, std::pair<int64_t, double>> times_;
  int64_t failures_ = 0;
  int shown_ = 0;
};

Ledger g_ledger;

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

bool In(Herror code, std::initializer_list<Herror> allowed) {
  return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}

// Records the result and fails the run when it is not one of the allowed codes.
bool Expect(const std::string& op, Herror code, std::initializer_list<Herror> allowed, const std::string& where) {
  g_ledger.Result(op, code);
  if (In(code, allowed)) return true;
  std::string list;
  for (Herror a : allowed) list += (list.empty() ? "" : ", ") + std::to_string(a);
  g_ledger.Fail(Fmt("%s on %s gave %u (allowed: %s)", op.c_str(), where.c_str(), code, list.c_str()));
  return false;
}

// ---- Cameras -------------------------------------------------------------------------------------

struct CameraSetup {
  int width;
  int height;
  bool mono;
  int bits;
  double fps;
};

// Small sensors at high rates, monochrome and colour, 8 and 12 bits, so that frames arrive far faster
// than the grabs take them.
CameraSetup SetupOf(int i) {
  static const CameraSetup kSetups[] = {
      {160, 120, true, 8, 900.0},
      {128, 96, false, 8, 700.0},
      {144, 108, true, 12, 800.0},
      {96, 80, false, 12, 600.0},
  };
  return kSetups[i % 4];
}

std::string CameraConfig(int cameras) {
  std::string text;
  for (int i = 0; i < cameras; ++i) {
    const CameraSetup s = SetupOf(i);
    text += Fmt("[camera]\nname = Stress%d\nmodel = QM-ST%03dM\nport = \"NET@%02d\"\nsensor = %dx%d\n", i, i, i,
                s.width, s.height);
    text += Fmt("mono = %d\nbits = %d\nfps = %g\nexposure_default = 1000\nqueue_depth = 4\n", s.mono ? 1 : 0, s.bits,
                s.fps);
    text += "gain_step = 0.125\ngain = 8..128\ntrigger_modes = 3\n";
    text += Fmt("resolution = %dx%d+%d+%d \"Centre\"\n", s.width / 2, s.height / 2, s.width / 4, s.height / 4);
    text += Fmt("resolution = %dx%d binsum \"Binned\"\n", s.width, s.height);
  }
  return text;
}

// One camera and the instance that holds it. The callback fields are shared with the camera's thread.
struct Camera {
  int index = 0;
  std::string device;
  CameraSetup setup{};

  FGInstance* inst = nullptr;
  bool callback = false;
  bool started = false;
  int64_t lastGrabbed = -1;  // frame id of the last grab that could be identified since opening
  int64_t settledFrom = 0;   // frames from this id on were made with the current settings
  int64_t takenUpTo = -1;    // pushed frames up to this id may have been taken by a grab
  std::vector<int64_t> recent = std::vector<int64_t>(256, -1);  // ids of the last grabbed frames
  size_t recentNext = 0;

  std::atomic<void*> expectedHandle{nullptr};
  std::atomic<int64_t> announced{-1};  // newest frame id announced through the callback
  std::atomic<int64_t> callbacks{0};
  std::atomic<int64_t> badCallbacks{0};
};

Herror OnTransferEnd(void* handle, void* contextData, void* userContext) {
  auto* cam = static_cast<Camera*>(userContext);
  if (handle != cam->expectedHandle.load() || contextData != nullptr) cam->badCallbacks.fetch_add(1);
  cam->announced.store(QmSimLastFrameId(cam->index));
  cam->callbacks.fetch_add(1);
  return H_MSG_OK;
}

// A parameter the run sets: how to draw a valid value, and whether it leaves the pixels alone.
struct ParamGen {
  enum Kind { kInt, kReal, kTexts, kIntList } kind = kInt;
  int64_t lo = 0, hi = 0;
  double rlo = 0.0, rhi = 0.0;
  std::vector<std::string> texts;
  std::vector<int64_t> ints;
  bool geometry = false;      // may be refused as not fitting the sensor
  bool pixelNeutral = false;  // frames made before and after it look the same
};

// Bounded generators for the parameters whose published range would stall the run (long exposures,
// delays, timeouts) or whose values depend on the sensor.
std::map<std::string, ParamGen> BoundedParams() {
  auto i = [](int64_t lo, int64_t hi, bool neutral = false) {
    ParamGen g;
    g.kind = ParamGen::kInt;
    g.lo = lo;
    g.hi = hi;
    g.pixelNeutral = neutral;
    return g;
  };
  auto r = [](double lo, double hi) {
    ParamGen g;
    g.kind = ParamGen::kReal;
    g.rlo = lo;
    g.rhi = hi;
    return g;
  };
  auto geo = [](int64_t lo, int64_t hi) {
    ParamGen g;
    g.kind = ParamGen::kInt;
    g.lo = lo;
    g.hi = hi;
    g.geometry = true;
    return g;
  };
  std::map<std::string, ParamGen> m;
  m["grab_timeout"] = i(5, 60, true);
  m["shutter"] = i(300, 2500);
  m["contrast"] = i(1, 200);
  m["gamma"] = i(1, 1000);
  m["exposure_mode"] = i(0, 1);
  m["auto_exposure_target"] = i(40, 160);
  m["frame_speed"] = i(0, 2, true);
  m["anti_flick"] = i(0, 2, true);
  m["sharpness"] = i(0, 100);
  m["trigger_mode"] = i(0, 2, true);
  m["trigger_level_jitter_time"] = i(0, 500, true);
  m["trigger_delay_time"] = i(0, 800, true);
  m["trigger_interval_time"] = i(0, 800, true);
  m["trigger_count"] = i(1, 3, true);
  m["strobe_delay_time"] = i(0, 1000, true);
  m["strobe_pulse_width"] = i(0, 1000, true);
  m["color_temperature"] = i(0, 3);
  m["red_gain"] = r(0.1, 4.0);
  m["green_gain"] = r(0.1, 4.0);
  m["blue_gain"] = r(0.1, 4.0);
  m["saturation"] = i(0, 200);
  m["gain"] = r(1.0, 15.0);
  m["gpo0"] = i(0, 1, true);
  m["gpo1"] = i(0, 1, true);
  m["gpo2"] = i(0, 1, true);
  m["gpo3"] = i(0, 1, true);
  m["pwmout0cycle"] = i(1, 5000, true);
  m["pwmout1cycle"] = i(1, 5000, true);
  m["pwmout0duty"] = i(1, 99, true);
  m["pwmout1duty"] = i(1, 99, true);
  m["resolution"] = i(0, 3);
  m["offsetx"] = geo(0, 200);
  m["offsety"] = geo(0, 160);
  m["width"] = geo(1, 200);
  m["height"] = geo(1, 160);
  m["start_column"] = geo(0, 200);
  m["start_row"] = geo(0, 160);
  m["image_width"] = geo(0, 200);
  m["image_height"] = geo(0, 160);
  return m;
}

const char* const kPixelNeutralTexts[] = {"trigger_shutter_mode",
                                          "trigger_signal_type",
                                          "strobe_mode",
                                          "strobe_polarity",
                                          "in0mod",
                                          "out0mod",
                                          "out1mod",
                                          "camera_play",
                                          "camera_pause",
                                          "software_trig",
                                          "clear_buffer",
                                          "show_camera_settings"};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct ParamTable {
  std::vector<std::string> setNames;
  std::vector<ParamGen> gens;
  std::vector<std::string> getNames;
};

std::vector<std::string> TextsOf(const std::vector<host::Value>& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    if (v.type == STRING_PAR) out.push_back(v.s);
  return out;
}

// The names come from the module's own lists (queries 4, 13 and 14) and the five set-only names; the
// value lists from its "_values" answers.
bool BuildParamTable(FGInstance* inst, ParamTable* t) {
  std::string info;
  std::vector<host::Value> all, readOnly, writeOnly;
  if (host::InfoFramegrabber("Quelmar", 4, info, all) != H_MSG_OK ||
      host::InfoFramegrabber("Quelmar", 13, info, readOnly) != H_MSG_OK ||
      host::InfoFramegrabber("Quelmar", 14, info, writeOnly) != H_MSG_OK || all.empty()) {
    std::fprintf(stderr, "qm_stress: the module does not list its parameters\n");
    return false;
  }
  const auto ro = TextsOf(readOnly);
  const auto wo = TextsOf(writeOnly);
  auto bounded = BoundedParams();
  std::vector<std::string> names = TextsOf(all);
  for (const char* extra : {"bits_per_channel", "start_column", "start_row", "image_width", "image_height"})
    names.push_back(extra);
  for (const auto& name : names) {
    const bool isReadOnly = std::find(ro.begin(), ro.end(), name) != ro.end();
    const bool isWriteOnly = std::find(wo.begin(), wo.end(), name) != wo.end();
    const bool isSetOnly = name == "bits_per_channel" || name.rfind("start_", 0) == 0 || name.rfind("image_", 0) == 0;
    if (!isWriteOnly && !isSetOnly) t->getNames.push_back(name);
    if (isReadOnly) continue;
    ParamGen g;
    auto b = bounded.find(Lower(name));
    if (b != bounded.end()) {
      g = b->second;
    } else {
      std::vector<host::Value> values;
      if (host::GetFramegrabberParam(inst, name + "_values", values) == H_MSG_OK && !values.empty()) {
        if (values[0].type == STRING_PAR) {
          g.kind = ParamGen::kTexts;
          g.texts = TextsOf(values);
        } else {
          g.kind = ParamGen::kIntList;
          for (const auto& v : values) g.ints.push_back(v.i);
        }
      } else {
        g.kind = ParamGen::kInt;
        g.lo = 0;
        g.hi = 100;
      }
      for (const char* n : kPixelNeutralTexts)
        if (Lower(name) == n) g.pixelNeutral = true;
    }
    t->setNames.push_back(name);
    t->gens.push_back(g);
  }
  return !t->setNames.empty() && !t->getNames.empty();
}

// ---- Images --------------------------------------------------------------------------------------

struct Figures {
  std::atomic<int64_t> grabs{0}, grabbedFrames{0}, verified{0}, newestChecked{0}, paramSets{0}, paramGets{0},
      openCycles{0}, startStops{0}, callbackCycles{0}, infoQueries{0}, capturedAtClose{0}, ambiguous{0};
};
Figures g_fig;

// Compares the images of a grab with the frame the camera rendered (rows reversed, grey 8-bit without 255).
bool ImagesShowFrame(const std::vector<host::Image>& images, const std::vector<uint8_t>& frame, int w, int h,
                     uint32_t format) {
  const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  if (format == kOutGrey8) {
    if (images.size() != 1 || images[0].img.kind != BYTE_IMAGE) return false;
    const uint8_t* img = images[0].img.pixel.b;
    for (size_t y = 0; y < H; ++y) {
      const uint8_t* src = &frame[(H - 1 - y) * W];
      const uint8_t* dst = img + y * W;
      for (size_t x = 0; x < W; ++x)
        if (dst[x] != (src[x] == 255 ? 254 : src[x])) return false;
    }
    return true;
  }
  if (format == kOutGrey16) {
    if (images.size() != 1 || images[0].img.kind != UINT2_IMAGE) return false;
    const auto* img = reinterpret_cast<const uint8_t*>(images[0].img.pixel.u.p);
    for (size_t y = 0; y < H; ++y)
      if (std::memcmp(img + y * W * 2, &frame[(H - 1 - y) * W * 2], W * 2) != 0) return false;
    return true;
  }
  if (format == kOutBgr24) {
    if (images.size() != 3) return false;
    for (int p = 0; p < 3; ++p)
      if (images[static_cast<size_t>(p)].img.kind != BYTE_IMAGE) return false;
    for (size_t y = 0; y < H; ++y) {
      const uint8_t* src = &frame[(H - 1 - y) * W * 3];
      for (size_t x = 0; x < W; ++x) {
        // Planes red, green, blue from the blue-green-red pixel.
        if (images[0].img.pixel.b[y * W + x] != src[x * 3 + 2] || images[1].img.pixel.b[y * W + x] != src[x * 3 + 1] ||
            images[2].img.pixel.b[y * W + x] != src[x * 3 + 0])
          return false;
      }
    }
    return true;
  }
  return false;
}

int64_t State(int camera, const char* key) {
  int64_t v = -1;
  QmSimGetState(camera, key, &v);
  return v;
}

// ---- One application thread ----------------------------------------------------------------------

enum class GrabKind { kSync, kAsync };

class Driver {
 public:
  Driver(std::vector<Camera*> cams, const ParamTable& params, uint64_t seed, Clock::time_point deadline,
         bool checkAllocations)
      : cams_(std::move(cams)), params_(params), rng_(seed), deadline_(deadline), checkAllocations_(checkAllocations) {}

  void Run() {
    while (Clock::now() < deadline_) {
      Camera& cam = *cams_[Pick(cams_.size())];
      Step(cam);
    }
    for (Camera* cam : cams_)
      if (cam->inst != nullptr) Close(*cam);
  }

 private:
  size_t Pick(size_t n) { return static_cast<size_t>(std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_)); }
  int64_t Between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

  void Step(Camera& cam) {
    const auto t0 = Clock::now();
    const char* what = Act(cam);
    g_ledger.Time(what, std::chrono::duration<double>(Clock::now() - t0).count());
  }

  const char* Act(Camera& cam) {
    if (cam.inst == nullptr) {
      Open(cam);
      return "open";
    }
    const int64_t roll = Between(0, 999);
    if (roll < 300) {
      // Fetches alternate rarely between the modes: each switch back to software trigger costs the
      // grab a settling pause.
      // An asynchronous grab refused before the start leaves its mark, and the next grab switches
      // the camera to continuous mode: that happens, but not all the time.
      const bool sync = cam.callback ? Chance(0.5) : Chance(cam.started ? 0.75 : 0.95);
      Grab(cam, sync ? GrabKind::kSync : GrabKind::kAsync);
      return cam.callback ? "grab (pushed)" : sync ? "grab (fetch)" : "grab async (fetch)";
    }
    if (roll < 520) {
      SetRandomParam(cam);
      return "set";
    }
    if (roll < 620) {
      GetRandomParam(cam);
      return "get";
    }
    if (roll < 700) {
      ToggleCallback(cam);
      return "callback";
    }
    if (roll < 770) {
      StartStop(cam);
      return "start/stop";
    }
    if (roll < 800) {
      GrabData(cam);
      return "grab data";
    }
    if (roll < 830) {
      Info();
      return "info";
    }
    if (roll < 850) {
      Lut(cam);
      return "lut";
    }
    if (roll < 870) {
      SecondOpen(cam);
      return "open (busy)";
    }
    Close(cam);
    return "close";
  }

  std::string Where(const Camera& cam) const { return Fmt("camera %d (%s)", cam.index, cam.device.c_str()); }

  void Open(Camera& cam) {
    host::OpenParams p;
    p.device = cam.device;
    // Mostly the defaults; otherwise a colour space, a bit depth and a window, some of which the
    // camera refuses.
    bool plain = Chance(0.5);
    if (!plain) {
      static const char* const kSpaces[] = {"default", "Gray", "BGR24", "gray", "bgr24"};
      p.color_space = kSpaces[Pick(5)];
      static const int32_t kBits[] = {-1, 8, 10, 12};
      p.bits_per_channel = kBits[Pick(4)];
      if (Chance(0.3)) {
        p.image_width = static_cast<int32_t>(Between(0, cam.setup.width));
        p.image_height = static_cast<int32_t>(Between(0, cam.setup.height));
        p.start_column = static_cast<int32_t>(Between(0, cam.setup.width / 2));
        p.start_row = static_cast<int32_t>(Between(0, cam.setup.height / 2));
      }
    }
    FGInstance* inst = nullptr;
    const Herror r = host::OpenFramegrabber(p, &inst);
    if (plain) {
      Expect("open", r, {H_MSG_OK}, Where(cam));
    } else {
      Expect("open (varied)", r, {H_MSG_OK, H_ERR_FGWPV, H_ERR_FGWR}, Where(cam));
    }
    if (r != H_MSG_OK) {
      if (inst != nullptr) g_ledger.Fail("a refused open left an instance on " + Where(cam));
      return;
    }
    cam.inst = inst;
    cam.callback = false;
    cam.started = false;
    cam.lastGrabbed = -1;
    cam.settledFrom = 0;
    std::fill(cam.recent.begin(), cam.recent.end(), -1);
    cam.announced.store(-1);
    cam.expectedHandle.store(&inst->fgclass->instance[inst->host_index]);
    CheckLive("open", cam);
  }

  void Close(Camera& cam) {
    g_fig.capturedAtClose.fetch_add(std::max<int64_t>(State(cam.index, "frames_captured"), 0));
    const Herror r = host::CloseFramegrabber(cam.inst);
    Expect("close", r, {H_MSG_OK}, Where(cam));
    if (r != H_MSG_OK) return;
    cam.inst = nullptr;
    cam.callback = false;
    g_fig.openCycles.fetch_add(1);
    if (State(cam.index, "open") != 0) g_ledger.Fail("the camera stays open after its close on " + Where(cam));
    CheckLive("close", cam);
  }

  // A second instance on a camera that is open: refused (the camera cannot be initialised twice, or it
  // is busy), nothing kept.
  void SecondOpen(Camera& cam) {
    host::OpenParams p;
    p.device = cam.device;
    FGInstance* inst = nullptr;
    const Herror r = host::OpenFramegrabber(p, &inst);
    Expect("open (busy)", r, {H_ERR_FGNV, H_ERR_FGDV}, Where(cam));
    if (r == H_MSG_OK) host::CloseFramegrabber(inst);
    CheckLive("busy open", cam);
  }

  // With one application thread the host's live allocations follow the open instances exactly, and the
  // simulator holds at most a frame buffer, a waiting frame and a frame in delivery per open camera.
  void CheckLive(const char* after, const Camera& cam) {
    if (!checkAllocations_) return;
    int open = 0;
    for (Camera* c : cams_) open += c->inst != nullptr ? 1 : 0;
    if (perOpen_ < 0 && open == 1) perOpen_ = host::testing::LiveAllocations();
    if (perOpen_ >= 0 && host::testing::LiveAllocations() != perOpen_ * open)
      g_ledger.Fail(Fmt("after %s on %s: %" PRId64 " host allocations live with %d instances open", after,
                        Where(cam).c_str(), host::testing::LiveAllocations(), open));
    if (host::testing::LiveImages() != 0)
      g_ledger.Fail(Fmt("after %s: %" PRId64 " host images live", after, host::testing::LiveImages()));
    const int64_t blocks = QmSimLiveAlignedBlocks();
    if (blocks > int64_t{3} * open)
      g_ledger.Fail(Fmt("after %s on %s: %" PRId64 " aligned blocks live with %d cameras open", after,
                        Where(cam).c_str(), blocks, open));
    if (QmSimOpenCameras() != open)
      g_ledger.Fail(
          Fmt("after %s: the simulator has %d cameras open, the application %d", after, QmSimOpenCameras(), open));
  }

  // Whether the instance's channels and bits per channel match the camera's output format, so that a
  // frame made now fills the images exactly.
  static bool FormatFits(uint32_t format, const FGInstance* inst) {
    const bool deep = inst->bits_per_channel > 8;
    const bool grey = inst->num_channels == 1;
    return (format == kOutGrey8 && !deep && grey) || (format == kOutGrey16 && deep && grey) ||
           (format == kOutBgr24 && !deep && !grey);
  }

  void Grab(Camera& cam, GrabKind kind) {
    FGInstance* inst = cam.inst;
    // Half of the grabs from pushed frames first wait (briefly) for a frame announced after the last
    // take: such a grab must deliver.
    if (cam.callback && Chance(0.5)) {
      if (State(cam.index, "trigger_mode") == 1)
        Expect("set", host::SetFramegrabberParam(inst, "software_trig", host::Value::Int(1)), {H_MSG_OK},
               Where(cam) + " with software_trig");
      const auto until = Clock::now() + std::chrono::milliseconds(30);
      while (cam.announced.load() <= cam.takenUpTo && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int64_t announcedBefore = cam.announced.load();
    const bool frameWaiting = cam.callback && announcedBefore > cam.takenUpTo;
    const int64_t capturedBefore = State(cam.index, "frames_captured");
    const int64_t modeBefore = State(cam.index, "trigger_mode");
    const bool asyncPending = inst->async_grab;  // a failed asynchronous grab leaves it set
    // A frame that does not fit the instance (made before a change of colour space or bit depth, or a
    // depth the output format does not carry) may be refused; any other frame must be delivered.
    const bool fitsBefore = FormatFits(static_cast<uint32_t>(State(cam.index, "out_format")), inst) &&
                            (!cam.callback || announcedBefore >= cam.settledFrom);
    std::vector<host::Image> images;
    Herror r;
    const char* op;
    if (kind == GrabKind::kSync) {
      op = cam.callback ? "grab (pushed)" : "grab (fetch)";
      r = host::GrabImage(inst, images);
    } else {
      op = cam.callback ? "grab async (pushed)" : "grab async (fetch)";
      r = host::GrabImageAsync(inst, -1.0, images);
    }
    if (kind == GrabKind::kAsync && !cam.started) {
      Expect(op, r, {H_ERR_FGASYNC}, Where(cam) + " before acquisition was started");
    } else if (fitsBefore && frameWaiting) {
      Expect(op, r, {H_MSG_OK}, Where(cam) + " with a frame announced since the last take");
    } else if (fitsBefore) {
      Expect(op, r, {H_MSG_OK, H_ERR_FGTIMEOUT}, Where(cam));
    } else {
      Expect(op, r, {H_MSG_OK, H_ERR_FGTIMEOUT, H_MSG_FAIL, H_ERR_FGWPV}, Where(cam) + " (frame of another format)");
    }
    g_fig.grabs.fetch_add(1);
    if (cam.callback && r != H_ERR_FGTIMEOUT && r != H_ERR_FGASYNC) cam.takenUpTo = QmSimLastFrameId(cam.index);
    if (r != H_MSG_OK) return;
    g_fig.grabbedFrames.fetch_add(1);

    // Geometry: what the instance reports, in the number of images its channels ask for.
    const int w = inst->image_width, h = inst->image_height;
    const size_t expectImages = inst->num_channels == 1 ? 1u : 3u;
    if (images.size() != expectImages) {
      g_ledger.Fail(Fmt("%s on %s: %d images for %d channels", op, Where(cam).c_str(), static_cast<int>(images.size()),
                        inst->num_channels));
      return;
    }
    for (const auto& im : images) {
      if (im.img.width != w || im.img.height != h || im.img.pixel.b == nullptr) {
        g_ledger.Fail(
            Fmt("%s on %s: image %dx%d, instance %dx%d", op, Where(cam).c_str(), im.img.width, im.img.height, w, h));
        return;
      }
    }
    const bool deep = inst->bits_per_channel > 8;
    if (images[0].img.kind != (deep ? UINT2_IMAGE : BYTE_IMAGE)) {
      g_ledger.Fail(Fmt("%s on %s: pixel type %d with %d bits per channel", op, Where(cam).c_str(), images[0].img.kind,
                        inst->bits_per_channel));
      return;
    }
    if (deep && expectImages == 1 && images[0].img.pixel.u.num_bits != 16)
      g_ledger.Fail(
          Fmt("%s on %s: 16-bit image marked with %d bits", op, Where(cam).c_str(), images[0].img.pixel.u.num_bits));
    if (!deep && expectImages == 1) {
      const uint8_t* p = images[0].img.pixel.b;
      if (std::find(p, p + static_cast<size_t>(w) * static_cast<size_t>(h), uint8_t{255}) !=
          p + static_cast<size_t>(w) * static_cast<size_t>(h))
        g_ledger.Fail(Fmt("%s on %s: an 8-bit grey image holds 255", op, Where(cam).c_str()));
    }

    // Which frame: the newest the camera handed out (fetch), or one of those announced since the grab
    // began (pushed).
    const uint32_t format = static_cast<uint32_t>(State(cam.index, "out_format"));
    const bool formatFits = FormatFits(format, inst);
    const int64_t lastOut = QmSimLastFrameId(cam.index);
    int64_t lo, hi;
    if (cam.callback) {
      lo = std::max<int64_t>(announcedBefore, 0);
      hi = lastOut;
    } else {
      lo = hi = lastOut;
    }
    const bool settled = lo >= cam.settledFrom;
    if (!formatFits || !settled || hi < lo || hi - lo > 48) return;  // not identifiable: geometry only
    // Every candidate is tried: a frame too small to show its number (a region of a few pixels) looks
    // like its neighbours, and such a grab is not identified.
    int64_t found = -1;
    int matches = 0;
    for (int64_t id = hi; id >= lo; --id) {
      int fw = 0, fh = 0;
      const int64_t bytes = QmSimRenderFrame(cam.index, static_cast<uint32_t>(id), format, nullptr, 0, &fw, &fh);
      if (bytes <= 0 || fw != w || fh != h) continue;
      frame_.resize(static_cast<size_t>(bytes));
      if (QmSimRenderFrame(cam.index, static_cast<uint32_t>(id), format, frame_.data(), bytes, &fw, &fh) != bytes)
        continue;
      if (ImagesShowFrame(images, frame_, w, h, format)) {
        if (found < 0) found = id;
        ++matches;
      }
    }
    if (matches > 1) {
      g_fig.ambiguous.fetch_add(1);
      return;
    }
    if (found < 0) {
      g_ledger.Fail(Fmt("%s on %s: the image is none of frames %" PRId64 "..%" PRId64 " (%dx%d, format %#x)", op,
                        Where(cam).c_str(), lo, hi, w, h, format));
      return;
    }
    g_fig.verified.fetch_add(1);
    // No frame twice. (Frames are not always delivered in order: frames queued for fetching before
    // pushing began are fetched after pushing ends.)
    if (std::find(cam.recent.begin(), cam.recent.end(), found) != cam.recent.end())
      g_ledger.Fail(Fmt("%s on %s: frame %" PRId64 " delivered a second time", op, Where(cam).c_str(), found));
    cam.recent[cam.recentNext++ % cam.recent.size()] = found;
    if (cam.callback && found < cam.lastGrabbed)
      g_ledger.Fail(Fmt("%s on %s: pushed frame %" PRId64 " delivered after frame %" PRId64, op, Where(cam).c_str(),
                        found, cam.lastGrabbed));
    // A synchronous fetch in continuous or software-trigger mode empties the camera's queue and
    // triggers: its frame was captured after the grab began.
    if (!cam.callback && kind == GrabKind::kSync && !asyncPending && (modeBefore == 0 || modeBefore == 1) &&
        capturedBefore >= 0) {
      g_fig.newestChecked.fetch_add(1);
      if (found < capturedBefore)
        g_ledger.Fail(Fmt("%s on %s: frame %" PRId64 " was captured before the grab began (%" PRId64 " before)", op,
                          Where(cam).c_str(), found, capturedBefore));
    }
    if (cam.callback) g_fig.newestChecked.fetch_add(1);
    cam.lastGrabbed = found;
  }

  void SetRandomParam(Camera& cam) {
    const size_t k = Pick(params_.setNames.size());
    std::string name = params_.setNames[k];
    const ParamGen& g = params_.gens[k];
    if (Chance(0.2)) {  // names match without regard to case
      for (char& c : name)
        if (c >= 'a' && c <= 'z' && Chance(0.5)) c = static_cast<char>(c - 'a' + 'A');
    }
    host::Value v;
    bool valid = true;
    const bool listed = g.kind == ParamGen::kTexts || g.kind == ParamGen::kIntList;
    if (listed && Chance(0.15)) {
      // A value of the wrong type or outside the accepted set. Only parameters with a value list get
      // them: an integer parameter that does not look at the type would take a text's address as its
      // value (an exposure or timeout of hours).
      valid = false;
      switch (Pick(3)) {
        case 0:
          v = host::Value::Text("not-a-value");
          break;
        case 1:
          v = host::Value::Int(Between(13, 1000000));
          break;
        default:
          v = host::Value::Real(-12345.5);
          break;
      }
    } else {
      switch (g.kind) {
        case ParamGen::kInt:
          v = host::Value::Int(Between(g.lo, g.hi));
          break;
        case ParamGen::kReal:
          v = Chance(0.5) ? host::Value::Real(std::uniform_real_distribution<double>(g.rlo, g.rhi)(rng_))
                          : host::Value::Int(static_cast<int64_t>(
                                Between(static_cast<int64_t>(g.rlo + 0.999), static_cast<int64_t>(g.rhi))));
          break;
        case ParamGen::kTexts:
          v = host::Value::Text(g.texts[Pick(g.texts.size())]);
          break;
        case ParamGen::kIntList:
          v = host::Value::Int(g.ints[Pick(g.ints.size())]);
          break;
      }
    }
    const Herror r = host::SetFramegrabberParam(cam.inst, name, v);
    g_fig.paramSets.fetch_add(1);
    const std::string where = Where(cam) + " with " + name;
    if (!valid) {
      Expect("set (bad value)", r, {H_MSG_OK, H_ERR_FGWPT, H_ERR_FGWPV}, where);
    } else if (g.geometry) {
      Expect("set (geometry)", r, {H_MSG_OK, H_ERR_FGWPV}, where);
    } else {
      Expect("set", r, {H_MSG_OK}, where);
    }
    const std::string lower = Lower(name);
    if (r == H_MSG_OK) {
      if (lower == "camera_pause") cam.started = false;
      if (lower == "camera_play") cam.started = true;
    }
    if (!g.pixelNeutral || !valid) cam.settledFrom = State(cam.index, "frames_captured") + 1;
    if (lower == "camera_pause" && Chance(0.8)) {  // a paused camera gives no frame: mostly play again
      Expect("set", host::SetFramegrabberParam(cam.inst, "camera_play", host::Value::Int(1)), {H_MSG_OK},
             Where(cam) + " with camera_play");
      cam.started = true;
      g_fig.paramSets.fetch_add(1);
    }
  }

  void GetRandomParam(Camera& cam) {
    std::string name = params_.getNames[Pick(params_.getNames.size())];
    const int64_t kind = Between(0, 5);
    std::vector<host::Value> values;
    g_fig.paramGets.fetch_add(1);
    if (kind <= 2) {
      const Herror r = host::GetFramegrabberParam(cam.inst, name, values);
      if (Expect("get", r, {H_MSG_OK}, Where(cam) + " with " + name) && values.size() != 1)
        g_ledger.Fail(
            Fmt("get %s on %s: %d values", name.c_str(), Where(cam).c_str(), static_cast<int>(values.size())));
    } else {
      static const char* const kSuffixes[] = {"_range", "_values", "_description"};
      name += kSuffixes[kind - 3];
      const Herror r = host::GetFramegrabberParam(cam.inst, name, values);
      Expect("get (query)", r, {H_MSG_OK, H_ERR_FGPARAM}, Where(cam) + " with " + name);
    }
  }

  void ToggleCallback(Camera& cam) {
    if (Chance(0.05)) {  // only "transfer_end" is known, in any case
      const Herror r = host::SetFramegrabberCallback(cam.inst, "frame_start", OnTransferEnd, &cam);
      Expect("callback (bad type)", r, {H_ERR_FGWPV}, Where(cam));
      return;
    }
    if (cam.callback && Chance(0.6)) return;  // frames are pushed most of the time
    if (!cam.callback) {
      cam.announced.store(-1);
      cam.takenUpTo = -1;
      const Herror r =
          host::SetFramegrabberCallback(cam.inst, Chance(0.5) ? "transfer_end" : "TRANSFER_END", OnTransferEnd, &cam);
      if (Expect("callback set", r, {H_MSG_OK}, Where(cam))) cam.callback = true;
    } else {
      const Herror r = host::SetFramegrabberCallback(cam.inst, "transfer_end", nullptr, nullptr);
      if (Expect("callback remove", r, {H_MSG_OK}, Where(cam))) cam.callback = false;
      g_fig.callbackCycles.fetch_add(1);
    }
    FGCallback fn = nullptr;
    void* ctx = nullptr;
    const Herror r = host::GetFramegrabberCallback(cam.inst, "transfer_end", &fn, &ctx);
    if (Expect("callback get", r, {H_MSG_OK}, Where(cam)) &&
        (cam.callback ? (fn != OnTransferEnd || ctx != &cam) : (fn != nullptr || ctx != nullptr)))
      g_ledger.Fail("the registered callback reads back wrong on " + Where(cam));
  }

  // Acquisition stopped and started again: pause, play, and the host's start of asynchronous grabs.
  void StartStop(Camera& cam) {
    const Herror pause = host::SetFramegrabberParam(cam.inst, "camera_pause", host::Value::Int(1));
    Expect("set", pause, {H_MSG_OK}, Where(cam) + " with camera_pause");
    cam.started = false;
    if (Chance(0.3)) {  // a paused camera gives no frame; an asynchronous grab is refused outright
      std::vector<host::Image> images;
      const Herror r = host::GrabImageAsync(cam.inst, -1.0, images);
      Expect("grab async (paused)", r, {H_ERR_FGASYNC}, Where(cam));
    }
    Expect("set", host::SetFramegrabberParam(cam.inst, "camera_play", host::Value::Int(1)), {H_MSG_OK},
           Where(cam) + " with camera_play");
    if (Chance(0.5)) Expect("grab start", host::GrabImageStart(cam.inst, -1.0), {H_MSG_OK}, Where(cam));
    g_fig.paramSets.fetch_add(2);
    cam.started = true;
    g_fig.startStops.fetch_add(1);
  }

  void GrabData(Camera& cam) {
    std::vector<host::Image> images;
    const bool async = Chance(0.5);
    const Herror r = async ? host::GrabDataAsync(cam.inst, -1.0, images) : host::GrabData(cam.inst, images);
    Expect(async ? "grab data async" : "grab data", r, {H_ERR_FGGDNS}, Where(cam));
    if (!images.empty()) g_ledger.Fail("a refused grab-data request delivered images on " + Where(cam));
  }

  void Info() {
    std::string info;
    std::vector<host::Value> values;
    const int32_t query = static_cast<int32_t>(Between(-1, 24));
    const Herror r = host::InfoFramegrabber("Quelmar", query, info, values);
    Expect("info", r, {H_MSG_OK}, Fmt("query %d", query));
    if (query == 12 && r == H_MSG_OK && static_cast<int>(values.size()) != QmSimCameraCount())
      g_ledger.Fail(Fmt("the camera list names %d cameras of %d", static_cast<int>(values.size()), QmSimCameraCount()));
    g_fig.infoQueries.fetch_add(1);
  }

  // The interface keeps no look-up table: a set is accepted and changes nothing, a get reports none.
  void Lut(Camera& cam) {
    std::vector<int32_t> lut(static_cast<size_t>(Between(0, 256)));
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = static_cast<int32_t>(i);
    Expect("lut set", host::SetFramegrabberLut(cam.inst, lut), {H_MSG_OK}, Where(cam));
    int32_t entries = -1;
    if (Expect("lut get", host::GetFramegrabberLut(cam.inst, &entries), {H_MSG_OK}, Where(cam)) && entries != 0)
      g_ledger.Fail(Fmt("lut get on %s reports %d entries", Where(cam).c_str(), entries));
  }

  std::vector<Camera*> cams_;
  const ParamTable& params_;
  std::mt19937_64 rng_;
  Clock::time_point deadline_;
  bool checkAllocations_;
  int64_t perOpen_ = -1;
  std::vector<uint8_t> frame_;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  char error[256] = {0};
  if (QmSimConfigure(CameraConfig(opt.cameras).c_str(), error, sizeof error) != 0) {
    std::fprintf(stderr, "qm_stress: the simulator refuses the cameras: %s\n", error);
    return 2;
  }
  qmtest::TestRegistry registry;
  registry.SetCompany();
  registry.SetSdkPath(qmtest::BinDir());
  qmtest::MessageBoxCapture boxes;
  host::SetInterfaceDirectory(qmtest::ModuleDir());
  const int64_t liveBefore = host::testing::LiveAllocations();
  const int64_t blocksBefore = QmSimLiveAlignedBlocks();
  if (const Herror r = host::LoadInterface("Quelmar"); r != H_MSG_OK) {
    std::fprintf(stderr, "qm_stress: the module does not load (%u)\n", r);
    return 2;
  }

  // Cameras in enumeration order, under the names the module gives them.
  std::string info;
  std::vector<host::Value> names;
  if (host::InfoFramegrabber("Quelmar", 12, info, names) != H_MSG_OK || static_cast<int>(names.size()) != opt.cameras) {
    std::fprintf(stderr, "qm_stress: the module lists %d of %d cameras\n", static_cast<int>(names.size()), opt.cameras);
    return 2;
  }
  std::vector<std::unique_ptr<Camera>> cams;
  for (int i = 0; i < opt.cameras; ++i) {
    auto c = std::make_unique<Camera>();
    c->index = i;
    c->device = names[static_cast<size_t>(i)].s;
    c->setup = SetupOf(i);
    cams.push_back(std::move(c));
  }

  ParamTable params;
  {
    host::OpenParams p;
    p.device = cams[0]->device;
    FGInstance* inst = nullptr;
    if (host::OpenFramegrabber(p, &inst) != H_MSG_OK) {
      std::fprintf(stderr, "qm_stress: the first camera does not open\n");
      return 1;
    }
    const bool built = BuildParamTable(inst, &params);
    host::CloseFramegrabber(inst);
    if (!built) return 1;
  }

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
  const auto warmEnd = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(std::max(2.0, opt.seconds * 0.25)));
  if (!opt.quiet)
    std::printf("qm_stress: %d cameras, %d application threads, seed %" PRIu64 ", %.0f s\n", opt.cameras, opt.threads,
                opt.seed, opt.seconds);

  // Hardware triggers at every camera, and the memory samples.
  std::atomic<bool> stop{false};
  Memory warm{}, worstAfterWarm{};
  std::thread helper([&] {
    bool warmTaken = false;
    int tick = 0;
    while (!stop.load()) {
      for (int i = 0; i < opt.cameras; ++i) QmSimFireTrigger(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (++tick % 64 != 0) continue;
      QmSimClearCallLog();  // the simulator's call log is of no use here; its memory is not the module's
      const Memory m = ReadMemory();
      if (!warmTaken && Clock::now() >= warmEnd) {
        warm = m;
        warmTaken = true;
      } else if (warmTaken) {
        worstAfterWarm.rssKiB = std::max(worstAfterWarm.rssKiB, m.rssKiB);
        worstAfterWarm.heapKiB = std::max(worstAfterWarm.heapKiB, m.heapKiB);
      }
    }
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < opt.threads; ++t) {
    std::vector<Camera*> mine;
    for (int i = t; i < opt.cameras; i += opt.threads) mine.push_back(cams[static_cast<size_t>(i)].get());
    threads.emplace_back([&, mine, t] {
      Driver d(mine, params, opt.seed * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(t), deadline, opt.threads == 1);
      d.Run();
    });
  }
  for (auto& th : threads) th.join();
  const Memory end = ReadMemory();
  stop.store(true);
  helper.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  // Everything closed: nothing of the run may remain.
  host::CloseAllFramegrabbers();
  int64_t callbacks = 0, badCallbacks = 0;
  for (auto& c : cams) {
    callbacks += c->callbacks.load();
    badCallbacks += c->badCallbacks.load();
  }
  if (badCallbacks != 0)
    g_ledger.Fail(Fmt("%" PRId64 " callbacks with arguments other than the instance's handle and null", badCallbacks));
  const int64_t liveAfter = host::testing::LiveAllocations();
  const int64_t imagesAfter = host::testing::LiveImages();
  const int64_t blocksAfter = QmSimLiveAlignedBlocks();
  const int openAfter = QmSimOpenCameras();
  if (liveAfter != liveBefore)
    g_ledger.Fail(
        Fmt("host allocations: %" PRId64 " live at the end, %" PRId64 " at the start", liveAfter, liveBefore));
  if (imagesAfter != 0) g_ledger.Fail(Fmt("%" PRId64 " host images live at the end", imagesAfter));
  if (blocksAfter != blocksBefore)
    g_ledger.Fail(
        Fmt("aligned blocks: %" PRId64 " live at the end, %" PRId64 " at the start", blocksAfter, blocksBefore));
  if (openAfter != 0) g_ledger.Fail(Fmt("%d cameras still open at the end", openAfter));
  if (g_fig.openCycles.load() == 0 || g_fig.grabbedFrames.load() == 0 || g_fig.verified.load() == 0)
    g_ledger.Fail("the run closed no camera, grabbed no frame or identified no grabbed frame");

  // Memory after warm-up: bounded growth. Without a sanitizer the resident set is measured; under one,
  // the live heap (the resident set then grows with the tool's own caches).
  double growthMiB = 0.0;
  double boundMiB = opt.growthMiB;
  // Under valgrind the resident set is mostly the tool's; its leak check stands in for the bound.
  const bool underValgrind = RUNNING_ON_VALGRIND != 0;
  const bool rssKnown = warm.known && end.known && warm.rssKiB > 0;
  const bool heapKnown = warm.heapKiB >= 0 && end.heapKiB >= 0;
  const char* measured = heapKnown ? "live heap" : "resident memory";
  if ((rssKnown || heapKnown) && !underValgrind) {
    const int64_t base = heapKnown ? warm.heapKiB : warm.rssKiB;
    const int64_t top =
        heapKnown ? std::max(end.heapKiB, worstAfterWarm.heapKiB) : std::max(end.rssKiB, worstAfterWarm.rssKiB);
    growthMiB = static_cast<double>(top - base) / 1024.0;
    if (boundMiB < 0.0)
      boundMiB = heapKnown ? std::max(2.0, static_cast<double>(base) / 1024.0 * 0.25)
                           : std::max(4.0, static_cast<double>(base) / 1024.0 * 0.10);
    if (growthMiB > boundMiB)
      g_ledger.Fail(Fmt("%s grew by %.1f MiB after warm-up (bound %.1f MiB)", measured, growthMiB, boundMiB));
  }

  const int64_t captured = g_fig.capturedAtClose.load();
  std::printf("duration:              %.1f s\n", elapsed);
  std::printf("cameras:               %d (%d application threads, seed %" PRIu64 ")\n", opt.cameras, opt.threads,
              opt.seed);
  std::printf("frames captured:       %" PRId64 "\n", captured);
  std::printf("frames pushed:         %" PRId64 " (through the callback)\n", callbacks);
  std::printf("frames grabbed:        %" PRId64 " of %" PRId64 " grabs (%" PRId64 " identified by content, %" PRId64
              " checked newest, %" PRId64 " too small to tell)\n",
              g_fig.grabbedFrames.load(), g_fig.grabs.load(), g_fig.verified.load(), g_fig.newestChecked.load(),
              g_fig.ambiguous.load());
  std::printf("parameter sets:        %" PRId64 " (gets %" PRId64 ", info queries %" PRId64 ")\n",
              g_fig.paramSets.load(), g_fig.paramGets.load(), g_fig.infoQueries.load());
  std::printf("open/close cycles:     %" PRId64 "\n", g_fig.openCycles.load());
  std::printf("start/stop cycles:     %" PRId64 " (callback on/off %" PRId64 ")\n", g_fig.startStops.load(),
              g_fig.callbackCycles.load());
  g_ledger.Print();
  if (rssKnown) {
    std::printf("memory:                peak %.1f MiB resident; after warm-up %.1f MiB, end %.1f MiB\n",
                static_cast<double>(end.peakKiB) / 1024.0, static_cast<double>(warm.rssKiB) / 1024.0,
                static_cast<double>(end.rssKiB) / 1024.0);
  } else {
    std::printf(
        "memory:                resident set not measured (the run was too short or the figures are "
        "unavailable)\n");
  }
  if (heapKnown)
    std::printf("live heap:             after warm-up %.1f MiB, end %.1f MiB\n",
                static_cast<double>(warm.heapKiB) / 1024.0, static_cast<double>(end.heapKiB) / 1024.0);
  if (underValgrind)
    std::printf("growth after warm-up:  not bounded under valgrind (its own memory fills the resident set)\n");
  else if (rssKnown || heapKnown)
    std::printf("growth after warm-up:  %.1f MiB of %s (bound %.1f MiB)\n", growthMiB, measured, boundMiB);
  std::printf("leaks:                 host allocations %" PRId64 " -> %" PRId64 ", images %" PRId64
              ", aligned blocks %" PRId64 " -> %" PRId64 ", open cameras %d\n",
              liveBefore, liveAfter, imagesAfter, blocksBefore, blocksAfter, openAfter);
  const int64_t failures = g_ledger.Failures();
  std::printf("failures:              %" PRId64 "\n", failures);
  std::printf("%s\n", failures == 0 ? "qm_stress: PASS" : "qm_stress: FAIL");
  return failures == 0 ? 0 : 1;
}
