// Tests of the host stand-in's services: memory accounting and failures, reports, the checked call,
// new images and variable 64, the CPU cache figure and the defaults list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/halcon_host.h"
#include "host/host_app.h"
#include "host/host_errors.h"
#include "host/host_testing.h"
#include "module/interface/checked_call.h"

namespace ht = host::testing;

namespace {

class HostServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ht::Reset();
    baseline_ = ht::LiveAllocations();
  }
  void TearDown() override { ht::Reset(); }
  int64_t baseline_ = 0;
};

// Allocates through one of the two pairs, as the module does by HTraceMemory.
Herror Take(bool checked, size_t size, void** p, int32_t line = 7) {
  return checked ? HXAllocMemCheck(nullptr, size, "hAcqQuelmar", line, -112, p) : HXAlloc(nullptr, size, p);
}
Herror Give(bool checked, void* p) {
  return checked ? HXFreeMemCheck(nullptr, p, "hAcqQuelmar", 9) : HXFree(nullptr, p);
}

// ---- Memory -------------------------------------------------------------------------------------

// Each pair hands out writable blocks, counts them live until given back and counts its own calls.
TEST_F(HostServices, BothAllocationPairsTrackLiveBlocksAndCalls) {
  for (bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "checked pair" : "plain pair");
    ht::Reset();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(Take(checked, 100, &a, 41), H_MSG_OK);
    ASSERT_EQ(Take(checked, 0, &b), H_MSG_OK);  // zero bytes: still a distinct block to give back
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    std::memset(a, 0x5a, 100);
    EXPECT_TRUE(ht::IsHostMemory(a));
    EXPECT_EQ(ht::LiveAllocations(), baseline_ + 2);
    EXPECT_EQ(ht::CheckedAllocCalls(), checked ? 2 : 0);
    EXPECT_EQ(ht::PlainAllocCalls(), checked ? 0 : 2);
    EXPECT_EQ(ht::AllocCalls(), 2);
    if (checked) {
      EXPECT_EQ(ht::LastAllocTag(), -112);
      EXPECT_EQ(ht::LastAllocFile(), "hAcqQuelmar");
      EXPECT_EQ(ht::LastAllocLine(), 7);  // the last call's line
    }
    EXPECT_EQ(Give(checked, a), H_MSG_OK);
    EXPECT_EQ(Give(checked, b), H_MSG_OK);
    EXPECT_FALSE(ht::IsHostMemory(a));
    EXPECT_EQ(ht::LiveAllocations(), baseline_);
    EXPECT_EQ(ht::FreeCalls(), 2);
  }
}

// Faults caught: a freed image-sized block that is unmapped instead of reused (every grab would fault
// its pages in again), a kept block handed out for another size or while still live, a kept block
// counted as live or given back twice.
TEST_F(HostServices, FreedLargeBlocksAreReusedForTheSameSize) {
  constexpr size_t kImage = size_t{2048} * 2048;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(Take(true, kImage, &a), H_MSG_OK);
  ASSERT_EQ(Take(false, kImage, &b), H_MSG_OK);
  EXPECT_NE(a, b) << "a live block is never handed out again";
  std::memset(a, 0x5A, kImage);
  ASSERT_EQ(Give(true, a), H_MSG_OK);
  EXPECT_FALSE(ht::IsHostMemory(a));
  EXPECT_EQ(ht::LiveAllocations(), baseline_ + 1);
  EXPECT_EQ(Give(true, a), host::kErrUnknownMemory) << "a kept block is not live";
  // Another size does not take it; the same size does, through either pair.
  void* other = nullptr;
  ASSERT_EQ(Take(true, kImage + 4096, &other), H_MSG_OK);
  EXPECT_NE(other, a);
  void* again = nullptr;
  ASSERT_EQ(Take(false, kImage, &again), H_MSG_OK);
  EXPECT_EQ(again, a) << "the freed block of the same size is reused";
  EXPECT_TRUE(ht::IsHostMemory(again));
  EXPECT_EQ(static_cast<unsigned char*>(again)[kImage - 1], 0x5A) << "the whole block is usable";
  EXPECT_EQ(ht::LiveAllocations(), baseline_ + 3);
  for (void* p : {again, b, other}) EXPECT_EQ(Give(false, p), H_MSG_OK);
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
  // Small blocks go back to the system allocator: nothing to assert about their addresses, but
  // the accounting stays exact.
  void* small = nullptr;
  ASSERT_EQ(Take(true, 64, &small), H_MSG_OK);
  EXPECT_EQ(Give(true, small), H_MSG_OK);
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
}

