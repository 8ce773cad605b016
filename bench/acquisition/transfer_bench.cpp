// Transfer benchmark: the module's pixel transfers against memcpy of the same destination bytes,
// OpenCV, libyuv and naive byte loops, on the same frames, hot and cold cache.
//
// Benchmark names are operation/WIDTHxHEIGHT/hot|cold; each run has a dst_bytes counter, median_ms
// (its median frame) and, where the anchor ran, x_memcpy (median frame over memcpy's) and, for the
// module, x_best_lib (over the faster of OpenCV and libyuv). After the runs a table (medians over
// the repetitions) and one TARGET line per target and cell are printed.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <libyuv/planar_functions.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/acquisition/bench_support.h"
#include "bench/support/bench_flags.h"
#include "module/acquisition/acquisition.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/transfer/transfer_testing.h"

namespace {

using qmbench::AlignedBuffer;
using qmbench::Flush;
using qmbench::Results;

// One frame size with every source and destination the operations use.
struct Frame {
  int w = 0, h = 0;
  size_t px = 0;
  AlignedBuffer grey8, grey16, bgr;
  AlignedBuffer out3;  // three planes back to back (plane k at k * px); memcpy targets the same bytes
  AlignedBuffer out16;
  AlignedBuffer tmp3;  // OpenCV's flipped colour frame before its split
  uint8_t* plane(int k) { return out3.data() + k * px; }
  std::string label() const { return std::to_string(w) + "x" + std::to_string(h); }
};

std::vector<std::unique_ptr<Frame>> g_Frames;

Frame& MakeFrame(int w, int h) {
  auto f = std::make_unique<Frame>();
  f->w = w, f->h = h, f->px = static_cast<size_t>(w) * h;
  f->grey8.Allocate(f->px);
  f->grey16.Allocate(2 * f->px);
  f->bgr.Allocate(3 * f->px);
  f->out3.Allocate(3 * f->px);
  f->out16.Allocate(2 * f->px);
  f->tmp3.Allocate(3 * f->px);
  std::mt19937_64 gen(static_cast<uint64_t>(w) * 7919 + h);
  for (AlignedBuffer* b : {&f->grey8, &f->grey16, &f->bgr}) {
    for (size_t i = 0; i < b->size(); i += 8) {
      uint64_t v = gen();
      std::memcpy(b->data() + i, &v, std::min<size_t>(8, b->size() - i));
    }
  }
  for (AlignedBuffer* b : {&f->out3, &f->out16, &f->tmp3}) std::memset(b->data(), 0, b->size());
  g_Frames.push_back(std::move(f));
  return *g_Frames.back();
}

// ---- The operations ---------------------------------------------------------------------------------

// Byte loops as a straightforward implementation writes them (kept scalar).
__attribute__((optimize("no-tree-vectorize"))) void NaiveGrey8(Frame& f) {
  CopyFrameRows(f.plane(0), f.grey8.data(), f.w, f.h, 8);
  uint8_t* p = f.plane(0);
  for (size_t i = 0; i < f.px; ++i) {
    if (p[i] == 255) p[i] = 254;
  }
}

__attribute__((optimize("no-tree-vectorize"))) void NaiveGrey16(Frame& f) {
  const size_t row = 2 * static_cast<size_t>(f.w);
  for (int r = 0; r < f.h; ++r) {
    const uint8_t* s = f.grey16.data() + r * row;
    uint8_t* d = f.out16.data() + (f.h - 1 - r) * row;
    for (size_t i = 0; i < row; ++i) d[i] = s[i];
  }
}

__attribute__((optimize("no-tree-vectorize"))) void NaiveSplit(Frame& f) {
  const size_t n = f.px, w = static_cast<size_t>(f.w);
  const uint8_t* s = f.bgr.data();
  uint8_t *p0 = f.plane(0), *p1 = f.plane(1), *p2 = f.plane(2);
  for (int r = 0; r < f.h; ++r) {
    for (int c = 0; c < f.w; ++c, s += 3) {
      const size_t d = n - (r + 1) * w + c;
      p2[d] = s[0];
      p1[d] = s[1];
      p0[d] = s[2];
    }
  }
}

void OpenCvGrey8(Frame& f) {
  cv::Mat src(f.h, f.w, CV_8UC1, f.grey8.data()), dst(f.h, f.w, CV_8UC1, f.plane(0));
  cv::flip(src, dst, 0);
  cv::min(dst, 254, dst);
}

void OpenCvGrey16(Frame& f) {
  cv::Mat src(f.h, f.w, CV_16UC1, f.grey16.data()), dst(f.h, f.w, CV_16UC1, f.out16.data());
  cv::flip(src, dst, 0);
}

// Split into the planes (blue into plane 2), then flip each plane in place.
void OpenCvSplitThenFlip(Frame& f) {
  cv::Mat src(f.h, f.w, CV_8UC3, f.bgr.data());
  cv::Mat planes[3] = {cv::Mat(f.h, f.w, CV_8UC1, f.plane(2)), cv::Mat(f.h, f.w, CV_8UC1, f.plane(1)),
                       cv::Mat(f.h, f.w, CV_8UC1, f.plane(0))};
  cv::split(src, planes);
  for (cv::Mat& p : planes) cv::flip(p, p, 0);
}

// Flip the colour frame into a scratch frame, then split it into the planes.
void OpenCvFlipThenSplit(Frame& f) {
  cv::Mat src(f.h, f.w, CV_8UC3, f.bgr.data()), tmp(f.h, f.w, CV_8UC3, f.tmp3.data());
  cv::flip(src, tmp, 0);
  cv::Mat planes[3] = {cv::Mat(f.h, f.w, CV_8UC1, f.plane(2)), cv::Mat(f.h, f.w, CV_8UC1, f.plane(1)),
                       cv::Mat(f.h, f.w, CV_8UC1, f.plane(0))};
  cv::split(tmp, planes);
}

// libyuv has no 255 rule: its grey figure is the reversed copy alone (a lower bound of its cost).
void LibyuvGrey8(Frame& f) { libyuv::CopyPlane(f.grey8.data(), f.w, f.plane(0), f.w, f.w, -f.h); }

void LibyuvGrey16(Frame& f) {
  libyuv::CopyPlane_16(reinterpret_cast<const uint16_t*>(f.grey16.data()), f.w,
                       reinterpret_cast<uint16_t*>(f.out16.data()), f.w, f.w, -f.h);
}

// libyuv reads byte 0 as red: feeding blue's plane as its red output gives planes red, green, blue.
void LibyuvSplit(Frame& f) {
  libyuv::SplitRGBPlane(f.bgr.data(), 3 * f.w, f.plane(2), f.w, f.plane(1), f.w, f.plane(0), f.w, f.w, -f.h);
}

void ModuleGrey8(Frame& f) { TransferGrey8(f.plane(0), f.grey8.data(), f.w, f.h); }
void ModuleGrey16(Frame& f) { CopyFrameRows(f.out16.data(), f.grey16.data(), f.w, f.h, 16); }
// The host's level-1 cache figures (KiB) behind the two pass structures: the usual figure of this
// kind of machine, and 8, the largest that still asks for one pass per plane.
int64_t g_OnePassCacheKiB = 32;
int64_t g_PerPlaneCacheKiB = 8;
void ModuleSplitOnePass(Frame& f) {
  SplitBGR24(f.bgr.data(), f.plane(0), f.plane(1), f.plane(2), f.w, f.h, g_OnePassCacheKiB);
}
void ModuleSplitPerPlane(Frame& f) {
  SplitBGR24(f.bgr.data(), f.plane(0), f.plane(1), f.plane(2), f.w, f.h, g_PerPlaneCacheKiB);
}

// memcpy of a buffer cut into one contiguous piece per thread, on the calling thread and threads of
// its own that wait on a condition between copies; the caller waits for the others by yielding its
// processor, as the module's transfers do.
class ParallelCopier {
 public:
  explicit ParallelCopier(int threads) : threads_(threads < 1 ? 1 : threads) {
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { Work(i); });
  }
  ~ParallelCopier() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  int threads() const { return threads_; }
  void Copy(uint8_t* dst, const uint8_t* src, size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dst_ = dst, src_ = src, bytes_ = bytes;
      pending_.store(threads_ - 1, std::memory_order_relaxed);
      ++generation_;
    }
    start_.notify_all();
    Piece(0);
    while (pending_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

 private:
  void Piece(int i) {
    const size_t begin = bytes_ * i / threads_, end = bytes_ * (i + 1) / threads_;
    std::memcpy(dst_ + begin, src_ + begin, end - begin);
  }
  void Work(int i) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      lock.unlock();
      Piece(i);
      pending_.fetch_sub(1, std::memory_order_release);
      lock.lock();
    }
  }
  const int threads_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  uint8_t* dst_ = nullptr;
  const uint8_t* src_ = nullptr;
  size_t bytes_ = 0;
  std::atomic<int> pending_{0};
  uint64_t generation_ = 0;
  bool stop_ = false;
};
std::unique_ptr<ParallelCopier> g_Copier;

