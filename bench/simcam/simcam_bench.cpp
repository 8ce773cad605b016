// CameraImageProcess per frame, for each output format, sensor kind and frame size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cameras/simulator/camera_api.h"

namespace {

// One camera of the given size, opened and triggered once; holds its raw frame while it lives.
class Frame {
 public:
  Frame(int width, int height, bool mono) {
    QmSimReset();
    char text[256];
    std::snprintf(text, sizeof text,
                  "[camera]\nname = Bench\nsensor = %dx%d\nmono = %d\nbits = 12\nfps = 1000\nexposure_default = 100\n",
                  width, height, mono ? 1 : 0);
    char error[256];
    // Every early return leaves raw_ null, so ok() is false; the destructor then releases only
    // what was obtained.
    if (QmSimConfigure(text, error, sizeof error) != 0) {
      std::fprintf(stderr, "configure: %s\n", error);
      return;
    }
    std::vector<CameraDeviceInfo> list(1);
    int n = 1;
    if (CameraEnumerateDevice(list.data(), &n) != 0 || CameraInit(&list[0], -1, -1, &handle_) != 0) return;
    // Trigger mode is set before play, and a single soft trigger supplies the one raw frame that
    // every Process call reuses.
    CameraSetTriggerMode(handle_, 1);
    CameraPlay(handle_);
    CameraSoftTrigger(handle_);
    // raw_ is the only sign of success. Nulling it on failure keeps the destructor from releasing
    // a buffer never obtained, while the camera is still closed through handle_.
    if (CameraGetImageBuffer(handle_, &head_, &raw_, 5000) != 0) raw_ = nullptr;
    // Sized for BGR24, the widest of the three formats at 3 bytes a pixel: 5472x3648 needs
    // 59,885,568 bytes plus the 1024 spare. The cast makes the product size_t rather than int.
    out_.resize(static_cast<size_t>(width) * height * 3 + 1024);
  }
  ~Frame() {
    // The buffer goes back while its camera is still open, so this must stay ahead of
    // CameraUnInit.
    if (raw_ != nullptr) CameraReleaseImageBuffer(handle_, raw_);
    if (handle_ != 0) CameraUnInit(handle_);
  }
  bool ok() const { return raw_ != nullptr; }
  int Process(uint32_t format) {
    CameraSetIspOutFormat(handle_, format);
    // The call takes a pointer to a mutable head, so it gets a copy and head_ stays as captured
    // for the next iteration.
    CameraFrameHead h = head_;
    return CameraImageProcess(handle_, raw_, out_.data(), &h);
  }

 private:
  int handle_ = 0;
  uint8_t* raw_ = nullptr;
  CameraFrameHead head_{};
  std::vector<uint8_t> out_;
};

// Arguments: width, height, mono (1) or colour (0), output format.
void BM_ImageProcess(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  Frame frame(w, h, state.range(2) != 0);
  if (!frame.ok()) {
    state.SkipWithError("no frame");
    return;
  }
  const uint32_t format = static_cast<uint32_t>(state.range(3));
  // One untimed call rejects a refused format up front, since the timed loop ignores the result.
  if (frame.Process(format) != 0) {
    state.SkipWithError("processing refused");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame.Process(format));
  }
  // Items are pixels, so the rate compares across sizes: 1280x1024 adds 1,310,720 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
  state.SetLabel(std::string(state.range(2) ? "mono12 " : "bayer12 ") + (format == 0x1080001   ? "grey8"
                                                                         : format == 0x2180015 ? "bgr24"
                                                                                               : "grey16"));
}

void Args(benchmark::internal::Benchmark* b) {
  const int sizes[3][2] = {{1280, 1024}, {2448, 2048}, {5472, 3648}};
  for (const auto& s : sizes) {
    for (int mono : {1, 0}) {
      // The order must match range(0) to range(3); 3 sizes, 2 sensor kinds and 3 formats give 18
      // runs.
      for (int64_t f : {0x1080001, 0x2180015, 0x1100007}) b->Args({s[0], s[1], mono, f});
    }
  }
}

BENCHMARK(BM_ImageProcess)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole simulated frame: the raw pattern rendered, then processed to BGR24 (what a fetch and its
// processing cost together). Argument: built-in camera index.
void BM_RenderFrame(benchmark::State& state) {
  QmSimReset();
  const int camera = static_cast<int>(state.range(0));
  int w = 0, h = 0;
  // With no buffer this call yields the byte count and fills w and h; the count sizes the buffer
  // used in the timed loop.
  const int64_t n = QmSimRenderFrame(camera, 0, 0x2180015, nullptr, 0, &w, &h);
  if (n <= 0) {
    state.SkipWithError("no such camera");
    return;
  }
  std::vector<uint8_t> out(static_cast<size_t>(n));
  uint32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QmSimRenderFrame(camera, id++, 0x2180015, out.data(), n, &w, &h));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}
BENCHMARK(BM_RenderFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
