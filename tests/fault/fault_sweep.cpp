// Fault-injection sweep engine: arming and counting the failures, the runs, the accounting checks.
#include "tests/fault/fault_sweep.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "cameras/simulator/simcam_control.h"
#include "module/sdk/sdk_loader.h"

namespace qmtest {
namespace {

// More fault points than any operation reaches: a sweep that gets here never stops on its own.
constexpr int64_t kMaxPoints = 512;

// Besides naming a kind in messages, these texts serve as the tally keys of Sweep, and the grab
// sweep looks up "variable 64", "image creation" and "host allocation" by exact text. Reword one
// and that lookup fails.
const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kHostAlloc:
      return "host allocation";
    case FaultKind::kHostFree:
      return "host free";
    case FaultKind::kNewImage:
      return "image creation";
    case FaultKind::kGlVar:
      return "variable 64";
    case FaultKind::kGetDefaults:
      return "defaults";
    case FaultKind::kSdkCall:
      return "SDK";
    case FaultKind::kSdkMissing:
      return "SDK entry";
  }
  return "?";
}

// Failures of HFgGetDefaults the host reported (the stand-in counts no calls of it; the module makes
// that call checked, so a failure it reaches is reported).
int64_t DefaultsReports() {
  int64_t n = 0;
  for (const auto& r : host::testing::ErrorReports()) {
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    if (r.text.rfind("HFgGetDefaults", 0) == 0) ++n;
  }
  return n;
}

// Each operation gets an entry even when its count is 0; RunOnce relies on that when it looks up
// the earlier count with at().
std::map<std::string, int64_t> SdkCounts() {
  std::map<std::string, int64_t> counts;
  for (const std::string& op : SdkOperations()) counts[op] = QmSimCallCount(op.c_str());
  return counts;
}

// Takes an SDK entry out of the table (missing) or puts it back.
struct EntrySwitch {
  const char* name;
  void (*set)(bool missing);
};
// One row per operation of QM_SDK_CALLED. Each expansion is a lambda of its own, so each has its
// own static saved pointer. Removal and restoration must alternate: a second removal in a row
// would save null over the real pointer. Restoring with nothing saved changes nothing.
const EntrySwitch kEntrySwitches[] = {
#define QM_FAULT_ENTRY_SWITCH(ret, name, args)    \
  {#name, [](bool missing) {                      \
     static decltype(g_Sdk.name) saved = nullptr; \
     if (missing) {                               \
       saved = g_Sdk.name;                        \
       g_Sdk.name = nullptr;                      \
     } else if (saved != nullptr) {               \
       g_Sdk.name = saved;                        \
       saved = nullptr;                           \
     }                                            \
   }},
    QM_SDK_CALLED(QM_FAULT_ENTRY_SWITCH)
#undef QM_FAULT_ENTRY_SWITCH
};

// An unknown name records a non-fatal failure and leaves the table as it was.
void SetEntryMissing(const std::string& op, bool missing) {
  for (const EntrySwitch& e : kEntrySwitches) {
    if (op == e.name) {
      e.set(missing);
      return;
    }
  }
  ADD_FAILURE() << "no SDK operation " << op;
}

}  // namespace

Herror InjectedCode(FaultKind kind) {
  switch (kind) {
    case FaultKind::kHostAlloc:
      return kAllocFailure;
    case FaultKind::kHostFree:
      return kFreeFailure;
    case FaultKind::kNewImage:
      return kNewImageFailure;
    case FaultKind::kGlVar:
      return kGlVarFailure;
    case FaultKind::kGetDefaults:
      return kGetDefaultsFailure;
    // SDK faults carry no host code: Arm passes kSdkFailure to the simulator itself, and a missing
    // entry yields no status at all.
    case FaultKind::kSdkCall:
    case FaultKind::kSdkMissing:
      return 0;
  }
  return 0;
}

// A null fault answers false, so a check can ask this directly about a run that reached no
// failure.
bool IsSdkFault(const Fault* f, const char* op) {
  return f != nullptr && (f->kind == FaultKind::kSdkCall || f->kind == FaultKind::kSdkMissing) && f->op == op;
}
bool IsHostFault(const Fault* f, FaultKind kind) { return f != nullptr && f->kind == kind; }

