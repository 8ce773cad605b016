// Shared pieces of the acquisition benchmarks: aligned buffers, cache flushing, collected results,
// the readable table and the TARGET lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qmbench {

// 64-byte aligned, uninitialised memory.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  void Allocate(size_t bytes);
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Median of the values (the mean of the middle two for an even count); 0 for none.
double Median(std::vector<double> values);

// Writes back and evicts every cache line of the range from all cache levels.
void Flush(const void* p, size_t bytes);

// Time per frame (seconds) of each operation in each cell ("WIDTHxHEIGHT/hot"): the median of the
// runs with the most iterations (the repetitions; the shorter runs that size them are dropped). The
// table gives the number of runs behind each median.
class Results {
 public:
  // Declares an operation of a cell before it runs: the table lists them in the order declared,
  // whatever order the runs come in.
  void Expect(const std::string& op, const std::string& cell, size_t dstBytes);
  void Record(const std::string& op, const std::string& cell, double secondsPerFrame, size_t dstBytes,
              int64_t iterations = 1);
  double Time(const std::string& op, const std::string& cell) const;  // 0 when not measured
  void PrintTable(FILE* out) const;

 private:
  struct Entry {
    std::string op, cell;
    double seconds;  // median of samples
    size_t bytes;
    int64_t iterations;
    std::vector<double> samples;
  };
  std::vector<Entry> entries_;  // in the order first measured
  std::map<std::string, size_t> index_;
};
Results& TheResults();

struct Target {
  std::string transfer, size, temp;
  double ratio, limit;
  std::string what;  // what the ratio measures, printed once in the legend before the TARGET lines
};
void PrintTargets(FILE* out, const std::vector<Target>& targets);

// End-to-end grabs against the simulated camera (empty when the simulator is not built).
void RegisterGrabBenchmarks();
void AddGrabTargets(std::vector<Target>& targets);

}  // namespace qmbench