// A block taken with one pair may be given back with the other (HTraceMemory may change between).
TEST_F(HostServices, BlocksMayBeGivenBackThroughEitherPair) {
  void* p = nullptr;
  ASSERT_EQ(Take(true, 16, &p), H_MSG_OK);
  EXPECT_EQ(HXFree(nullptr, p), H_MSG_OK);
  ASSERT_EQ(Take(false, 16, &p), H_MSG_OK);
  EXPECT_EQ(HXFreeMemCheck(nullptr, p, "x", 1), H_MSG_OK);
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
}

// Bad requests get a clear error and leave nothing live; bad frees touch nothing.
TEST_F(HostServices, BadAllocationsAndFreesAreRefused) {
  for (bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "checked pair" : "plain pair");
    EXPECT_EQ(Take(checked, 16, nullptr), host::kErrBadArgument);
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(Take(checked, (size_t{1} << 31) + 1, &p), H_ERR_NOMEM);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Take(checked, std::numeric_limits<size_t>::max(), &p), H_ERR_NOMEM);
    EXPECT_EQ(ht::LiveAllocations(), baseline_);

    int local = 0;
    EXPECT_EQ(Give(checked, nullptr), host::kErrUnknownMemory);
    EXPECT_EQ(Give(checked, &local), host::kErrUnknownMemory);
    ASSERT_EQ(Take(checked, 8, &p), H_MSG_OK);
    EXPECT_EQ(Give(checked, p), H_MSG_OK);
    EXPECT_EQ(Give(checked, p), host::kErrUnknownMemory);  // second free of the same block
    EXPECT_EQ(ht::LiveAllocations(), baseline_);
  }
}

// FailNthAlloc counts calls of both pairs from now, fails the Nth once with the given code.
TEST_F(HostServices, NthAllocationFromNowFailsOnce) {
  std::vector<void*> kept;
  void* p = nullptr;
  ASSERT_EQ(Take(false, 8, &p), H_MSG_OK);  // calls before arming do not count
  kept.push_back(p);
  ht::FailNthAlloc(3, 1234);
  ASSERT_EQ(Take(true, 8, &p), H_MSG_OK);
  kept.push_back(p);
  ASSERT_EQ(Take(false, 8, &p), H_MSG_OK);
  kept.push_back(p);
  p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(Take(true, 8, &p), 1234u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ht::LiveAllocations(), baseline_ + 3);
  ASSERT_EQ(Take(true, 8, &p), H_MSG_OK);  // one-shot
  kept.push_back(p);
  EXPECT_EQ(ht::AllocCalls(), 5);
  for (void* k : kept) EXPECT_EQ(HXFree(nullptr, k), H_MSG_OK);

  ht::FailNthAlloc(1);  // default code: out of memory
  EXPECT_EQ(Take(false, 8, &p), H_ERR_NOMEM);
  ht::FailNthAlloc(1, 55);  // every call counts, also one the service would refuse
  EXPECT_EQ(Take(true, 8, nullptr), 55u);
  EXPECT_EQ(Take(true, 8, nullptr), host::kErrBadArgument);
  ht::FailNthAlloc(2);
  ht::FailNthAlloc(0);  // disarmed
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Take(false, 8, &p), H_MSG_OK);
    EXPECT_EQ(HXFree(nullptr, p), H_MSG_OK);
  }
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
}

// A failed free keeps the block: it is still live and can be given back later.
TEST_F(HostServices, FailedFreeKeepsTheBlock) {
  void* p = nullptr;
  ASSERT_EQ(Take(true, 32, &p), H_MSG_OK);
  ht::FailNthFree(1, 77);
  EXPECT_EQ(Give(true, p), 77u);
  EXPECT_TRUE(ht::IsHostMemory(p));
  EXPECT_EQ(ht::LiveAllocations(), baseline_ + 1);
  EXPECT_EQ(Give(false, p), H_MSG_OK);
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
  ht::FailNthFree(1);
  ASSERT_EQ(Take(false, 4, &p), H_MSG_OK);
  EXPECT_EQ(HXFree(nullptr, p), H_MSG_FAIL);  // default code 5
  EXPECT_EQ(HXFree(nullptr, p), H_MSG_OK);
}

