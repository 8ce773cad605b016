// Pixel transfers: every code path the processor offers against straightforward reference loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host_testing.h"
#include "module/acquisition/acquisition.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/transfer/pixel_transfer.h"
#include "module/transfer/transfer_testing.h"

namespace {

// ---- Reference algorithms: the row-by-row, byte-by-byte definitions -------------------------------

std::vector<uint8_t> RefReversedRows(const std::vector<uint8_t>& src, int w, int h, int bytesPerPixel) {
  const size_t row = static_cast<size_t>(w) * bytesPerPixel;
  std::vector<uint8_t> out(row * h);
  for (int r = 0; r < h; ++r) std::memcpy(&out[(h - 1 - r) * row], &src[r * row], row);
  return out;
}

std::vector<uint8_t> RefGrey8(const std::vector<uint8_t>& src, int w, int h) {
  std::vector<uint8_t> out = RefReversedRows(src, w, h, 1);
  for (uint8_t& v : out) {
    if (v == 255) v = 254;
  }
  return out;
}

// plane 0 red (byte 2), plane 1 green (byte 1), plane 2 blue (byte 0); index N - (r+1)W + c.
std::vector<uint8_t> RefPlane(const std::vector<uint8_t>& src, int w, int h, int plane) {
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint8_t> out(n);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c)
      out[n - static_cast<size_t>(r + 1) * w + c] = src[3 * (static_cast<size_t>(r) * w + c) + 2 - plane];
  }
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> any(0, 255);
  std::vector<uint8_t> v(n);
  // A quarter of the bytes are 255 so the 255 rule is exercised in every vector lane.
  for (uint8_t& b : v) b = (gen() & 3) == 0 ? 255 : static_cast<uint8_t>(any(gen));
  return v;
}

// Source memory that ends exactly after its last byte (an over-read is caught by AddressSanitizer),
// starting `offset` bytes into its allocation so the transfers see unaligned pointers.
class ExactSource {
 public:
  ExactSource(const std::vector<uint8_t>& bytes, size_t offset)
      : mem_(new uint8_t[offset + bytes.size()]), data_(mem_.get() + offset) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return data_; }

 private:
  std::unique_ptr<uint8_t[]> mem_;
  uint8_t* data_;
};

// Destination plane with guard bytes on both sides, starting `offset` bytes after a 64-byte
// boundary (planes with equal offsets share their alignment, as the streaming stores need).
class GuardedPlane {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  GuardedPlane(size_t bytes, size_t offset) : bytes_(bytes), mem_(offset + bytes + 3 * kGuard, kFill) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(mem_.data()) + kGuard;
    start_ = (base + 63) / 64 * 64 - reinterpret_cast<uintptr_t>(mem_.data()) + offset;
  }
  uint8_t* data() { return mem_.data() + start_; }
  std::vector<uint8_t> Contents() const {
    return std::vector<uint8_t>(mem_.data() + start_, mem_.data() + start_ + bytes_);
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < mem_.size(); ++i) {
      if ((i < start_ || i >= start_ + bytes_) && mem_[i] != kFill) return false;
    }
    return true;
  }

 private:
  size_t bytes_;
  size_t start_ = 0;
  std::vector<uint8_t> mem_;
};

// Restores the path choice and the streaming threshold after each test.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override { host::testing::Reset(); }
  void TearDown() override {
    ResetTransferPath();
    SetStreamingThreshold(-1);
    SetParallelThreshold(-1);
    SetTransferThreads(0);
  }
};

std::vector<TransferPath> AvailablePaths() {
  std::vector<TransferPath> paths;
  for (int p = 0; p < kTransferPathCount; ++p) {
    if (TransferPathAvailable(static_cast<TransferPath>(p))) paths.push_back(static_cast<TransferPath>(p));
  }
  return paths;
}

// ---- Small worked examples, on every path ------------------------------------------------------------

