// Fault-injection sweep: runs one module operation again and again, failing the 1st, 2nd, 3rd ... call
// of one host service or SDK operation, until a run completes without reaching the failure; every run
// checks the result, that nothing is left held, and that the slot opens and closes again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_testing.h"
#include "module/interface/hAcqQuelmar.h"
#include "tests/support/host_driver.h"
#include "tests/support/test_data.h"
#include "tests/support/test_support.h"

namespace qmtest {

// What is made to fail.
enum class FaultKind {
  kHostAlloc,    // HXAlloc / HXAllocMemCheck
  kHostFree,     // HXFree / HXFreeMemCheck
  kNewImage,     // HNewImage
  kGlVar,        // HAccessGlVar
  kGetDefaults,  // HFgGetDefaults
  kSdkCall,      // one SDK operation (CameraAlignMalloc then yields null)
  kSdkMissing,   // the SDK library lacks the operation: its entry in the table is null for the run
};

struct Fault {
  FaultKind kind = FaultKind::kHostAlloc;
  std::string op;  // the SDK operation of kSdkCall
  int64_t nth = 0;
};

// Codes the injected failures carry: distinct from each other and from the module's own codes, so a
// result shows which failure it passes on.
constexpr Herror kAllocFailure = 6101;
constexpr Herror kFreeFailure = 6102;
constexpr Herror kNewImageFailure = 6103;
constexpr Herror kGlVarFailure = 6104;
constexpr Herror kGetDefaultsFailure = 6105;
constexpr int kSdkFailure = CAMERA_STATUS_FAILED;

// The code a host failure of this kind carries (0 for SDK faults).
Herror InjectedCode(FaultKind kind);
// True for a failed call and for a missing entry of the SDK operation.
bool IsSdkFault(const Fault* f, const char* op);
bool IsHostFault(const Fault* f, FaultKind kind);
std::string Describe(const Fault& f);

// Every SDK operation the module can call, by name.
const std::vector<std::string>& SdkOperations();
// SDK operations that give something back to the SDK. A failure injected there keeps the resource
// inside the simulated SDK although the module has handed it over (the module never examines these
// results, and has nothing else to do with the resource), so they are not swept.
bool IsReleaseOperation(const std::string& op);

// Open parameters of a sweep.
struct OpenSetup {
  std::string device = "default";
  std::string colorSpace = "Gray";
  int32_t bits = 8;
};

// One swept operation. prepare brings the module to the state just before the operation, run makes
// it, check judges the result (fault is null when the run reached no failure), finish gives back what
// the run left (closes what is open, frees what the host owns). Each may record failures.
struct SweepOperation {
  std::function<void()> prepare;
  std::function<Herror()> run;
  std::function<void(Herror result, const Fault* fault)> check;
  std::function<void(Herror result)> finish;
  // SDK operations the test itself calls inside run (to wait for the SDK's thread): not swept.
  std::set<std::string> testCalls;
};

// Fault points swept per fault kind / SDK operation (only points that a run reached).
struct SweepTally {
  std::map<std::string, int64_t> points;
  int64_t Total() const;
  std::string Summary() const;
};

class FaultSweep : public ::testing::Test {
 public:
  int64_t CallsOf(const Fault& f) const;

 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the simulated cameras (none may be open).
  void Configure(const std::string& text);
  // Accounting of everything that can be held: set after SetUp, checked after every run.
  void TakeBaseline();
  void ExpectBaseline(const std::string& when);

  HostInstance* NewInstance(const OpenSetup& setup);
  // The host's open: open request, class element, open; a refused open clears the element.
  Herror Open(HostInstance* inst);
  Herror Close(HostInstance* inst);
  HostInstance* OpenOrFail(const OpenSetup& setup);
  static SlotRecord* Slot(HostInstance* inst) { return SlotOf(&inst->rec); }
  static int SlotNumber(HostInstance* inst) { return static_cast<int>(Slot(inst) - g_SlotTable); }

  // An open of the sweep's parameters gives the slot again and closes; nothing is held afterwards.
  void ExpectSlotReopens(const OpenSetup& setup, int slot, const std::string& when);

  // Sweeps every listed host fault kind and every SDK operation the operation calls (found by a first
  // run without failures, which is checked as well), release operations left out. Returns the tally.
  SweepTally Sweep(const std::string& name, const OpenSetup& reopen, const std::vector<FaultKind>& hostKinds,
                   const SweepOperation& op);
  // Prints the tally of an operation and records it with the test.
  void Report(const std::string& name, const SweepTally& tally);

  // Called at the start of every prepare by the sweep: hook to put the simulated cameras in a fixed
  // state (trigger mode and the like persist in them between opens).
  std::function<void()> resetCameras_;

  // While a run is made with a failure armed: that failure, and its call counter when it was armed.
  const Fault* armed_ = nullptr;
  int64_t armedBefore_ = 0;

  FGClass* fgclass_ = nullptr;  // the class record the host registered
  std::vector<std::unique_ptr<HostInstance>> instances_;
  std::optional<qmtest::MessageBoxCapture> boxes_;  // message boxes of the test, from SetUp to TearDown

 private:
  void Arm(const Fault& f);
  void Disarm(const Fault& f);
  // One run with fault f armed; returns whether the run reached it.
  // Without a fault, the SDK operations the run called go into called.
  bool RunOnce(const std::string& name, const OpenSetup& reopen, const SweepOperation& op, const Fault* f,
               std::set<std::string>* called);

  qmtest::HeldCounts base_;
};

}  // namespace qmtest
