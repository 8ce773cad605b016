// Shared pieces of the acquisition benchmarks: buffers, flushing, results table, targets.
#include "bench/acquisition/bench_support.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace qmbench {

// Pairs with aligned_alloc, whose memory is released by plain free; a buffer that was never
// allocated frees null, which does nothing.
AlignedBuffer::~AlignedBuffer() { std::free(data_); }

void AlignedBuffer::Allocate(size_t bytes) {
  // The old block goes first, so earlier contents are lost and pointers taken from data() before
  // this call dangle.
  std::free(data_);
  // Rounded up to whole 64-byte units because aligned_alloc wants a multiple of the alignment: 100
  // becomes 128. A request for 0 still gets 64 bytes, while size() reports the bytes asked for.
  size_t rounded = (bytes + 63) / 64 * 64;
  data_ = static_cast<uint8_t*>(std::aligned_alloc(64, rounded == 0 ? 64 : rounded));
  if (data_ == nullptr) throw std::bad_alloc();
  size_ = bytes;
}

double Median(std::vector<double> values) {
  const size_t n = values.size();
  if (n == 0) return 0.0;
  // Sorts the by-value parameter, so the caller's order survives; Record relies on this to keep
  // its samples in run order.
  std::sort(values.begin(), values.end());
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Flush(const void* p, size_t bytes) {
  const char* c = static_cast<const char*>(p);
  // One flush per 64-byte line, counted from p, so p should be 64-byte aligned, as AlignedBuffer's
  // data is, for the last line to be reached.
  for (size_t i = 0; i < bytes; i += 64) _mm_clflush(c + i);
  // Waits for the flushes to complete, so that a timed run starting next does not overlap them.
  _mm_mfence();
}

void Results::Expect(const std::string& op, const std::string& cell, size_t dstBytes) {
  const std::string key = op + "/" + cell;
  if (index_.count(key) != 0) return;
  index_[key] = entries_.size();
  // Empty samples mark the entry as not yet run, and 0 iterations let the first real run replace
  // the placeholder.
  entries_.push_back({op, cell, 0.0, dstBytes, 0, {}});
}

void Results::Record(const std::string& op, const std::string& cell, double secondsPerFrame, size_t dstBytes,
                     int64_t iterations) {
  const std::string key = op + "/" + cell;
  auto it = index_.find(key);
  if (it == index_.end()) {
    index_[key] = entries_.size();
    entries_.push_back({op, cell, secondsPerFrame, dstBytes, iterations, {secondsPerFrame}});
    return;
  }
  Entry& e = entries_[it->second];
  // Runs of 1, 10, 100 and 100 iterations leave only the last two: each longer run clears the
  // shorter samples, and a shorter one arriving later is ignored.
  if (iterations < e.iterations) return;
  if (iterations > e.iterations) e.samples.clear(), e.iterations = iterations;
  e.samples.push_back(secondsPerFrame);
  e.seconds = Median(e.samples);
}

double Results::Time(const std::string& op, const std::string& cell) const {
  auto it = index_.find(op + "/" + cell);
  return it == index_.end() ? 0.0 : entries_[it->second].seconds;
}

void Results::PrintTable(FILE* out) const {
  std::string cell;
  std::string family;
  double anchor = 0, parallel = 0;
  for (const Entry& e : entries_) {
    if (e.samples.empty()) continue;  // declared but not run (filtered out)
    std::string fam = e.op.substr(0, e.op.find('_'));
    // A heading is printed at each change of cell, so a cell's entries must be adjacent. Clearing
    // the family forces the anchors to be looked up again for the new cell.
    if (e.cell != cell) {
      cell = e.cell;
      family.clear();
      std::fprintf(out, "\n== %s ==\n%-32s %10s %9s %10s %10s %5s\n", cell.c_str(), "operation", "ms/frame", "GB/s",
                   "x memcpy", "x par.", "runs");
    }
    if (fam != family) {
      family = fam;
      // Time gives 0 for an anchor that did not run, which leaves "-" in the ratio column.
      anchor = Time(fam + "_memcpy", cell);
      parallel = Time(fam + "_memcpy_parallel", cell);
    }
    const double gbs = e.seconds > 0 ? static_cast<double>(e.bytes) / e.seconds / 1e9 : 0;
    char ratio[32] = "-", ratioParallel[32] = "-";
    if (anchor > 0) std::snprintf(ratio, sizeof(ratio), "%.2f", e.seconds / anchor);
    if (parallel > 0) std::snprintf(ratioParallel, sizeof(ratioParallel), "%.2f", e.seconds / parallel);
    std::fprintf(out, "%-32s %10.3f %9.2f %10s %10s %5zu\n", e.op.c_str(), e.seconds * 1e3, gbs, ratio, ratioParallel,
                 e.samples.size());
  }
  std::fprintf(out, "\n");
}

Results& TheResults() {
  static Results results;
  return results;
}

void PrintTargets(FILE* out, const std::vector<Target>& targets) {
  // Legend first: what the ratio of each transfer measures, each meaning once with its transfers.
  std::vector<std::pair<std::string, std::vector<std::string>>> meanings;
  for (const Target& t : targets) {
    auto it = std::find_if(meanings.begin(), meanings.end(), [&](const auto& m) { return m.first == t.what; });
    // Inserting may move the vector's storage, so the iterator is taken afresh from insert.
    if (it == meanings.end()) it = meanings.insert(meanings.end(), {t.what, {}});
    // A transfer has a target for each size and temperature but is named once per meaning.
    if (std::find(it->second.begin(), it->second.end(), t.transfer) == it->second.end())
      it->second.push_back(t.transfer);
  }
  std::fprintf(out,
               "targets: TARGET <transfer> <size> <hot|cold> <measured ratio> <limit> PASS|FAIL"
               " (PASS when the ratio is at most the limit); the ratio is:\n");
  for (const auto& m : meanings) {
    std::string names;
    for (const std::string& n : m.second) names += (names.empty() ? "" : ", ") + n;
    std::fprintf(out, "  %s: %s\n", m.first.c_str(), names.c_str());
  }
  int failed = 0;
  for (const Target& t : targets) {
    const bool pass = t.ratio <= t.limit;
    failed += pass ? 0 : 1;
    std::fprintf(out, "TARGET %s %s %s %.3f %.3f %s\n", t.transfer.c_str(), t.size.c_str(), t.temp.c_str(), t.ratio,
                 t.limit, pass ? "PASS" : "FAIL");
  }
  std::fprintf(out, "targets: %zu, failed: %d\n", targets.size(), failed);
}

}  // namespace qmbench