TEST_F(TransferTest, Grey8TwoByTwoReversesRowsAndLowers255) {
  for (TransferPath path : AvailablePaths()) {
    SCOPED_TRACE(TransferPathName(path));
    ASSERT_TRUE(SetTransferPath(path));
    const uint8_t src[4] = {10, 255, 0, 20};
    uint8_t dst[4] = {1, 1, 1, 1};
    TransferGrey8(dst, src, 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{0, 20, 10, 254}));
  }
}

TEST_F(TransferTest, Grey16RowsKeepByteOrderAndReverse) {
  for (TransferPath path : AvailablePaths()) {
    SCOPED_TRACE(TransferPathName(path));
    ASSERT_TRUE(SetTransferPath(path));
    const uint8_t oneRow[4] = {0x01, 0x02, 0x03, 0x04};  // 2 x 1
    uint8_t out1[4] = {};
    CopyFrameRows(out1, oneRow, 2, 1, 16);
    EXPECT_EQ(std::vector<uint8_t>(out1, out1 + 4), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    const uint8_t twoRows[4] = {0xAA, 0xBB, 0xCC, 0xDD};  // 1 x 2
    uint8_t out2[4] = {};
    CopyFrameRows(out2, twoRows, 1, 2, 16);
    EXPECT_EQ(std::vector<uint8_t>(out2, out2 + 4), (std::vector<uint8_t>{0xCC, 0xDD, 0xAA, 0xBB}));
    // 16-bit samples are never changed, 0xFFFF included.
    const uint8_t full[4] = {0xFF, 0xFF, 0xFF, 0x00};
    uint8_t out3[4] = {};
    CopyFrameRows(out3, full, 2, 1, 16);
    EXPECT_EQ(std::vector<uint8_t>(out3, out3 + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00}));
  }
}

TEST_F(TransferTest, CopyFrameRowsAt8BitsIsAPlainReversedCopy) {
  const uint8_t src[6] = {255, 1, 2, 255, 3, 4};  // 3 x 2
  uint8_t dst[6] = {};
  CopyFrameRows(dst, src, 3, 2, 8);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{255, 3, 4, 255, 1, 2}));
}

// The worked BGR24 example gives the same planes with either pass structure (cache figure 8 or 9).
TEST_F(TransferTest, SplitTwoByTwoExampleWithBothPassStructures) {
  const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (TransferPath path : AvailablePaths()) {
    for (int64_t cache : {int64_t{8}, int64_t{9}}) {
      SCOPED_TRACE(std::string(TransferPathName(path)) + " cache " + std::to_string(cache));
      ASSERT_TRUE(SetTransferPath(path));
      host::testing::SetCpuCacheKiB(cache);
      FGInstance inst{};
      inst.image_width = 2;
      inst.image_height = 2;
      uint8_t p0[4] = {}, p1[4] = {}, p2[4] = {};
      EXPECT_EQ(ExtractChannelsFromRGB24(&inst, src, p0, p1, p2), H_MSG_OK);
      EXPECT_EQ(std::vector<uint8_t>(p0, p0 + 4), (std::vector<uint8_t>{9, 12, 3, 6}));
      EXPECT_EQ(std::vector<uint8_t>(p1, p1 + 4), (std::vector<uint8_t>{8, 11, 2, 5}));
      EXPECT_EQ(std::vector<uint8_t>(p2, p2 + 4), (std::vector<uint8_t>{7, 10, 1, 4}));
    }
  }
}

TEST_F(TransferTest, ColourPlanesKeep255) {
  std::vector<uint8_t> src(size_t{3} * 40, 255);  // 40 x 1, long enough for every vector kernel
  src[3] = 0;
  for (TransferPath path : AvailablePaths()) {
    for (int64_t cache : {int64_t{8}, int64_t{64}}) {
      SCOPED_TRACE(std::string(TransferPathName(path)) + " cache " + std::to_string(cache));
      ASSERT_TRUE(SetTransferPath(path));
      host::testing::SetCpuCacheKiB(cache);
      FGInstance inst{};
      inst.image_width = 40;
      inst.image_height = 1;
      std::vector<uint8_t> p0(40), p1(40), p2(40);
      ASSERT_EQ(ExtractChannelsFromRGB24(&inst, src.data(), p0.data(), p1.data(), p2.data()), H_MSG_OK);
      for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(p0[i], 255);
        EXPECT_EQ(p1[i], 255);
        EXPECT_EQ(p2[i], i == 1 ? 0 : 255) << i;
      }
    }
  }
}