void MemcpyGrey8(Frame& f) { std::memcpy(f.plane(0), f.grey8.data(), f.px); }
void MemcpyGrey16(Frame& f) { std::memcpy(f.out16.data(), f.grey16.data(), 2 * f.px); }
void MemcpySplit(Frame& f) { std::memcpy(f.out3.data(), f.bgr.data(), 3 * f.px); }
void ParallelMemcpyGrey8(Frame& f) { g_Copier->Copy(f.plane(0), f.grey8.data(), f.px); }
void ParallelMemcpyGrey16(Frame& f) { g_Copier->Copy(f.out16.data(), f.grey16.data(), 2 * f.px); }
void ParallelMemcpySplit(Frame& f) { g_Copier->Copy(f.out3.data(), f.bgr.data(), 3 * f.px); }

// The module's transfers on the calling thread alone, whatever the frame's size.
template <void (*kTransfer)(Frame&)>
void OneThread(Frame& f) {
  SetTransferThreads(1);
  kTransfer(f);
  SetTransferThreads(0);
}

// The module's transfers on one code path, on the calling thread: what each instruction-set level
// gains over the one below it.
template <TransferPath kPath, void (*kTransfer)(Frame&)>
void OnPath(Frame& f) {
  SetTransferPath(kPath);
  SetTransferThreads(1);
  kTransfer(f);
  SetTransferThreads(0);
  ResetTransferPath();
}