// For example "failing call 2 of image creation", or "without the SDK entry CameraSoftTrigger",
// where nth has no meaning and is left out.
std::string Describe(const Fault& f) {
  if (f.kind == FaultKind::kSdkMissing) return "without the SDK entry " + f.op;
  std::ostringstream s;
  s << "failing call " << f.nth << " of " << (f.kind == FaultKind::kSdkCall ? f.op : KindName(f.kind));
  return s.str();
}

const std::vector<std::string>& SdkOperations() {
  // Made from the same macro list as the entry switches, so every name here is also found by
  // SetEntryMissing.
  static const std::vector<std::string> ops = {
#define QM_FAULT_OP_NAME(ret, name, args) #name,
      QM_SDK_CALLED(QM_FAULT_OP_NAME)
#undef QM_FAULT_OP_NAME
  };
  return ops;
}

bool IsReleaseOperation(const std::string& op) {
  return op == "CameraUnInit" || op == "CameraAlignFree" || op == "CameraReleaseImageBuffer";
}

int64_t SweepTally::Total() const {
  int64_t n = 0;
  for (const auto& p : points) n += p.second;
  return n;
}

// Kinds come in the map's key order and those with 0 points are listed too, as in "host allocation
// 0, image creation 3".
std::string SweepTally::Summary() const {
  std::ostringstream s;
  bool first = true;
  for (const auto& p : points) {
    s << (first ? "" : ", ") << p.first << " " << p.second;
    first = false;
  }
  return s.str();
}

// ---- fixture ----------------------------------------------------------------------------------------

void FaultSweep::SetUp() {
  const char* why = qmtest::StartModule(&fgclass_);
  ASSERT_EQ(why, nullptr) << why;
  HTraceMemory = false;
  boxes_.emplace();
}

// Instances a test left open, for instance after a fatal failure in prepare, are closed here. That
// comes before the reset because the simulator takes no new configuration while a camera is open.
void FaultSweep::TearDown() {
  for (auto& inst : instances_) {
    if (inst->open) {
      EXPECT_EQ(Close(inst.get()), H_MSG_OK);
    }
  }
  instances_.clear();
  // An nth of 0 withdraws an injection, as in Disarm.
  QmSimFailCall("*", 0, 0);
  for (const std::string& op : SdkOperations()) QmSimFailCall(op.c_str(), 0, 0);
  boxes_.reset();
  HTraceMemory = false;
  QmSimReset();
}

// A failed ASSERT returns only from this method, so a caller that depends on the new cameras has
// to look at HasFatalFailure itself.
void FaultSweep::Configure(const std::string& text) {
  char error[256] = {0};
  ASSERT_EQ(QmSimConfigure(text.c_str(), error, sizeof(error)), 0) << error;
}

// Take it while no instance is open: the later comparisons are for equality, so holding less than
// the baseline fails as well as holding more.
void FaultSweep::TakeBaseline() { base_ = qmtest::HeldCounts::Now(); }

void FaultSweep::ExpectBaseline(const std::string& when) {
  const qmtest::HeldCounts now = qmtest::HeldCounts::Now();
  EXPECT_EQ(now.allocations, base_.allocations) << "host allocation held after " << when;
  EXPECT_EQ(now.images, base_.images) << "host image held after " << when;
  EXPECT_EQ(now.alignedBlocks, base_.alignedBlocks) << "aligned block held after " << when;
  EXPECT_EQ(now.cameras, base_.cameras) << "camera still initialised after " << when;
  EXPECT_EQ(now.openCount, base_.openCount) << "open count changed after " << when;
}

HostInstance* FaultSweep::NewInstance(const OpenSetup& setup) {
  auto inst = std::make_unique<HostInstance>();
  qmtest::FillInstance(inst.get(), fgclass_, setup.device, setup.colorSpace.c_str(), setup.bits);
  // The vector owns the instances through pointers, so the address returned stays valid as later
  // runs add more; they are released only in TearDown.
  instances_.push_back(std::move(inst));
  return instances_.back().get();
}

Herror FaultSweep::Open(HostInstance* inst) { return qmtest::OpenInstance(inst); }

Herror FaultSweep::Close(HostInstance* inst) { return qmtest::CloseInstance(inst); }

// A refused open is only a non-fatal failure here and gives null, so the caller must test the
// pointer before using it.
HostInstance* FaultSweep::OpenOrFail(const OpenSetup& setup) {
  HostInstance* inst = NewInstance(setup);
  const Herror err = Open(inst);
  EXPECT_EQ(err, H_MSG_OK) << "open of " << setup.device << " " << setup.colorSpace << "/" << setup.bits;
  return err == H_MSG_OK ? inst : nullptr;
}