// The grab's one entry picks the transfer of its kind: each kind gives the bytes of its single
// transfer (a kind routed to another transfer, or planes swapped, differs), and nothing is written
// for an empty frame.
TEST_F(TransferTest, TheGrabsEntryGivesTheTransferOfEachKind) {
  const int w = 37, h = 5;
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
  src[4] = 255;
  const size_t plane = static_cast<size_t>(w) * h * 2;
  for (TransferPath path : AvailablePaths()) {
    SCOPED_TRACE(TransferPathName(path));
    ASSERT_TRUE(SetTransferPath(path));
    std::vector<uint8_t> want[3], got[3];
    for (auto& v : want) v.assign(plane, 9);
    for (auto& v : got) v.assign(plane, 9);
    uint8_t* const planes[3] = {got[0].data(), got[1].data(), got[2].data()};

    TransferGrey8(want[0].data(), src.data(), w, h);
    TransferToHost(HostTransfer::Grey8, src.data(), w, h, planes, 32);
    EXPECT_EQ(got[0], want[0]) << "grey";
    CopyFrameRows(want[0].data(), src.data(), w, h, 16);
    TransferToHost(HostTransfer::Copy16, src.data(), w, h, planes, 32);
    EXPECT_EQ(got[0], want[0]) << "16-bit";
    SplitBGR24(src.data(), want[0].data(), want[1].data(), want[2].data(), w, h, 4);
    TransferToHost(HostTransfer::SplitBGR24, src.data(), w, h, planes, 4);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << "split plane " << k;

    std::vector<uint8_t> untouched(plane, 5);
    uint8_t* const empty[3] = {untouched.data(), untouched.data(), untouched.data()};
    for (HostTransfer kind : {HostTransfer::Grey8, HostTransfer::Copy16, HostTransfer::SplitBGR24}) {
      TransferToHost(kind, src.data(), 0, h, empty, 32);
      TransferToHost(kind, src.data(), w, -1, empty, 32);
    }
    EXPECT_EQ(untouched, std::vector<uint8_t>(plane, 5));
  }
}

// Width or height of 0 (or below) writes nothing; the split still reports success.
TEST_F(TransferTest, EmptyFramesWriteNothing) {
  struct Case {
    int w, h;
  };
  const Case cases[] = {{0, 0}, {0, 5}, {5, 0}, {-1, 3}, {3, -1}};
  const std::vector<uint8_t> src(64, 7);
  for (TransferPath path : AvailablePaths()) {
    ASSERT_TRUE(SetTransferPath(path));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(TransferPathName(path)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
      std::vector<uint8_t> d0(64, 1), d1(64, 1), d2(64, 1);
      TransferGrey8(d0.data(), src.data(), c.w, c.h);
      CopyFrameRows(d1.data(), src.data(), c.w, c.h, 16);
      FGInstance inst{};
      inst.image_width = c.w;
      inst.image_height = c.h;
      EXPECT_EQ(ExtractChannelsFromRGB24(&inst, src.data(), d0.data(), d1.data(), d2.data()), H_MSG_OK);
      EXPECT_EQ(d0, std::vector<uint8_t>(64, 1));
      EXPECT_EQ(d1, std::vector<uint8_t>(64, 1));
      EXPECT_EQ(d2, std::vector<uint8_t>(64, 1));
    }
  }
}

// ---- Sweep: every path x ordinary/streaming stores x frame sizes x pointer offsets ---------------

struct SweepCase {
  TransferPath path;
  bool stream;
  int threads;  // above 1: every frame of two rows or more is shared among that many threads
};