// Accounting stays exact when several threads allocate and free at once.
TEST_F(HostServices, AccountingIsExactAcrossThreads) {
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        void* p = nullptr;
        if (Take((i + t) % 2 == 0, 24, &p) == H_MSG_OK) HXFree(nullptr, p);
        IOSpyProcCall("worker", i, "hAcqQuelmar");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ht::AllocCalls(), kThreads * kRounds);
  EXPECT_EQ(ht::FreeCalls(), kThreads * kRounds);
  EXPECT_EQ(ht::SpyCalls().size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
}

// Reset restores every setting and counter but keeps memory that is still held.
TEST_F(HostServices, ResetRestoresSettingsAndKeepsHeldMemory) {
  void* p = nullptr;
  ASSERT_EQ(Take(true, 8, &p), H_MSG_OK);
  HTraceMemory = true;
  HDoLowError = 1;
  ht::SetSpySwitch(true);
  ht::SetGlobalVar64(0);
  ht::SetCpuCacheKiB(4);
  ht::SetProcessErrResult(99);
  ht::FailNthAlloc(1);
  IOPrintErrorMessage("m");
  HProcessErr("t", 5, 1, "m");
  ht::Reset();
  EXPECT_FALSE(HTraceMemory);
  EXPECT_EQ(HDoLowError, 0);
  EXPECT_FALSE(IOGetSpyProcCallSwitch());
  EXPECT_EQ(ht::GlobalVar64(), 1);
  EXPECT_EQ(HGVGet_CPUCache(1), 32);
  EXPECT_EQ(HProcessErr("t", 5, 1, "m"), 5u);
  EXPECT_EQ(ht::ErrorReports().size(), 1u);
  EXPECT_TRUE(ht::PrintedErrorMessages().empty());
  EXPECT_EQ(ht::AllocCalls(), 0);
  EXPECT_EQ(ht::CheckedAllocCalls(), 0);
  EXPECT_EQ(ht::LastAllocTag(), 0);
  EXPECT_EQ(ht::LiveAllocations(), baseline_ + 1);
  void* q = nullptr;
  EXPECT_EQ(Take(false, 8, &q), H_MSG_OK);  // the armed failure is gone
  EXPECT_EQ(HXFree(nullptr, q), H_MSG_OK);
  EXPECT_EQ(HXFree(nullptr, p), H_MSG_OK);
}

// ---- Reports and the checked call ---------------------------------------------------------------

TEST_F(HostServices, PrintedMessagesAndReportsAreRecordedInOrder) {
  IOPrintErrorMessage("Generic parameter accepts only string values!");
  IOPrintErrorMessage(nullptr);
  EXPECT_EQ(ht::PrintedErrorMessages(),
            (std::vector<std::string>{"Generic parameter accepts only string values!", ""}));

  EXPECT_FALSE(IOGetSpyProcCallSwitch());
  ht::SetSpySwitch(true);
  EXPECT_TRUE(IOGetSpyProcCallSwitch());
  EXPECT_EQ(IOSpyProcCall("a(b)", 12, "hAcqQuelmar"), H_MSG_OK);
  auto spy = ht::SpyCalls();
  ASSERT_EQ(spy.size(), 1u);
  EXPECT_EQ(spy[0].text, "a(b)");
  EXPECT_EQ(spy[0].line, 12);
  EXPECT_EQ(spy[0].module, "hAcqQuelmar");

  EXPECT_EQ(HProcessErr("f(x)", 5322, 30, "hAcqQuelmar"), 5322u);
  ht::SetProcessErrResult(4711);
  EXPECT_EQ(HProcessErr("g()", 5, 31, "m2"), 4711u);
  ht::SetProcessErrResult(0);
  EXPECT_EQ(HProcessErr("h()", 6001, 32, "m3"), 6001u);
  auto rep = ht::ErrorReports();
  ASSERT_EQ(rep.size(), 3u);
  EXPECT_EQ(rep[0].text, "f(x)");
  EXPECT_EQ(rep[0].err, 5322u);
  EXPECT_EQ(rep[0].line, 30);
  EXPECT_EQ(rep[0].module, "hAcqQuelmar");
  EXPECT_EQ(rep[1].module, "m2");
  EXPECT_EQ(rep[2].err, 6001u);
}

Herror Answer(Herror r) { return r; }