void FaultSweep::ExpectSlotReopens(const OpenSetup& setup, int slot, const std::string& when) {
  HostInstance* again = NewInstance(setup);
  const Herror err = Open(again);
  EXPECT_EQ(err, H_MSG_OK) << "the slot does not open again after " << when;
  // Nothing was opened, so there is no slot to compare and nothing to close.
  if (err != H_MSG_OK) return;
  EXPECT_EQ(SlotNumber(again), slot) << "another slot offered after " << when;
  EXPECT_EQ(Close(again), H_MSG_OK) << "close of the reopened slot after " << when;
  ExpectBaseline("reopening and closing the slot after " + when);
}

// The counts are running totals, so only the difference between two readings says something about
// a run.
int64_t FaultSweep::CallsOf(const Fault& f) const {
  switch (f.kind) {
    case FaultKind::kHostAlloc:
      return host::testing::AllocCalls();
    case FaultKind::kHostFree:
      return host::testing::FreeCalls();
    case FaultKind::kNewImage:
      return host::testing::NewImageCalls();
    case FaultKind::kGlVar:
      return host::testing::GlVarCalls();
    case FaultKind::kGetDefaults:
      return DefaultsReports();
    case FaultKind::kSdkCall:
      return QmSimCallCount(f.op.c_str());
    case FaultKind::kSdkMissing:
      return 0;  // a missing entry is never called
  }
  return 0;
}

void FaultSweep::Arm(const Fault& f) {
  const Herror code = InjectedCode(f.kind);
  switch (f.kind) {
    case FaultKind::kHostAlloc:
      host::testing::FailNthAlloc(f.nth, code);
      break;
    case FaultKind::kHostFree:
      host::testing::FailNthFree(f.nth, code);
      break;
    case FaultKind::kNewImage:
      host::testing::FailNthNewImage(f.nth, code);
      break;
    case FaultKind::kGlVar:
      host::testing::FailNthGlVar(f.nth, code);
      break;
    case FaultKind::kGetDefaults:
      host::testing::FailNthGetDefaults(f.nth, code);
      break;
    case FaultKind::kSdkCall:
      QmSimFailCall(f.op.c_str(), static_cast<int>(f.nth), kSdkFailure);
      break;
    case FaultKind::kSdkMissing:
      // For a missing entry nth is just a switch: 1 takes the entry out, 0 puts it back.
      SetEntryMissing(f.op, f.nth != 0);
      break;
  }
}

void FaultSweep::Disarm(const Fault& f) {
  Fault off = f;
  off.nth = 0;
  Arm(off);
}

// The order is fixed: prepare, arm, run, disarm, check, finish, then the accounting and the
// reopening. The return value drives the loop in Sweep, which stops at the first run that gives
// false.
bool FaultSweep::RunOnce(const std::string& name, const OpenSetup& reopen, const SweepOperation& op, const Fault* f,
                         std::set<std::string>* called) {
  const std::string when = name + (f != nullptr ? " " + Describe(*f) : std::string(" without failures"));
  SCOPED_TRACE(when);
  // The operation works on the lowest free slot (its prepare opens or requests it).
  int slot = -1;
  // Looked up before prepare, which occupies the slot. With no free slot it stays -1 and the
  // reopening is skipped.
  for (int i = 0; i < kSlotCount; ++i) {
    if (g_SlotTable[i].board == nullptr) {
      slot = i;
      break;
    }
  }
  if (resetCameras_) resetCameras_();
  op.prepare();
  // Without a prepared state neither run nor finish can be called; TearDown closes what prepare
  // did open.
  if (HasFatalFailure()) return false;
  bool reached = false;
  Herror result = H_MSG_OK;
  if (f != nullptr) {
    // The run's calls from this point are counted, so the injection's "nth" and the counter agree.
    const int64_t before = CallsOf(*f);
    armed_ = f;
    armedBefore_ = before;
    Arm(*f);
    result = op.run();
    // Disarmed before check and finish, so a failure the run did not reach cannot strike the
    // closing calls instead.
    Disarm(*f);
    armed_ = nullptr;
    if (f->kind == FaultKind::kGetDefaults) {
      // This counter holds reported failures, not calls, so a single new report means the failure
      // struck, whatever nth is.
      reached = CallsOf(*f) > before;
    } else if (f->kind == FaultKind::kSdkMissing) {
      reached = true;  // swept only for operations the run calls
    } else {
      // With 10 calls before and nth 3, a total of 13 means the third call was made and failed; 12
      // means the run ended without reaching it.
      reached = CallsOf(*f) - before >= f->nth;
    }
  } else {
    const std::map<std::string, int64_t> before = SdkCounts();
    result = op.run();
    if (called != nullptr) {
      for (const auto& c : SdkCounts()) {
        if (c.second > before.at(c.first)) called->insert(c.first);
      }
    }
  }
  if (std::getenv("QM_FAULT_VERBOSE") != nullptr) {
    std::printf("[fault-sweep]   %s%s: %u\n", when.c_str(), f != nullptr && !reached ? " (not reached)" : "",
                static_cast<unsigned>(result));
  }
  // An unreached failure is passed as null, so that run is judged like one without failures.
  op.check(result, reached ? f : nullptr);
  op.finish(result);
  // Only after finish, since until then the run's open instance and images still count as held.
  ExpectBaseline(when);
  if (!HasFatalFailure() && slot >= 0) ExpectSlotReopens(reopen, slot, when);
  return reached;
}