std::string SweepName(const ::testing::TestParamInfo<SweepCase>& info) {
  return std::string(TransferPathName(info.param.path)) + (info.param.stream ? "_streaming" : "_ordinary") +
         (info.param.threads > 1 ? "_" + std::to_string(info.param.threads) + "_threads" : "");
}

class TransferSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    host::testing::Reset();
    if (!TransferPathAvailable(GetParam().path))
      GTEST_SKIP() << "processor lacks " << TransferPathName(GetParam().path);
    ASSERT_TRUE(SetTransferPath(GetParam().path));
    ASSERT_EQ(CurrentTransferPath(), GetParam().path);
    // 0 streams every frame; the largest value never streams.
    SetStreamingThreshold(GetParam().stream ? 0 : INT64_MAX);
    SetTransferThreads(GetParam().threads);
    SetParallelThreshold(GetParam().threads > 1 ? 0 : INT64_MAX);
  }
  void TearDown() override {
    ResetTransferPath();
    SetStreamingThreshold(-1);
    SetParallelThreshold(-1);
    SetTransferThreads(0);
  }
};

// Widths around every vector and chunk size (16, 32, 64, 128 bytes/pixels), a 1-pixel image, odd
// sizes, and rows long enough for the streaming middle with its unaligned head and tail.
struct Size {
  int w, h;
};
const Size kSizes[] = {{1, 1},   {1, 7},   {2, 2},   {3, 1},   {7, 3},   {15, 2},   {16, 3},  {17, 5}, {31, 2},
                       {32, 2},  {33, 3},  {47, 1},  {48, 2},  {63, 3},  {64, 2},   {65, 3},  {96, 1}, {127, 2},
                       {128, 3}, {129, 2}, {130, 3}, {191, 2}, {257, 3}, {1000, 2}, {1283, 5}};
const size_t kOffsets[] = {0, 1, 3, 7, 16, 31};