// The checked call: tracing when the switch is on, a report for results above 2, and its value.
TEST_F(HostServices, CheckedCallTracesReportsAndReturns) {
  struct Case {
    const char* name;
    bool spy;
    Herror result;
    Herror processErrResult;  // 0: HProcessErr returns the error it was given
    Herror expected;
    bool reported;
  };
  const Case cases[] = {
      {"success, tracing off", false, 2, 0, 2, false},
      {"success, tracing on", true, 2, 0, 2, false},
      {"result 1 counts as success", true, 1, 0, 1, false},
      {"failure reported and returned", false, 5322, 0, 5322, true},
      {"report's own error wins", true, 5322, 9, 9, true},
      {"report's success keeps the call's error", true, 5322, 1, 5322, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ht::Reset();
    ht::SetSpySwitch(c.spy);
    ht::SetProcessErrResult(c.processErrResult);
    Herror r = c.result;
    const int32_t line = __LINE__ + 1;  // the line of the checked call
    Herror got = HCkCall(Answer(r));
    EXPECT_EQ(got, c.expected);
    auto spy = ht::SpyCalls();
    if (c.spy) {
      ASSERT_EQ(spy.size(), 1u);
      EXPECT_EQ(spy[0].text, "Answer(r)");
      EXPECT_EQ(spy[0].line, line);
      EXPECT_EQ(spy[0].module, "hAcqQuelmar");
    } else {
      EXPECT_TRUE(spy.empty());
    }
    auto rep = ht::ErrorReports();
    if (c.reported) {
      ASSERT_EQ(rep.size(), 1u);
      EXPECT_EQ(rep[0].text, "Answer(r)");
      EXPECT_EQ(rep[0].err, c.result);
      EXPECT_EQ(rep[0].line, line);
      EXPECT_EQ(rep[0].module, "hAcqQuelmar");
    } else {
      EXPECT_TRUE(rep.empty());
    }
  }
}

// The checked call runs its call exactly once, also for a failing host service.
TEST_F(HostServices, CheckedCallWrapsHostServicesOnce) {
  ht::FailNthAlloc(1, 6001);
  void* p = nullptr;
  EXPECT_EQ(HCkCall(HXAlloc(nullptr, 64, &p)), 6001u);
  EXPECT_EQ(ht::AllocCalls(), 1);
  ASSERT_EQ(ht::ErrorReports().size(), 1u);
  EXPECT_EQ(ht::ErrorReports()[0].text, "HXAlloc(nullptr, 64, &p)");
  EXPECT_EQ(HCkCall(HXAlloc(nullptr, 64, &p)), H_MSG_OK);
  EXPECT_EQ(HXFree(nullptr, p), H_MSG_OK);
}

// ---- Images and variable 64 ---------------------------------------------------------------------

// New planes are zeros while variable 64 is set, and the marker while it is clear; the value seen
// is recorded at every call.
TEST_F(HostServices, NewImageHonoursVariable64ForBothTypes) {
  struct Case {
    int32_t kind;
    int32_t var64;
    uint8_t fill;
  };
  const Case cases[] = {{BYTE_IMAGE, 1, 0},
                        {BYTE_IMAGE, 0, ht::kUninitialisedPixel},
                        {UINT2_IMAGE, 7, 0},
                        {UINT2_IMAGE, 0, ht::kUninitialisedPixel}};
  std::vector<int32_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " var64 " << c.var64);
    ht::SetGlobalVar64(c.var64);
    seen.push_back(c.var64);
    host::Image image;
    ASSERT_EQ(HNewImage(nullptr, &image.img, c.kind, 5, 3), H_MSG_OK);
    EXPECT_EQ(image.img.kind, c.kind);
    EXPECT_EQ(image.img.width, 5);
    EXPECT_EQ(image.img.height, 3);
    EXPECT_EQ(ht::LiveImages(), 1);
    EXPECT_TRUE(ht::IsLiveImage(image.img));
    const uint8_t* bytes = c.kind == BYTE_IMAGE ? image.img.pixel.b : reinterpret_cast<uint8_t*>(image.img.pixel.u.p);
    size_t n = c.kind == BYTE_IMAGE ? 15 : 30;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], c.fill) << "byte " << i;
    if (c.kind == UINT2_IMAGE) {
      EXPECT_EQ(image.img.pixel.u.num_bits, 0);  // left for the interface to state
      image.img.pixel.u.p[14] = 0xffff;          // the last sample is writable
    }
  }
  EXPECT_EQ(ht::LiveImages(), 0);  // each Image gave its plane back
  EXPECT_EQ(ht::Var64AtNewImage(), seen);
  EXPECT_EQ(ht::NewImageCalls(), 4);
}