SweepTally FaultSweep::Sweep(const std::string& name, const OpenSetup& reopen, const std::vector<FaultKind>& hostKinds,
                             const SweepOperation& op) {
  SweepTally tally;
  // A first run without failures: checked like the others, and it tells which SDK operations the
  // operation calls.
  std::set<std::string> called;
  RunOnce(name, reopen, op, nullptr, &called);
  if (HasFatalFailure()) return tally;

  std::vector<Fault> kinds;
  kinds.reserve(hostKinds.size());
  for (FaultKind k : hostKinds) kinds.push_back(Fault{k, "", 0});
  for (const std::string& o : SdkOperations()) {
    if (called.count(o) != 0 && !IsReleaseOperation(o) && op.testCalls.count(o) == 0) {
      kinds.push_back(Fault{FaultKind::kSdkCall, o, 0});
    }
  }
  // The library lacking an operation: the same as each of its calls failing (a pointer result is
  // null), once per operation.
  for (const std::string& o : SdkOperations()) {
    if (called.count(o) != 0 && !IsReleaseOperation(o) && op.testCalls.count(o) == 0) {
      kinds.push_back(Fault{FaultKind::kSdkMissing, o, 0});
    }
  }
  // Taken by value, because the loop below uses nth as its counter.
  for (Fault f : kinds) {
    // The suffix keeps the two SDK faults of one operation apart: "CameraSoftTrigger" and
    // "CameraSoftTrigger missing" are separate entries.
    const std::string key = f.kind == FaultKind::kSdkCall      ? f.op
                            : f.kind == FaultKind::kSdkMissing ? f.op + " missing"
                                                               : KindName(f.kind);
    int64_t reached = 0;
    const int64_t lastPoint = f.kind == FaultKind::kSdkMissing ? 1 : kMaxPoints;
    // If an operation creates three images, the runs with nth 1, 2 and 3 reach the failure and the
    // one with nth 4 does not: four runs, tally 3. That last run is checked in full but not
    // counted.
    for (f.nth = 1; f.nth <= lastPoint; ++f.nth) {
      if (!RunOnce(name, reopen, op, &f, nullptr)) break;
      ++reached;
      if (HasFatalFailure()) break;
    }
    if (f.kind == FaultKind::kSdkMissing) {
      tally.points[key] = reached;
      if (HasFatalFailure()) break;
      continue;
    }
    // Reaching kMaxPoints means the loop ended at its limit and no run got through without meeting
    // the failure.
    EXPECT_LT(reached, kMaxPoints) << name << ": " << key << " is reached at every point swept";
    tally.points[key] = reached;
    // A fatal failure ends the whole sweep, so the tally then lacks the remaining kinds.
    if (HasFatalFailure()) break;
  }
  return tally;
}

void FaultSweep::Report(const std::string& name, const SweepTally& tally) {
  std::printf("[fault-sweep] %s: %lld fault points (%s)\n", name.c_str(), static_cast<long long>(tally.Total()),
              tally.Summary().c_str());
  // Flushed at once so the line is not lost in the buffer if a later test crashes.
  std::fflush(stdout);
  RecordProperty("fault_points", std::to_string(tally.Total()));
  RecordProperty("fault_points_by_kind", tally.Summary());
}

}  // namespace qmtest