TEST_P(TransferSweep, Grey8MatchesReference) {
  uint32_t seed = 1;
  for (const Size& s : kSizes) {
    for (size_t so : kOffsets) {
      for (size_t dof : {size_t{0}, size_t{5}, size_t{32 - (so % 32)}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " src+" + std::to_string(so) + " dst+" +
                     std::to_string(dof));
        const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(s.w) * s.h, seed++);
        ExactSource src(bytes, so);
        GuardedPlane dst(bytes.size(), dof);
        TransferGrey8(dst.data(), src.data(), s.w, s.h);
        ASSERT_EQ(dst.Contents(), RefGrey8(bytes, s.w, s.h));
        ASSERT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

TEST_P(TransferSweep, CopyRowsMatchesReferenceAt8And16Bits) {
  uint32_t seed = 100;
  for (int bits : {8, 16}) {
    for (const Size& s : kSizes) {
      for (size_t so : kOffsets) {
        for (size_t dof : {size_t{0}, size_t{3}}) {
          SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(s.w) + "x" + std::to_string(s.h) + " src+" +
                       std::to_string(so) + " dst+" + std::to_string(dof));
          const int bpp = bits / 8;
          const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(s.w) * s.h * bpp, seed++);
          ExactSource src(bytes, so);
          GuardedPlane dst(bytes.size(), dof);
          CopyFrameRows(dst.data(), src.data(), s.w, s.h, bits);
          ASSERT_EQ(dst.Contents(), RefReversedRows(bytes, s.w, s.h, bpp));
          ASSERT_TRUE(dst.GuardsIntact());
        }
      }
    }
  }
}

// Level-1 cache figures of the host: above 8 one pass; 8 and below one pass per plane over bands
// sized from the figure (1 gives bands of 64 pixels; 0 and below count as 8).
const int64_t kCacheFigures[] = {32, 9, 8, 2, 1, 0, -1};

TEST_P(TransferSweep, SplitMatchesReferenceWithBothPassStructures) {
  uint32_t seed = 500;
  for (int64_t cache : kCacheFigures) {
    for (const Size& s : kSizes) {
      for (size_t so : kOffsets) {
        // The planes share an alignment phase, or differ in it (ordinary stores are used then).
        struct Offsets {
          size_t a, b, c;
        };
        for (Offsets o : {Offsets{0, 0, 0}, Offsets{5, 5, 5}, Offsets{0, 1, 2}}) {
          SCOPED_TRACE("cache " + std::to_string(cache) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                       " src+" + std::to_string(so) + " planes+" + std::to_string(o.a) + "/" + std::to_string(o.b) +
                       "/" + std::to_string(o.c));
          const size_t n = static_cast<size_t>(s.w) * s.h;
          const std::vector<uint8_t> bytes = RandomBytes(3 * n, seed++);
          ExactSource src(bytes, so);
          GuardedPlane p0(n, o.a), p1(n, o.b), p2(n, o.c);
          SplitBGR24(src.data(), p0.data(), p1.data(), p2.data(), s.w, s.h, cache);
          ASSERT_EQ(p0.Contents(), RefPlane(bytes, s.w, s.h, 0));
          ASSERT_EQ(p1.Contents(), RefPlane(bytes, s.w, s.h, 1));
          ASSERT_EQ(p2.Contents(), RefPlane(bytes, s.w, s.h, 2));
          ASSERT_TRUE(p0.GuardsIntact() && p1.GuardsIntact() && p2.GuardsIntact());
        }
      }
    }
  }
}

// Frames of many bands: runs of whole rows, and rows cut into pieces (the first piece of a row
// ending on a line boundary of plane 0, short remainders joined to the last piece), with the next
// band fetched ahead across row ends and at the frame's end.
TEST_P(TransferSweep, SplitAcrossManyBands) {
  struct Case {
    Size size;
    int64_t cache;
  };
  const Case cases[] = {{{1283, 40}, 8},  {{7, 5000}, 8},  {{40000, 3}, 8}, {{1283, 9}, 1},
                        {{129, 17}, 1},   {{65, 33}, 1},   {{2448, 4}, 8},  {{1000, 5}, 2},
                        {{1283, 40}, 32}, {{7, 5000}, 32}, {{40000, 3}, 32}};
  for (const Case& c : cases) {
    const Size s = c.size;
    const size_t n = static_cast<size_t>(s.w) * s.h;
    const std::vector<uint8_t> bytes = RandomBytes(3 * n, 9000 + s.w + static_cast<uint32_t>(c.cache));
    ExactSource src(bytes, 1);
    for (size_t planeOffset : {size_t{0}, size_t{5}, size_t{48}}) {
      SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " cache " + std::to_string(c.cache) + " planes+" +
                   std::to_string(planeOffset));
      GuardedPlane p0(n, planeOffset), p1(n, planeOffset), p2(n, planeOffset);
      SplitBGR24(src.data(), p0.data(), p1.data(), p2.data(), s.w, s.h, c.cache);
      ASSERT_EQ(p0.Contents(), RefPlane(bytes, s.w, s.h, 0));
      ASSERT_EQ(p1.Contents(), RefPlane(bytes, s.w, s.h, 1));
      ASSERT_EQ(p2.Contents(), RefPlane(bytes, s.w, s.h, 2));
      ASSERT_TRUE(p0.GuardsIntact() && p1.GuardsIntact() && p2.GuardsIntact());
    }
  }
}