// With the marker switched off, variable 64 set still gives zeros, and clear leaves the plane as the
// allocator gives it (no assertion on its bytes: they are unspecified); Reset switches the marker on
// again.
TEST_F(HostServices, MarkerSwitchKeepsZerosAndResetRestoresTheMarker) {
  constexpr size_t kPixels = size_t{64} * 32;
  ht::SetMarkNewImages(false);
  ht::SetGlobalVar64(1);
  {
    host::Image image;
    ASSERT_EQ(HNewImage(nullptr, &image.img, BYTE_IMAGE, 64, 32), H_MSG_OK);
    for (size_t i = 0; i < kPixels; ++i) ASSERT_EQ(image.img.pixel.b[i], 0) << "byte " << i;
  }
  ht::SetGlobalVar64(0);
  {
    host::Image image;
    ASSERT_EQ(HNewImage(nullptr, &image.img, UINT2_IMAGE, 64, 32), H_MSG_OK);
    EXPECT_TRUE(ht::IsLiveImage(image.img));
    image.img.pixel.u.p[kPixels - 1] = 0xffff;  // the whole plane is there to be written
  }
  ht::Reset();
  ht::SetGlobalVar64(0);
  host::Image image;
  ASSERT_EQ(HNewImage(nullptr, &image.img, BYTE_IMAGE, 64, 32), H_MSG_OK);
  for (size_t i = 0; i < kPixels; ++i) ASSERT_EQ(image.img.pixel.b[i], ht::kUninitialisedPixel) << "byte " << i;
}

