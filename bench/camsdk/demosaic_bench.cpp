// Demosaic of the shared SDK core (CameraImageProcess, 8-bit Bayer to BGR24 with default settings)
// against OpenCV's cvtColor Bayer-to-BGR of the same bytes, for each Bayer order, two frame sizes,
// hot (buffers in cache as far as they fit) and cold (flushed before every frame).
//
// The algorithms differ: ours works by 2x2 cell (each pixel takes the cell's red and blue and its own
// green, or the mean of the cell's greens), OpenCV's interpolates bilinearly over the 3x3
// neighbourhood. Where they agree by definition they are checked to give the same bytes before any
// figure is measured: the colour a site itself samples (every site, away from the border), and every
// channel of every inner pixel of a mosaic of one colour. Both run on one thread, as the module's
// grab calls the processing.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/acquisition/bench_support.h"
#include "bench/support/bench_flags.h"
#include "cameras/core/camsdk.h"

namespace {

using camsdk::BayerOrder;
using qmbench::AlignedBuffer;

struct Order {
  const char* name;
  BayerOrder order;
  int opencvCode;  // OpenCV names a mosaic by the second row's second and third samples
};
const Order kOrders[] = {
    {"GR", BayerOrder::kGR, cv::COLOR_BayerGB2BGR},
    {"RG", BayerOrder::kRG, cv::COLOR_BayerBG2BGR},
    {"GB", BayerOrder::kGB, cv::COLOR_BayerGR2BGR},
    {"BG", BayerOrder::kBG, cv::COLOR_BayerRG2BGR},
};

// Colour of site (x, y) of a mosaic: 0 blue, 1 green, 2 red (BGR channel index).
int SiteChannel(BayerOrder o, int x, int y) {
  const bool top = (y & 1) == 0, left = (x & 1) == 0;
  switch (o) {
    case BayerOrder::kGR:
      return top ? (left ? 1 : 2) : (left ? 0 : 1);
    case BayerOrder::kRG:
      return top ? (left ? 2 : 1) : (left ? 1 : 0);
    case BayerOrder::kGB:
      return top ? (left ? 1 : 0) : (left ? 2 : 1);
    case BayerOrder::kBG:
      return top ? (left ? 0 : 1) : (left ? 1 : 2);
  }
  return 1;
}

struct Frame {
  int width, height;
  AlignedBuffer raw, ours, theirs;
  std::string label() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// Ours: the core's processing, bottom-up like every CameraImageProcess output; OpenCV's: top-down.
bool RunOurs(Frame& f, BayerOrder order) {
  camsdk::RawFrame raw;
  raw.data = f.raw.data();
  raw.width = f.width;
  raw.height = f.height;
  raw.layout.bits = 8;
  raw.layout.mono = false;
  raw.layout.order = order;
  camsdk::IspSettings s;
  s.outFormat = camsdk::kOutBgr24;
  s.workers = 1;
  camsdk::IspOutput o;
  return camsdk::ProcessFrame(raw, s, f.ours.data(), static_cast<int64_t>(f.ours.size()), &o);
}

void RunOpenCv(Frame& f, int code) {
  cv::Mat in(f.height, f.width, CV_8UC1, f.raw.data());
  cv::Mat out(f.height, f.width, CV_8UC3, f.theirs.data());
  cv::cvtColor(in, out, code);
}

// Our output pixel (x, y) of the upright picture.
const uint8_t* OursAt(const Frame& f, int x, int y) {
  return f.ours.data() + (static_cast<size_t>(f.height - 1 - y) * f.width + x) * 3;
}
const uint8_t* TheirsAt(const Frame& f, int x, int y) {
  return f.theirs.data() + (static_cast<size_t>(y) * f.width + x) * 3;
}

bool CheckOrder(Frame& f, const Order& o) {
  // A varied mosaic: every site's own colour is the same in both.
  uint32_t state = 12345;
  for (size_t i = 0; i < f.raw.size(); ++i) {
    state = state * 1103515245u + 12345u;
    f.raw.data()[i] = static_cast<uint8_t>(state >> 23);
  }
  if (!RunOurs(f, o.order)) return false;
  RunOpenCv(f, o.opencvCode);
  int64_t differ = 0;
  for (int y = 1; y < f.height - 1; ++y) {
    for (int x = 1; x < f.width - 1; ++x) {
      const int c = SiteChannel(o.order, x, y);
      differ += OursAt(f, x, y)[c] != TheirsAt(f, x, y)[c];
    }
  }
  // A mosaic of one colour: every channel of every inner pixel is the same in both.
  const uint8_t colour[3] = {40, 130, 220};  // blue, green, red
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x)
      f.raw.data()[static_cast<size_t>(y) * f.width + x] = colour[SiteChannel(o.order, x, y)];
  }
  if (!RunOurs(f, o.order)) return false;
  RunOpenCv(f, o.opencvCode);
  for (int y = 1; y < f.height - 1; ++y) {
    for (int x = 1; x < f.width - 1; ++x) differ += std::memcmp(OursAt(f, x, y), TheirsAt(f, x, y), 3) != 0;
  }
  if (differ != 0) {
    std::fprintf(stderr, "Bayer %s %s: %lld pixels differ from OpenCV where the algorithms agree\n", o.name,
                 f.label().c_str(), static_cast<long long>(differ));
  }
  return differ == 0;
}