// Each path with ordinary and streaming stores, on one thread and in bands on three.
std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (int p = 0; p < kTransferPathCount; ++p) {
    for (bool stream : {false, true}) {
      if (p == 0 && stream) continue;  // the portable path has no streaming stores
      for (int threads : {1, 3}) cases.push_back({static_cast<TransferPath>(p), stream, threads});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, TransferSweep, ::testing::ValuesIn(SweepCases()), SweepName);

// ---- Parallel transfers ---------------------------------------------------------------------------

// The outputs of one transfer of a frame, into guarded planes.
struct Outputs {
  std::vector<uint8_t> p0, p1, p2;
  bool guardsIntact = true;
  bool operator==(const Outputs& o) const { return p0 == o.p0 && p1 == o.p1 && p2 == o.p2; }
};

enum class Kind { Grey8, Copy8, Copy16, SplitOnePass, SplitPerPlane, SplitSmallCache };
const Kind kKinds[] = {Kind::Grey8,        Kind::Copy8,         Kind::Copy16,
                       Kind::SplitOnePass, Kind::SplitPerPlane, Kind::SplitSmallCache};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Grey8:
      return "grey8";
    case Kind::Copy8:
      return "copy8";
    case Kind::Copy16:
      return "copy16";
    case Kind::SplitOnePass:
      return "split one pass";
    case Kind::SplitPerPlane:
      return "split per plane";
    case Kind::SplitSmallCache:
      return "split per plane, 1 KiB cache";
  }
  return "";
}

size_t SourceBytes(Kind kind, int w, int h) {
  const size_t px = static_cast<size_t>(w) * h;
  return kind == Kind::Copy16 ? 2 * px : kind == Kind::Grey8 || kind == Kind::Copy8 ? px : 3 * px;
}

Outputs Transfer(Kind kind, const uint8_t* src, int w, int h, size_t planeOffset) {
  const size_t px = static_cast<size_t>(w) * h;
  const size_t planeBytes = kind == Kind::Copy16 ? 2 * px : px;
  GuardedPlane p0(planeBytes, planeOffset), p1(planeBytes, planeOffset), p2(planeBytes, planeOffset);
  switch (kind) {
    case Kind::Grey8:
      TransferGrey8(p0.data(), src, w, h);
      break;
    case Kind::Copy8:
      CopyFrameRows(p0.data(), src, w, h, 8);
      break;
    case Kind::Copy16:
      CopyFrameRows(p0.data(), src, w, h, 16);
      break;
    case Kind::SplitOnePass:
      SplitBGR24(src, p0.data(), p1.data(), p2.data(), w, h, 32);
      break;
    case Kind::SplitPerPlane:
      SplitBGR24(src, p0.data(), p1.data(), p2.data(), w, h, 8);
      break;
    case Kind::SplitSmallCache:
      SplitBGR24(src, p0.data(), p1.data(), p2.data(), w, h, 1);
      break;
  }
  return {p0.Contents(), p1.Contents(), p2.Contents(), p0.GuardsIntact() && p1.GuardsIntact() && p2.GuardsIntact()};
}

// Frames whose rows do not divide evenly among the bands, bands of one row, rows shorter than a
// vector, rows cut into several per-plane pieces, and more threads than rows.
const Size kBandSizes[] = {{1283, 97}, {4099, 13}, {33, 257}, {2448, 31}, {7, 1001}, {64, 3}, {1, 2}, {130, 11}};

// Every transfer on every path gives the same bytes in bands as on one thread, with ordinary and
// streaming stores, for several thread counts.
TEST_F(TransferTest, BandsGiveTheBytesOfTheOneThreadTransfer) {
  SetParallelThreshold(0);
  uint32_t seed = 20000;
  for (TransferPath path : AvailablePaths()) {
    ASSERT_TRUE(SetTransferPath(path));
    for (int64_t streaming : {INT64_MAX, int64_t{0}}) {
      SetStreamingThreshold(streaming);
      for (const Size& s : kBandSizes) {
        for (Kind kind : kKinds) {
          const std::vector<uint8_t> bytes = RandomBytes(SourceBytes(kind, s.w, s.h), seed++);
          ExactSource src(bytes, 3);
          SetTransferThreads(1);
          const Outputs one = Transfer(kind, src.data(), s.w, s.h, 5);
          ASSERT_TRUE(one.guardsIntact);
          for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(std::string(TransferPathName(path)) + (streaming == 0 ? " streaming " : " ") + KindName(kind) +
                         " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " threads " + std::to_string(threads));
            SetTransferThreads(threads);
            const Outputs banded = Transfer(kind, src.data(), s.w, s.h, 5);
            ASSERT_TRUE(banded.guardsIntact);
            ASSERT_TRUE(banded == one);
          }
        }
      }
    }
  }
}