// Bad requests are refused without creating anything; the record stays as it was.
TEST_F(HostServices, NewImageRefusesBadRequests) {
  struct Case {
    const char* name;
    int32_t kind, width, height;
    Herror expected;
  };
  const Case cases[] = {
      {"unknown pixel type", 2, 4, 4, host::kErrBadImageType},
      {"negative width", BYTE_IMAGE, -1, 4, host::kErrBadArgument},
      {"negative height", UINT2_IMAGE, 4, -4, host::kErrBadArgument},
      {"plane too large", UINT2_IMAGE, 50000, 50000, H_ERR_NOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Himage image{};
    EXPECT_EQ(HNewImage(nullptr, &image, c.kind, c.width, c.height), c.expected);
    EXPECT_EQ(image.kind, 0);
    EXPECT_EQ(image.pixel.b, nullptr);
  }
  EXPECT_EQ(HNewImage(nullptr, nullptr, BYTE_IMAGE, 4, 4), host::kErrBadArgument);
  EXPECT_EQ(ht::LiveImages(), 0);
}

// Empty images exist; a record that still holds an image gets the new one and the old is freed.
TEST_F(HostServices, NewImageEdgeCases) {
  host::Image image;
  ASSERT_EQ(HNewImage(nullptr, &image.img, BYTE_IMAGE, 0, 5), H_MSG_OK);
  EXPECT_EQ(ht::LiveImages(), 1);
  ASSERT_EQ(HNewImage(nullptr, &image.img, UINT2_IMAGE, 2, 2), H_MSG_OK);
  EXPECT_EQ(ht::LiveImages(), 1);
  EXPECT_EQ(image.img.kind, UINT2_IMAGE);
  host::FreeImage(image);
  EXPECT_EQ(ht::LiveImages(), 0);
  EXPECT_TRUE(image.empty());
  host::FreeImage(image);  // freeing an empty image is harmless
  EXPECT_EQ(ht::LiveImages(), 0);
}

TEST_F(HostServices, NthNewImageFails) {
  host::Image a, b, c;
  ht::FailNthNewImage(2, 4321);
  EXPECT_EQ(HNewImage(nullptr, &a.img, BYTE_IMAGE, 2, 2), H_MSG_OK);
  EXPECT_EQ(HNewImage(nullptr, &b.img, BYTE_IMAGE, 2, 2), 4321u);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(HNewImage(nullptr, &c.img, BYTE_IMAGE, 2, 2), H_MSG_OK);
  EXPECT_EQ(ht::LiveImages(), 2);
  EXPECT_EQ(ht::Var64AtNewImage().size(), 3u);  // the failed call saw the variable too
}

// Images move between owners without copies; the plane is freed exactly once.
TEST_F(HostServices, ImagesAreMoveOnlyOwners) {
  std::vector<host::Image> owned;
  {
    host::Image image;
    ASSERT_EQ(HNewImage(nullptr, &image.img, BYTE_IMAGE, 3, 3), H_MSG_OK);
    uint8_t* plane = image.img.pixel.b;
    owned.push_back(std::move(image));
    EXPECT_TRUE(image.empty());  // NOLINT(bugprone-use-after-move): the moved-from owner is left empty
    EXPECT_EQ(owned[0].img.pixel.b, plane);
  }
  EXPECT_EQ(ht::LiveImages(), 1);
  host::Image other;
  ASSERT_EQ(HNewImage(nullptr, &other.img, BYTE_IMAGE, 1, 1), H_MSG_OK);
  other = std::move(owned[0]);  // the plane `other` held is freed
  EXPECT_EQ(ht::LiveImages(), 1);
  owned.clear();
  EXPECT_EQ(ht::LiveImages(), 1);
}

// Variable 64: read into an integer with mode 1, set from the real with mode 0.
TEST_F(HostServices, Variable64ReadAndSet) {
  int32_t save = -1;
  EXPECT_EQ(HAccessGlVar(nullptr, 64, 1, &save, 0.0, nullptr, nullptr, 0), H_MSG_OK);
  EXPECT_EQ(save, 1);
  EXPECT_EQ(HAccessGlVar(nullptr, 64, 0, nullptr, 0.0, nullptr, nullptr, 0), H_MSG_OK);
  EXPECT_EQ(ht::GlobalVar64(), 0);
  EXPECT_EQ(HAccessGlVar(nullptr, 64, 0, nullptr, static_cast<double>(save), nullptr, nullptr, 0), H_MSG_OK);
  EXPECT_EQ(ht::GlobalVar64(), 1);
  ht::SetGlobalVar64(-3);
  EXPECT_EQ(HAccessGlVar(nullptr, 64, 1, &save, 0.0, nullptr, nullptr, 0), H_MSG_OK);
  EXPECT_EQ(save, -3);
  EXPECT_EQ(ht::GlVarCalls(), 4);
}

TEST_F(HostServices, Variable64RefusesBadAccess) {
  struct Case {
    const char* name;
    int32_t var, mode;
    bool withResult;
    double val;
    Herror expected;
  };
  const Case cases[] = {
      {"other variable", 63, 1, true, 0.0, host::kErrUnknownVariable},
      {"unknown mode", 64, 2, true, 0.0, host::kErrUnknownVariable},
      {"read without a result", 64, 1, false, 0.0, host::kErrBadArgument},
      {"value out of range", 64, 0, false, 1e12, host::kErrBadArgument},
      {"value not a number", 64, 0, false, std::nan(""), host::kErrBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t result = 55;
    EXPECT_EQ(HAccessGlVar(nullptr, c.var, c.mode, c.withResult ? &result : nullptr, c.val, nullptr, nullptr, 0),
              c.expected);
    EXPECT_EQ(result, 55);
    EXPECT_EQ(ht::GlobalVar64(), 1);
  }
}

TEST_F(HostServices, NthVariableAccessFails) {
  ht::FailNthGlVar(2, 999);
  int32_t save = 0;
  EXPECT_EQ(HAccessGlVar(nullptr, 64, 1, &save, 0.0, nullptr, nullptr, 0), H_MSG_OK);
  EXPECT_EQ(HAccessGlVar(nullptr, 64, 0, nullptr, 0.0, nullptr, nullptr, 0), 999u);
  EXPECT_EQ(ht::GlobalVar64(), 1);  // the failed set changed nothing
  EXPECT_EQ(HAccessGlVar(nullptr, 64, 0, nullptr, 0.0, nullptr, nullptr, 0), H_MSG_OK);
  EXPECT_EQ(ht::GlobalVar64(), 0);
}

// ---- CPU cache and defaults ---------------------------------------------------------------------

TEST_F(HostServices, CpuCacheFigureIsSettableForLevelOne) {
  EXPECT_EQ(HGVGet_CPUCache(1), 32);
  ht::SetCpuCacheKiB(8);
  EXPECT_EQ(HGVGet_CPUCache(1), 8);
  ht::SetCpuCacheKiB(9);
  EXPECT_EQ(HGVGet_CPUCache(1), 9);
  EXPECT_GT(HGVGet_CPUCache(2), 8);
  EXPECT_GT(HGVGet_CPUCache(3), HGVGet_CPUCache(2));
  EXPECT_EQ(HGVGet_CPUCache(0), 0);
  EXPECT_EQ(HGVGet_CPUCache(9), 0);
}

// A class record holding the interface's defaults.
FGClass MakeDefaultsClass() {
  FGClass c{};
  c.horizontal_resolution = 1;
  c.vertical_resolution = 1;
  c.image_width = 0;
  c.image_height = 0;
  c.start_row = 0;
  c.start_col = 0;
  c.field = 4;
  c.bits_per_channel = 8;
  std::strcpy(c.color_space, "Gray");
  c.gain = 1.0f;
  c.external_trigger = false;
  std::strcpy(c.camera_type, "auto");
  std::strcpy(c.device, "0");
  c.port = 0;
  c.line_in = 0;
  return c;
}

// The defaults list holds the fifteen open values in open order, in host memory the caller frees.
TEST_F(HostServices, DefaultsListHoldsTheFifteenOpenValues) {
  auto c = std::make_unique<FGClass>(MakeDefaultsClass());
  c->start_row = 3;
  c->port = 2;
  Hcpar* values = nullptr;
  int32_t num = 0;
  ASSERT_EQ(HFgGetDefaults(nullptr, c.get(), &values, &num), H_MSG_OK);
  ASSERT_EQ(num, 15);
  EXPECT_TRUE(ht::IsHostMemory(values));
  EXPECT_EQ(ht::AllocCalls(), 0);  // the host's own list is not an allocation of the interface
  const int64_t ints[] = {1, 1, 0, 0, 3, 0, 4, 8};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(values[i].type, LONG_PAR) << i;
    EXPECT_EQ(values[i].par.l, ints[i]) << i;
  }
  EXPECT_EQ(values[8].type, STRING_PAR);
  EXPECT_STREQ(values[8].par.s, "Gray");
  EXPECT_EQ(values[9].type, DOUBLE_PAR);
  EXPECT_EQ(values[9].par.f, 1.0);
  EXPECT_EQ(values[10].type, STRING_PAR);
  EXPECT_STREQ(values[10].par.s, "false");
  EXPECT_STREQ(values[11].par.s, "auto");
  EXPECT_STREQ(values[12].par.s, "0");
  EXPECT_EQ(values[13].type, LONG_PAR);
  EXPECT_EQ(values[13].par.l, 2);
  EXPECT_EQ(values[14].par.l, 0);
  // The texts are the host's copies, not the class record's.
  std::strcpy(c->color_space, "BGR24");
  EXPECT_STREQ(values[8].par.s, "Gray");
  EXPECT_EQ(HXFree(nullptr, values), H_MSG_OK);
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
}

// Texts that fill their member without a terminator are read within the member only.
TEST_F(HostServices, DefaultsListReadsUnterminatedTextsWithinTheirMember) {
  auto c = std::make_unique<FGClass>(MakeDefaultsClass());
  std::memset(c->device, 'd', FG_TEXT_LEN);
  c->external_trigger = true;
  c->gain = 0.5f;
  Hcpar* values = nullptr;
  int32_t num = 0;
  ASSERT_EQ(HFgGetDefaults(nullptr, c.get(), &values, &num), H_MSG_OK);
  EXPECT_EQ(std::string(values[12].par.s), std::string(FG_TEXT_LEN, 'd'));
  EXPECT_STREQ(values[10].par.s, "true");
  EXPECT_EQ(values[9].par.f, 0.5);
  EXPECT_EQ(HXFree(nullptr, values), H_MSG_OK);
}

TEST_F(HostServices, DefaultsListRefusesBadCallsAndInjectedFailure) {
  auto c = std::make_unique<FGClass>(MakeDefaultsClass());
  Hcpar* values = nullptr;
  int32_t num = -7;
  EXPECT_EQ(HFgGetDefaults(nullptr, nullptr, &values, &num), host::kErrBadArgument);
  EXPECT_EQ(HFgGetDefaults(nullptr, c.get(), nullptr, &num), host::kErrBadArgument);
  EXPECT_EQ(HFgGetDefaults(nullptr, c.get(), &values, nullptr), host::kErrBadArgument);
  ht::FailNthGetDefaults(1, 5);
  EXPECT_EQ(HFgGetDefaults(nullptr, c.get(), &values, &num), H_MSG_FAIL);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(num, -7);
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
}

}  // namespace