enum class Family { Grey8, Grey16, Split };
// Path: one code path, measured only in the cells of kPathCell.
enum class Kind { Anchor, Library, Naive, Module, OneThread, Path };

struct Op {
  const char* name;
  Family family;
  Kind kind;
  void (*run)(Frame&);
  TransferPath path = TransferPath::Portable;  // of a Path operation
};
TransferPath PathOf(const Op& op) { return op.path; }

// Order matters: the anchor and the libraries of a cell run before the module's transfers that are
// compared with them.
const Op kOps[] = {
    {"grey8_memcpy", Family::Grey8, Kind::Anchor, MemcpyGrey8},
    {"grey8_memcpy_parallel", Family::Grey8, Kind::Anchor, ParallelMemcpyGrey8},
    {"grey8_opencv", Family::Grey8, Kind::Library, OpenCvGrey8},
    {"grey8_libyuv_copy", Family::Grey8, Kind::Library, LibyuvGrey8},
    {"grey8_naive", Family::Grey8, Kind::Naive, NaiveGrey8},
    {"grey8_module", Family::Grey8, Kind::Module, ModuleGrey8},
    {"grey8_module_1_thread", Family::Grey8, Kind::OneThread, OneThread<ModuleGrey8>},
    {"grey16_memcpy", Family::Grey16, Kind::Anchor, MemcpyGrey16},
    {"grey16_memcpy_parallel", Family::Grey16, Kind::Anchor, ParallelMemcpyGrey16},
    {"grey16_opencv", Family::Grey16, Kind::Library, OpenCvGrey16},
    {"grey16_libyuv", Family::Grey16, Kind::Library, LibyuvGrey16},
    {"grey16_naive", Family::Grey16, Kind::Naive, NaiveGrey16},
    {"grey16_module", Family::Grey16, Kind::Module, ModuleGrey16},
    {"grey16_module_1_thread", Family::Grey16, Kind::OneThread, OneThread<ModuleGrey16>},
    {"split_memcpy", Family::Split, Kind::Anchor, MemcpySplit},
    {"split_memcpy_parallel", Family::Split, Kind::Anchor, ParallelMemcpySplit},
    {"split_opencv_split_flip", Family::Split, Kind::Library, OpenCvSplitThenFlip},
    {"split_opencv_flip_split", Family::Split, Kind::Library, OpenCvFlipThenSplit},
    {"split_libyuv", Family::Split, Kind::Library, LibyuvSplit},
    {"split_naive", Family::Split, Kind::Naive, NaiveSplit},
    {"split_onepass_module", Family::Split, Kind::Module, ModuleSplitOnePass},
    {"split_perplane_module", Family::Split, Kind::Module, ModuleSplitPerPlane},
    {"split_onepass_module_1_thread", Family::Split, Kind::OneThread, OneThread<ModuleSplitOnePass>},
    {"split_perplane_module_1_thread", Family::Split, Kind::OneThread, OneThread<ModuleSplitPerPlane>},
    {"grey8_path_portable", Family::Grey8, Kind::Path, OnPath<TransferPath::Portable, ModuleGrey8>,
     TransferPath::Portable},
    {"grey8_path_sse2", Family::Grey8, Kind::Path, OnPath<TransferPath::Sse2, ModuleGrey8>, TransferPath::Sse2},
    {"grey8_path_ssse3", Family::Grey8, Kind::Path, OnPath<TransferPath::Ssse3, ModuleGrey8>, TransferPath::Ssse3},
    {"grey8_path_avx2", Family::Grey8, Kind::Path, OnPath<TransferPath::Avx2, ModuleGrey8>, TransferPath::Avx2},
    {"grey16_path_portable", Family::Grey16, Kind::Path, OnPath<TransferPath::Portable, ModuleGrey16>,
     TransferPath::Portable},
    {"grey16_path_sse2", Family::Grey16, Kind::Path, OnPath<TransferPath::Sse2, ModuleGrey16>, TransferPath::Sse2},
    {"grey16_path_ssse3", Family::Grey16, Kind::Path, OnPath<TransferPath::Ssse3, ModuleGrey16>, TransferPath::Ssse3},
    {"grey16_path_avx2", Family::Grey16, Kind::Path, OnPath<TransferPath::Avx2, ModuleGrey16>, TransferPath::Avx2},
    {"split_onepass_path_portable", Family::Split, Kind::Path, OnPath<TransferPath::Portable, ModuleSplitOnePass>,
     TransferPath::Portable},
    {"split_onepass_path_sse2", Family::Split, Kind::Path, OnPath<TransferPath::Sse2, ModuleSplitOnePass>,
     TransferPath::Sse2},
    {"split_onepass_path_ssse3", Family::Split, Kind::Path, OnPath<TransferPath::Ssse3, ModuleSplitOnePass>,
     TransferPath::Ssse3},
    {"split_onepass_path_avx2", Family::Split, Kind::Path, OnPath<TransferPath::Avx2, ModuleSplitOnePass>,
     TransferPath::Avx2},
    {"split_perplane_path_portable", Family::Split, Kind::Path, OnPath<TransferPath::Portable, ModuleSplitPerPlane>,
     TransferPath::Portable},
    {"split_perplane_path_sse2", Family::Split, Kind::Path, OnPath<TransferPath::Sse2, ModuleSplitPerPlane>,
     TransferPath::Sse2},
    {"split_perplane_path_ssse3", Family::Split, Kind::Path, OnPath<TransferPath::Ssse3, ModuleSplitPerPlane>,
     TransferPath::Ssse3},
    {"split_perplane_path_avx2", Family::Split, Kind::Path, OnPath<TransferPath::Avx2, ModuleSplitPerPlane>,
     TransferPath::Avx2},
};
const char* const kPathCell = "2448x2048";