// Frames at or below the threshold stay on the calling thread; one thread never shares a transfer.
TEST_F(TransferTest, FramesAtTheThresholdAndSingleThreadTransfersStartNoWorker) {
  const int before = TransferWorkersStarted();
  const std::vector<uint8_t> src = RandomBytes(size_t{3} * 64 * 64, 7);
  std::vector<uint8_t> p0(size_t{3} * 64 * 64), p1(size_t{64} * 64), p2(size_t{64} * 64);
  SetTransferThreads(4);
  SetParallelThreshold(int64_t{6} * 64 * 64);  // exactly what the split moves
  SplitBGR24(src.data(), p0.data(), p1.data(), p2.data(), 64, 64, 32);
  SetParallelThreshold(int64_t{2} * 64 * 64);
  TransferGrey8(p0.data(), src.data(), 64, 64);
  SetParallelThreshold(0);
  TransferGrey8(p0.data(), src.data(), 64, 1);  // one row: nothing to share
  SetTransferThreads(1);
  TransferGrey8(p0.data(), src.data(), 64, 64);
  CopyFrameRows(p0.data(), src.data(), 64, 64, 16);
  SplitBGR24(src.data(), p0.data(), p1.data(), p2.data(), 64, 64, 8);
  EXPECT_EQ(TransferWorkersStarted(), before);
}

TEST_F(TransferTest, ParallelThresholdAndThreadCountSettings) {
  const int64_t threshold = ParallelThreshold();
  EXPECT_GT(threshold, 0);
  SetParallelThreshold(4096);
  EXPECT_EQ(ParallelThreshold(), 4096);
  SetParallelThreshold(-1);
  EXPECT_EQ(ParallelThreshold(), threshold);

  const int threads = TransferThreads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, kTransferThreadsMax);
  SetTransferThreads(5);
  EXPECT_EQ(TransferThreads(), 5);
  SetTransferThreads(1000);
  EXPECT_EQ(TransferThreads(), kTransferThreadsMax);
  SetTransferThreads(0);
  EXPECT_EQ(TransferThreads(), threads);
}

// The environment variable's value (null when unset) and the processor count give the thread count.
TEST_F(TransferTest, ThreadCountFromTheEnvironmentAndTheProcessors) {
  struct Case {
    const char* setting;
    unsigned processors;
    int threads;
  };
  const Case cases[] = {
      {nullptr, 15, kTransferThreadsCap},
      {nullptr, 3, 3},
      {nullptr, 1, 1},
      {nullptr, 0, 1},  // processors, capped
      {"1", 15, 1},
      {"3", 2, 3},
      {"12", 4, 12},
      {"100000", 4, kTransferThreadsMax},  // the setting
      {"0", 4, 4},
      {"-2", 4, 4},
      {"", 6, 6},
      {"two", 4, 4},
      {"4x", 2, 2},
      {" 3", 5, 5},
      {"+3", 5, 5},  // ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting == nullptr ? "(unset)" : c.setting) + ", " + std::to_string(c.processors));
    EXPECT_EQ(TransferThreadsFor(c.setting, c.processors), c.threads);
  }
}

