// Fault sweeps of the information queries that allocate a value list or ask the host for the
// defaults, the camera list (query 12) among them, with both host allocators.
#include <cstring>
#include <string>

#include "cameras/simulator/simcam_control.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/parameters/parameters.h"
#include "tests/fault/fault_sweep.h"

namespace qmtest {
namespace {

struct InfoCase {
  int32_t query;
  const char* text;  // the answer text (null: query 12, whose text depends on the enumeration)
  int32_t count;     // values answered (-1: the host decides, query 3)
};

const InfoCase kInfoCases[] = {
    {3, "Default values (as used for open_framegrabber).", -1},
    {4, "Additional parameters for this image acquisition interface.", 60},
    {5, "Info about installed cameras.", 1},
    {6, "Current interface revision.", 1},
    {9, "Value list for BitsPerChannel parameter.", 3},
    {10, "Value list for ColorSpace parameter.", 2},
    {11, "Value list for ExternalTrigger parameter.", 2},
    {12, nullptr, 2},
    {13, "Additional read-only parameters for this interface.", 4},
    {14, "Additional write-only parameters for this interface.", 5},
};

class InfoSweep : public FaultSweep, public ::testing::WithParamInterface<InfoCase> {
 protected:
  void SetUp() override {
    FaultSweep::SetUp();
    if (HasFatalFailure()) return;
    Configure(CameraConfig("line3_and_colour_desk5.conf"));
    TakeBaseline();
  }
};

// A failed allocation or defaults request returns the checked call's result with the answer text set
// and the caller's list and count untouched; a failed enumeration answers "no camera" with success.
// Every answer that succeeds carries its complete list.
TEST_P(InfoSweep, EveryFailureKeepsTheCallersList) {
  const InfoCase& c = GetParam();
  Hcpar untouched[1] = {};  // stands for whatever the caller's list pointer held before
  int64_t total = 0;
  for (bool traced : {false, true}) {
    HTraceMemory = traced;
    const std::string name = "info query " + std::to_string(c.query) + (traced ? " (checked allocator)" : "");
    char* info = nullptr;
    Hcpar* values = nullptr;
    int32_t count = 0;
    SweepOperation op;
    op.prepare = [&] {
      info = nullptr;
      values = untouched;
      count = -7;
    };
    op.run = [&] { return FGInfo(nullptr, c.query, &info, &values, &count); };
    op.check = [&](Herror result, const Fault* f) {
      ASSERT_NE(info, nullptr) << "the answer text is set first, whatever fails after";
      const std::string expectedText =
          c.text != nullptr ? c.text
                            : (IsSdkFault(f, "CameraEnumerateDevice") ? Message(MsgNoDevice) : "Cameras available:2");
      EXPECT_EQ(std::string(info), expectedText);
      if (IsHostFault(f, FaultKind::kHostAlloc) || IsHostFault(f, FaultKind::kGetDefaults)) {
        EXPECT_EQ(result, InjectedCode(f->kind)) << "the checked call's result";
        EXPECT_EQ(values, untouched) << "no list is handed out";
        EXPECT_EQ(count, -7) << "the count is left alone";
        return;
      }
      if (IsSdkFault(f, "CameraEnumerateDevice")) {
        EXPECT_EQ(result, H_MSG_OK) << "a failed enumeration is no error";
        EXPECT_EQ(values, nullptr);
        EXPECT_EQ(count, 0);
        return;
      }
      ASSERT_EQ(f, nullptr) << "unexpected fault reached: " << Describe(*f);
      EXPECT_EQ(result, H_MSG_OK);
      ASSERT_NE(values, nullptr);
      ASSERT_NE(values, untouched);
      EXPECT_TRUE(host::testing::IsHostMemory(values)) << "the list comes from the host's allocator";
      if (c.count >= 0) {
        EXPECT_EQ(count, c.count);
      } else {
        EXPECT_EQ(count, 15) << "the host's defaults list";
      }
      if (c.query == 12 && count == 2) {
        ASSERT_EQ(values[0].type, STRING_PAR);
        ASSERT_EQ(values[1].type, STRING_PAR);
        EXPECT_STREQ(values[0].par.s, "Line3@ETH12");
        EXPECT_STREQ(values[1].par.s, "Desk5");
      }
    };
    op.finish = [&](Herror) {
      // The host owns a list it was given.
      if (values != nullptr && values != untouched) {
        EXPECT_EQ(HXFree(nullptr, values), H_MSG_OK);
      }
      values = nullptr;
    };
    const SweepTally tally = Sweep(name, OpenSetup{}, {FaultKind::kHostAlloc, FaultKind::kGetDefaults}, op);
    // One list per answer: made by the module, or by the host for the defaults.
    EXPECT_EQ(tally.points.at("host allocation"), c.query == 3 ? 0 : 1);
    EXPECT_EQ(tally.points.at("defaults"), c.query == 3 ? 1 : 0);
    if (c.query == 12) {
      EXPECT_EQ(tally.points.at("CameraEnumerateDevice"), 1);
    }
    Report(name, tally);
    total += tally.Total();
    if (HasFatalFailure()) return;
  }
  RecordProperty("fault_points_both_allocators", std::to_string(total));
}

INSTANTIATE_TEST_SUITE_P(Queries, InfoSweep, ::testing::ValuesIn(kInfoCases),
                         [](const ::testing::TestParamInfo<InfoCase>& info) {
                           return "Query" + std::to_string(info.param.query);
                         });

}  // namespace
}  // namespace qmtest