std::vector<std::unique_ptr<Frame>> g_Frames;

void RunDemosaic(benchmark::State& state, Frame* f, const Order* o, bool opencv, bool cold) {
  for (auto _ : state) {
    if (cold) {
      qmbench::Flush(f->raw.data(), f->raw.size());
      qmbench::Flush((opencv ? f->theirs : f->ours).data(), f->ours.size());
    }
    const auto start = std::chrono::steady_clock::now();
    if (opencv) {
      RunOpenCv(*f, o->opencvCode);
    } else {
      RunOurs(*f, o->order);
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f->width) * f->height);
}

// Collects the median time per frame of each run from the reporter.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions, or the only run when there is one.
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians_[name] = r.GetAdjustedRealTime() / 1e3;  // milliseconds -> seconds
        fromMedian_[name] = true;
      } else if (r.run_type == Run::RT_Iteration && !fromMedian_[name]) {
        medians_[name] = r.GetAdjustedRealTime() / 1e3;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, bool> fromMedian_;
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);  // one thread, as our processing runs here
  std::vector<char*> args = qmbench::WithDefaultFlags(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());

  const int sizes[][2] = {{2448, 2048}, {5472, 3648}};
  bool same = true;
  for (const auto& s : sizes) {
    auto f = std::make_unique<Frame>();
    f->width = s[0];
    f->height = s[1];
    const size_t px = static_cast<size_t>(s[0]) * s[1];
    f->raw.Allocate(px);
    f->ours.Allocate(px * 3);
    f->theirs.Allocate(px * 3);
    for (const Order& o : kOrders) same = CheckOrder(*f, o) && same;
    // The measured frames: a varied mosaic.
    for (size_t i = 0; i < px; ++i) f->raw.data()[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    g_Frames.push_back(std::move(f));
  }
  if (!same) {
    std::fprintf(stderr, "outputs differ; no figures measured\n");
    return 1;
  }
  std::printf("demosaic: ours by 2x2 cell, OpenCV bilinear; checked equal where the algorithms agree\n");

  for (const auto& f : g_Frames) {
    for (bool cold : {false, true}) {
      for (const Order& o : kOrders) {
        for (bool opencv : {false, true}) {
          const std::string name = std::string("bayer") + o.name + (opencv ? "_opencv/" : "_camsdk/") + f->label() +
                                   "/" + (cold ? "cold" : "hot");
          benchmark::RegisterBenchmark(name.c_str(), RunDemosaic, f.get(), &o, opencv, cold)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond)
              ->MinTime(0.2);
        }
      }
    }
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::vector<qmbench::Target> targets;
  for (const auto& f : g_Frames) {
    for (bool cold : {false, true}) {
      const char* temp = cold ? "cold" : "hot";
      for (const Order& o : kOrders) {
        const std::string tail = "/" + f->label() + "/" + temp;
        const double ours = collector.Median(std::string("bayer") + o.name + "_camsdk" + tail);
        const double theirs = collector.Median(std::string("bayer") + o.name + "_opencv" + tail);
        if (ours > 0 && theirs > 0) {
          targets.push_back({std::string("bayer") + o.name + "_to_bgr24", f->label(), temp, ours / theirs, 0.8,
                             "time / time of OpenCV cvtColor Bayer to BGR of the same bytes"});
        }
      }
    }
  }
  qmbench::PrintTargets(stdout, targets);
  return 0;
}