void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// In a new process: the variable sets the thread count; at 1 no worker starts; with workers started
// and idle, the process ends normally.
TEST(TransferThreadsDeathTest, EnvironmentSetsTheThreadsAndTheProcessEndsWithWorkersIdle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* setting : {"1", "3"}) {
    SCOPED_TRACE(setting);
    const int expected = setting[0] - '0';
    EXPECT_EXIT(
        {
          SetEnvironment("QM_TRANSFER_THREADS", setting);
          SetParallelThreshold(0);
          const std::vector<uint8_t> src = RandomBytes(size_t{640} * 48, 3);
          std::vector<uint8_t> dst(src.size());
          TransferGrey8(dst.data(), src.data(), 640, 48);
          const bool ok = TransferThreads() == expected && TransferWorkersStarted() == expected - 1 &&
                          dst == RefGrey8(src, 640, 48);
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Host threads transferring at once share the pool: no transfer waits for another's bands forever,
// each gets its own bytes, and the pool starts no more workers than the thread count asks for.
TEST_F(TransferTest, ManyHostThreadsShareThePool) {
  SetParallelThreshold(0);
  SetTransferThreads(3);
  const int before = TransferWorkersStarted();
  struct Frame {
    Kind kind;
    Size size;
    std::vector<uint8_t> bytes;
    Outputs expected;
  };
  std::vector<Frame> frames;
  uint32_t seed = 30000;
  for (const Size& s : {Size{1283, 41}, Size{640, 480}, Size{65, 200}}) {
    for (Kind kind : kKinds) {
      std::vector<uint8_t> bytes = RandomBytes(SourceBytes(kind, s.w, s.h), seed++);
      SetTransferThreads(1);
      Outputs expected = Transfer(kind, bytes.data(), s.w, s.h, 0);
      frames.push_back({kind, s, std::move(bytes), std::move(expected)});
    }
  }
  SetTransferThreads(3);
  constexpr int kHostThreads = 8;
  constexpr int kRounds = 6;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> host;
  host.reserve(kHostThreads);
  for (int t = 0; t < kHostThreads; ++t) {
    host.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < frames.size(); ++i) {
          const Frame& f = frames[(i + static_cast<size_t>(t)) % frames.size()];
          const Outputs got = Transfer(f.kind, f.bytes.data(), f.size.w, f.size.h, static_cast<size_t>(t));
          if (!got.guardsIntact || !(got == f.expected)) ++mismatches;
        }
      }
    });
  }
  for (std::thread& h : host) h.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(TransferWorkersStarted(), std::max(before, 2));
  EXPECT_GE(TransferWorkersStarted(), 1);
}

// ---- Path choice ----------------------------------------------------------------------------------

TEST_F(TransferTest, DefaultPathIsTheBestAvailableAndForcingIsUndone) {
  const TransferPath best = BestTransferPath();
  EXPECT_TRUE(TransferPathAvailable(best));
  EXPECT_TRUE(TransferPathAvailable(TransferPath::Portable));
  for (int p = static_cast<int>(best) + 1; p < kTransferPathCount; ++p) {
    EXPECT_FALSE(TransferPathAvailable(static_cast<TransferPath>(p)));
  }
  ASSERT_TRUE(SetTransferPath(TransferPath::Portable));
  EXPECT_EQ(CurrentTransferPath(), TransferPath::Portable);
  ResetTransferPath();
  EXPECT_EQ(CurrentTransferPath(), best);
}

// A band of the per-plane passes is a whole number of 64-pixel pieces and, with the next band and the
// output, fits the cache the host reports; a figure of 0 or below counts as 8 KiB.
TEST_F(TransferTest, PerPlaneBandsFitTheReportedCache) {
  for (int64_t kib : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{8}}) {
    SCOPED_TRACE(kib);
    const size_t band = SplitBandBytes(kib);
    EXPECT_EQ(band % (size_t{3} * 64), 0u);
    EXPECT_GE(band, 3u * 64);
    EXPECT_LE(3 * band, static_cast<size_t>(kib) * 1024);
  }
  EXPECT_GT(SplitBandBytes(8), SplitBandBytes(2));
  EXPECT_EQ(SplitBandBytes(0), SplitBandBytes(8));
  EXPECT_EQ(SplitBandBytes(-3), SplitBandBytes(8));
}

TEST_F(TransferTest, StreamingThresholdDefaultsToTheLastLevelCache) {
  EXPECT_GT(LastLevelCacheBytes(), 0);
  EXPECT_EQ(StreamingThreshold(), LastLevelCacheBytes());
  SetStreamingThreshold(12345);
  EXPECT_EQ(StreamingThreshold(), 12345);
  SetStreamingThreshold(-1);
  EXPECT_EQ(StreamingThreshold(), LastLevelCacheBytes());
}

}  // namespace