size_t DstBytes(const Frame& f, Family fam) {
  switch (fam) {
    case Family::Grey8:
      return f.px;
    case Family::Grey16:
      return 2 * f.px;
    case Family::Split:
      return 3 * f.px;
  }
  return 0;
}

// Everything an operation touches, flushed before each cold run.
void FlushFrameFor(Frame& f, Family fam, const Op& op) {
  switch (fam) {
    case Family::Grey8:
      Flush(f.grey8.data(), f.grey8.size()), Flush(f.out3.data(), f.px);
      break;
    case Family::Grey16:
      Flush(f.grey16.data(), f.grey16.size()), Flush(f.out16.data(), f.out16.size());
      break;
    case Family::Split:
      Flush(f.bgr.data(), f.bgr.size()), Flush(f.out3.data(), f.out3.size());
      if (op.run == OpenCvFlipThenSplit) Flush(f.tmp3.data(), f.tmp3.size());
      break;
  }
}

const char* FamilyName(Family fam) {
  switch (fam) {
    case Family::Grey8:
      return "grey8";
    case Family::Grey16:
      return "grey16";
    case Family::Split:
      return "split";
  }
  return "";
}

// Keeps the measuring thread on the processor it runs on for as long as it lives, so that the
// scheduler cannot move it away from the caches a hot run has filled (restored afterwards, so that
// threads started later, such as a simulated camera's, are not tied to it).
class PinToThisProcessor {
 public:
  PinToThisProcessor() {
    pinned_ = sched_getaffinity(0, sizeof(saved_), &saved_) == 0;
    const int cpu = sched_getcpu();
    if (!pinned_ || cpu < 0) {
      pinned_ = false;
      return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~PinToThisProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  PinToThisProcessor(const PinToThisProcessor&) = delete;
  PinToThisProcessor& operator=(const PinToThisProcessor&) = delete;

 private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

void RunOp(benchmark::State& state, Frame* f, const Op* op, bool cold) {
  const PinToThisProcessor pin;
  const std::string cell = f->label() + "/" + (cold ? "cold" : "hot");
  if (!cold) op->run(*f);  // hot: the frame and the destination are in the cache as far as they fit
  // Google Benchmark reports the mean time of the frames; the table and the targets use the median
  // frame, which an interrupt or a preemption landing on a few frames does not move.
  std::vector<double> times;
  times.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    if (cold) FlushFrameFor(*f, op->family, *op);
    auto t0 = std::chrono::steady_clock::now();
    op->run(*f);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count();
    times.push_back(s);
    state.SetIterationTime(s);
  }
  if (times.empty()) return;
  const double perFrame = qmbench::Median(std::move(times));
  state.counters["median_ms"] = perFrame * 1e3;
  const size_t bytes = DstBytes(*f, op->family);
  state.counters["dst_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  Results& res = qmbench::TheResults();
  res.Record(op->name, cell, perFrame, bytes, static_cast<int64_t>(state.iterations()));
  const double anchor = res.Time(std::string(FamilyName(op->family)) + "_memcpy", cell);
  if (anchor > 0) state.counters["x_memcpy"] = perFrame / anchor;
  if (op->kind == Kind::Module) {
    double bestLib = 0;
    for (const Op& o : kOps) {
      if (o.family != op->family || o.kind != Kind::Library) continue;
      // The grey libyuv figure is a copy without the 255 rule; it is not a like-for-like competitor.
      if (o.run == LibyuvGrey8) continue;
      double t = res.Time(o.name, cell);
      if (t > 0 && (bestLib == 0 || t < bestLib)) bestLib = t;
    }
    if (bestLib > 0) state.counters["x_best_lib"] = perFrame / bestLib;
  }
}

// ---- Byte-identity checks ------------------------------------------------------------------------------

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Runs every operation of a family on the frame and compares its output with the module's.
// everyOp false: the anchors and the module's transfers only.
bool CheckFrame(Frame& f, bool everyOp) {
  bool ok = true;
  for (Family fam : {Family::Grey8, Family::Grey16, Family::Split}) {
    const Op* module = nullptr;
    for (const Op& o : kOps) {
      if (o.family == fam && o.kind == Kind::Module) {
        module = &o;
        break;
      }
    }
    module->run(f);
    const size_t bytes = DstBytes(f, fam);
    const uint8_t* out = fam == Family::Grey16 ? f.out16.data() : f.out3.data();
    std::vector<uint8_t> expected(out, out + bytes);
    for (const Op& o : kOps) {
      if (o.family != fam || o.kind == Kind::Anchor) continue;
      if (!everyOp && o.kind != Kind::Module && o.kind != Kind::OneThread && o.kind != Kind::Path) continue;
      if (o.kind == Kind::Path && (f.label() != kPathCell || !TransferPathAvailable(o.path))) continue;
      std::memset(const_cast<uint8_t*>(out), 0x5A, bytes);
      o.run(f);
      std::vector<uint8_t> got(out, out + bytes);
      if (o.run == LibyuvGrey8) {
        for (uint8_t& v : got) v = v == 255 ? 254 : v;  // the rule libyuv lacks, applied for the check
      }
      const bool same = SameBytes(got.data(), expected.data(), bytes);
      std::printf("CHECK %-26s %-10s %s\n", o.name, f.label().c_str(), same ? "identical" : "DIFFERENT");
      ok = ok && same;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);  // every contender runs on one thread, as the module does
  std::vector<char*> args = qmbench::WithDefaultFlags(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (const char* t = std::getenv("QM_BENCH_STREAMING_THRESHOLD")) SetStreamingThreshold(std::atoll(t));
  if (const char* t = std::getenv("QM_BENCH_PARALLEL_THRESHOLD")) SetParallelThreshold(std::atoll(t));
  if (const char* t = std::getenv("QM_BENCH_PERPLANE_CACHE_KIB")) g_PerPlaneCacheKiB = std::atoll(t);
  // The copier's threads and the module's workers start here, before any measuring thread is held on
  // one processor (a thread inherits its creator's processor set).
  g_Copier = std::make_unique<ParallelCopier>(TransferThreads());
  std::printf(
      "transfer path %s, last-level cache %lld KiB, streaming threshold %lld KiB, %u processors, "
      "%d threads per parallel transfer (and parallel memcpy), parallel threshold %lld KiB moved\n",
      TransferPathName(CurrentTransferPath()), static_cast<long long>(LastLevelCacheBytes() >> 10),
      static_cast<long long>(StreamingThreshold() >> 10), std::thread::hardware_concurrency(), g_Copier->threads(),
      static_cast<long long>(ParallelThreshold() >> 10));

  double minTime = 0.15;  // seconds of measured time per repetition
  if (const char* t = std::getenv("QM_BENCH_MIN_TIME")) minTime = std::atof(t);
  // Frame sizes; the largest only with the anchors and the module's transfers. QM_BENCH_SIZES
  // ("WxH,WxH,...") replaces them, every one with those operations alone.
  struct FrameSize {
    int w, h;
    bool everyOp;
  };
  std::vector<FrameSize> sizes = {{1280, 1024, true}, {2448, 2048, true}, {5472, 3648, true}, {8192, 6144, false}};
  if (const char* list = std::getenv("QM_BENCH_SIZES")) {
    sizes.clear();
    for (const char* p = list; *p != '\0';) {
      int w = 0, h = 0, used = 0;
      if (std::sscanf(p, "%dx%d%n", &w, &h, &used) != 2 || w <= 0 || h <= 0) {
        std::fprintf(stderr, "QM_BENCH_SIZES: expected WxH[,WxH...], at \"%s\"\n", p);
        return 2;
      }
      sizes.push_back({w, h, false});
      p += used;
      if (*p == ',') ++p;
    }
  }
  bool identical = true;
  std::map<const Frame*, bool> everyOp;
  for (const FrameSize& s : sizes) {
    Frame& f = MakeFrame(s.w, s.h);
    everyOp[&f] = s.everyOp;
    identical = CheckFrame(f, s.everyOp) && identical;
  }
  if (!identical) {
    std::fprintf(stderr, "outputs differ; no figures measured\n");
    return 1;
  }
  for (const auto& fp : g_Frames) {
    for (bool cold : {false, true}) {
      for (const Op& op : kOps) {
        const bool basic = op.kind == Kind::Anchor || op.kind == Kind::Module || op.kind == Kind::OneThread;
        if (!basic && op.kind != Kind::Path && !everyOp[fp.get()]) continue;
        if (op.kind == Kind::Path && (fp->label() != kPathCell || !TransferPathAvailable(PathOf(op)))) continue;
        const std::string cell = fp->label() + "/" + (cold ? "cold" : "hot");
        const std::string name = std::string(op.name) + "/" + cell;
        qmbench::TheResults().Expect(op.name, cell, DstBytes(*fp, op.family));
        benchmark::RegisterBenchmark(name.c_str(), RunOp, fp.get(), &op, cold)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(op.kind == Kind::Naive ? 0.6 * minTime : minTime);
      }
    }
  }
  qmbench::RegisterGrabBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // ---- Table and targets ----
  Results& res = qmbench::TheResults();
  std::vector<qmbench::Target> targets;
  for (const auto& fp : g_Frames) {
    for (bool cold : {false, true}) {
      const std::string cell = fp->label() + "/" + (cold ? "cold" : "hot");
      const char* temp = cold ? "cold" : "hot";
      struct Goal {
        const char* module;
        const char* anchor;
        double hot, cold;
      };
      const Goal goals[] = {{"grey8_module", "grey8_memcpy", 1.25, 1.25},
                            {"grey16_module", "grey16_memcpy", 1.25, 1.25},
                            {"split_onepass_module", "split_memcpy", 2.0, 1.6},
                            {"split_perplane_module", "split_memcpy", 2.0, 1.6}};
      for (const Goal& g : goals) {
        double m = res.Time(g.module, cell), a = res.Time(g.anchor, cell);
        if (m > 0 && a > 0)
          targets.push_back({g.module, fp->label(), temp, m / a, cold ? g.cold : g.hot,
                             "time / time of memcpy moving the same bytes"});
      }
      // Frames of 5472x3648 and more, in bands on the pool: against memcpy with as many threads, and
      // against memcpy on one thread (on machines of 4 processors or more).
      const int threads = g_Copier->threads();
      if (fp->px >= size_t{5472} * 3648 && threads > 1) {
        const std::string by = "_" + std::to_string(threads) + "_threads";
        for (const Goal& g : goals) {
          const double m = res.Time(g.module, cell), a = res.Time(g.anchor, cell);
          const double p = res.Time(std::string(g.anchor) + "_parallel", cell);
          if (m > 0 && p > 0)
            targets.push_back({std::string(g.module) + by + "_vs_parallel_memcpy", fp->label(), temp, m / p, 1.3,
                               "time / time of memcpy moving the same bytes on as many threads"});
          if (m > 0 && a > 0 && std::thread::hardware_concurrency() >= 4)
            targets.push_back({std::string(g.module) + by + "_vs_memcpy", fp->label(), temp, m / a, 0.5,
                               "time / time of memcpy moving the same bytes"});
        }
      }
      for (const char* split : {"split_onepass_module", "split_perplane_module"}) {
        double m = res.Time(split, cell);
        double lib = 0;
        for (const char* l : {"split_opencv_split_flip", "split_opencv_flip_split", "split_libyuv"}) {
          double t = res.Time(l, cell);
          if (t > 0 && (lib == 0 || t < lib)) lib = t;
        }
        if (m > 0 && lib > 0)
          targets.push_back({std::string(split) + "_vs_libs", fp->label(), temp, m / lib, 0.90,
                             "time / time of the fastest OpenCV or libyuv split"});
      }
    }
  }
  qmbench::AddGrabTargets(targets);
  res.PrintTable(stdout);
  qmbench::PrintTargets(stdout, targets);
  return 0;
}
