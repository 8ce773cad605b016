// The interface's published parameter answers: every range row, value list and description byte for
// byte, the queries without a row, the suffix rules, the name tables and the dispatch's name sets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "module/interface/hAcqQuelmar.h"
#include "module/parameters/parameters.h"
#include "tests/support/host_values.h"
#include "tests/support/test_data.h"

namespace {

using qmtest::Int;
using qmtest::Real;
using qmtest::Text;

// One expected answer element.
struct Expect {
  int32_t type;
  int64_t l;
  double d;
  std::string s;
};
Expect I(int64_t v) { return {LONG_PAR, v, 0.0, {}}; }
Expect R(double v) { return {DOUBLE_PAR, 0, v, {}}; }
Expect T(std::string v) { return {STRING_PAR, 0, 0.0, std::move(v)}; }

struct Golden {
  std::string query;
  std::vector<Expect> answer;
};

std::vector<Expect> Range(int64_t lo, int64_t hi, int64_t step, int64_t def) { return {I(lo), I(hi), I(step), I(def)}; }

// A text element of the answers file: \xNN stands for a byte outside printable ASCII and for the backslash.
bool Unescape(const std::string& field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      *out += field[i];
      continue;
    }
    if (i + 3 >= field.size() || field[i + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(field[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(field[i + 3])))
      return false;
    *out += static_cast<char>(std::stoi(field.substr(i + 2, 2), nullptr, 16));
    i += 3;
  }
  return true;
}

bool ParseElement(const std::string& field, Expect* e) {
  if (field.size() < 2 || field[1] != ':') return false;
  const std::string value = field.substr(2);
  char* end = nullptr;
  switch (field[0]) {
    case 'i':
      *e = I(std::strtoll(value.c_str(), &end, 10));
      return !value.empty() && *end == '\0';
    case 'r':
      *e = R(std::strtod(value.c_str(), &end));
      return !value.empty() && *end == '\0';
    case 's':
      *e = T({});
      return Unescape(value, &e->s);
    default:
      return false;
  }
}

// The published answers, read from tests/data/parameters/published_answers.txt (written from the
// published tables, independently of the module's). A broken file stops the program.
const std::vector<Golden>& GoldenAnswers() {
  static const std::vector<Golden> rows = [] {
    std::vector<Golden> v;
    std::istringstream in(qmtest::DataText("parameters/published_answers.txt"));
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      Golden g;
      std::string field;
      std::getline(fields, g.query, '\t');
      while (std::getline(fields, field, '\t')) {
        Expect e;
        if (!ParseElement(field, &e)) {
          std::fprintf(stderr, "published_answers.txt line %d: bad element '%s'\n", lineNo, field.c_str());
          std::abort();
        }
        g.answer.push_back(e);
      }
      if (g.query.empty() || g.answer.empty()) {
        std::fprintf(stderr, "published_answers.txt line %d: a query and its answer expected\n", lineNo);
        std::abort();
      }
      v.push_back(std::move(g));
    }
    return v;
  }();
  return rows;
}

// Every parameter name the interface knows: the 60 published ones and the five set-only ones.
const std::vector<std::string>& AllNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v = {"camera_play",
                                  "software_trig",
                                  "clear_buffer",
                                  "camera_pause",
                                  "grab_timeout",
                                  "show_camera_settings",
                                  "shutter",
                                  "contrast",
                                  "gamma",
                                  "exposure_mode",
                                  "auto_exposure_target",
                                  "frame_speed",
                                  "anti_flick",
                                  "horizontal_mirror_enable",
                                  "vertical_mirror_enable",
                                  "sharpness",
                                  "noise_reduction_2d",
                                  "noise_reduction_3d",
                                  "rotate",
                                  "monochrome_enable",
                                  "inverse_enable",
                                  "resolution",
                                  "resolution_mod",
                                  "offsetX",
                                  "offsetY",
                                  "width",
                                  "height",
                                  "trigger_mode",
                                  "trigger_level_jitter_time",
                                  "trigger_delay_time",
                                  "trigger_shutter_mode",
                                  "trigger_signal_type",
                                  "trigger_count",
                                  "trigger_interval_time",
                                  "strobe_mode",
                                  "strobe_polarity",
                                  "strobe_delay_time",
                                  "strobe_pulse_width",
                                  "color_temperature",
                                  "red_gain",
                                  "green_gain",
                                  "blue_gain",
                                  "saturation",
                                  "gain",
                                  "color_space",
                                  "In0Mod",
                                  "Out0Mod",
                                  "Out1Mod",
                                  "GPI0",
                                  "GPI1",
                                  "GPO0",
                                  "GPO1",
                                  "GPO2",
                                  "GPO3",
                                  "PWMOut0Cycle",
                                  "PWMOut0Duty",
                                  "PWMOut1Cycle",
                                  "PWMOut1Duty",
                                  "serial_number",
                                  "available_callback_types"};
    for (const char* s : {"bits_per_channel", "start_column", "start_row", "image_width", "image_height"})
      v.push_back(s);
    return v;
  }();
  return names;
}
const std::set<std::string> kReadOnly = {"GPI0", "GPI1", "serial_number", "available_callback_types"};
const std::set<std::string> kWriteOnly = {"camera_play", "camera_pause", "show_camera_settings", "software_trig",
                                          "clear_buffer"};
const std::set<std::string> kSetOnly = {"bits_per_channel", "start_column", "start_row", "image_width", "image_height"};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An instance without a camera, its slot as an open leaves it.
class NoCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearSlot(&slot_);
    slot_.grabTimeout = 1000;
    std::strcpy(slot_.ioModeNames[0], "TriggerInput");
    std::strcpy(slot_.ioModeNames[1], "StrobeOutput");
    std::strcpy(slot_.ioModeNames[2], "GPOutput");
    slot_.pwmCycle[0] = slot_.pwmCycle[1] = 1000;
    slot_.pwmDuty[0] = slot_.pwmDuty[1] = 50;
    std::memset(&inst_, 0, sizeof(inst_));
    inst_.num_channels = 1;
    inst_.bits_per_channel = 8;
    inst_.horizontal_resolution = 1280;
    inst_.vertical_resolution = 960;
    inst_.image_width = 1280;
    inst_.image_height = 960;
    std::strcpy(inst_.color_space, "Gray");
    inst_.gen_pointer = &slot_;
  }

  Herror Get(const std::string& name, int32_t* count = nullptr) {
    int32_t n = -7;
    std::memset(out_, 0xCD, sizeof(out_));
    const Herror r = FGGetParam(nullptr, &inst_, name.c_str(), out_, &n);
    if (count != nullptr) *count = n;
    return r;
  }
  Herror Set(const std::string& name, Hcpar v) { return FGSetParam(nullptr, &inst_, name.c_str(), &v); }

  // The answer matches one expected element exactly (texts byte for byte, reals bit for bit).
  static ::testing::AssertionResult Matches(const Hcpar& got, const Expect& want) {
    if (got.type != want.type) return ::testing::AssertionFailure() << "type " << got.type << " != " << want.type;
    if (want.type == LONG_PAR && got.par.l != want.l)
      return ::testing::AssertionFailure() << "integer " << got.par.l << " != " << want.l;
    if (want.type == DOUBLE_PAR && std::memcmp(&got.par.f, &want.d, sizeof(double)) != 0)
      return ::testing::AssertionFailure() << "real " << got.par.f << " != " << want.d;
    if (want.type == STRING_PAR && (got.par.s == nullptr || want.s != got.par.s))
      return ::testing::AssertionFailure()
             << "text \"" << (got.par.s ? got.par.s : "(null)") << "\" != \"" << want.s << "\"";
    return ::testing::AssertionSuccess();
  }

  void ExpectAnswer(const std::string& query, const std::vector<Expect>& want) {
    int32_t count = 0;
    ASSERT_EQ(Get(query, &count), H_MSG_OK) << query;
    ASSERT_EQ(count, static_cast<int32_t>(want.size())) << query;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(Matches(out_[i], want[i])) << query << " element " << i;
  }

  SlotRecord slot_;
  FGInstance inst_;
  Hcpar out_[kMaxAnswerValues];
};

// ---- The published answers ---------------------------------------------------------------------

// Catches any changed byte, type, order or count in a published row.
TEST_F(NoCamera, EveryPublishedRowAnswersItsExactBytes) {
  for (const Golden& g : GoldenAnswers()) ExpectAnswer(g.query, g.answer);
}

// Catches a row the interface should not have: every other suffix query of every name gives 5321.
TEST_F(NoCamera, EveryQueryWithoutARowIs5321) {
  std::set<std::string> published;
  for (const Golden& g : GoldenAnswers()) published.insert(Upper(g.query));
  int answered = 0;
  for (const std::string& name : AllNames()) {
    for (const char* suffix : {"_range", "_values", "_description"}) {
      const std::string q = name + suffix;
      if (published.count(Upper(q)) != 0) {
        ++answered;
        continue;
      }
      EXPECT_EQ(Get(q), H_ERR_FGPARAM) << q;
    }
  }
  EXPECT_EQ(answered, 28 + 22 + 46);
  for (const char* q : {"trigger_count_range", "PWMOut0Cycle_range", "In0Mod_description", "serial_number_values",
                        "GPI0_range", "image_width_range", "start_row_description", "unknown_range"}) {
    EXPECT_EQ(Get(q), H_ERR_FGPARAM) << q;
  }
}

// The rows the catalogue's entries carry are exactly the published ones (the reference document reads
// them).
TEST_F(NoCamera, ModuleRowTablesHoldThePublishedRowsOnly) {
  std::set<std::string> published;
  for (const Golden& g : GoldenAnswers()) published.insert(Upper(g.query));
  std::set<std::string> tables;
  for (const ParamEntry& e : g_ParamCatalogue) {
    if (e.range.type != 0) tables.insert(Upper(std::string(e.name) + "_range"));
    if (e.values.count != 0) tables.insert(Upper(std::string(e.name) + "_values"));
    if (e.description != nullptr) tables.insert(Upper(std::string(e.name) + "_description"));
  }
  EXPECT_EQ(tables, published);
}

// Parameter part case-blind, suffix case-sensitive, and the stored "Anti_flick_range" key.
TEST_F(NoCamera, ParameterPartIsCaseBlindSuffixIsNot) {
  for (const Golden& g : GoldenAnswers()) {
    std::string q = g.query;
    const size_t cut = q.rfind('_');
    const std::string upperName = Upper(q.substr(0, cut)) + q.substr(cut);
    ExpectAnswer(upperName, g.answer);
    std::string wrongSuffix = q;
    wrongSuffix[cut + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(wrongSuffix[cut + 1])));
    EXPECT_EQ(Get(wrongSuffix), H_ERR_FGPARAM) << wrongSuffix;
    EXPECT_EQ(Get(Upper(q)), H_ERR_FGPARAM) << Upper(q);
  }
  ExpectAnswer("Anti_flick_range", Range(0, 2, 1, 0));
  ExpectAnswer("ANTI_FLICK_range", Range(0, 2, 1, 0));
  EXPECT_EQ(Get("shutter_Range"), H_ERR_FGPARAM);
}

// A suffix alone, or a name that ends with a suffix but has no row, is not tried as anything else.
TEST_F(NoCamera, BareSuffixesAndUnknownNamesAre5321) {
  for (const char* q : {"_range", "_values", "_description", "", "shutter_", "shutterrange", "range", "xyz",
                        "shutter_range_values", "camera_play_range"}) {
    EXPECT_EQ(Get(q), H_ERR_FGPARAM) << q;
    EXPECT_EQ(Set(q, Int(1)), H_ERR_FGPARAM) << q;
  }
}

// The count is 1 after a plain get and after a description query; the list's length otherwise.
TEST_F(NoCamera, AnswerCounts) {
  int32_t n = 0;
  ASSERT_EQ(Get("shutter", &n), H_MSG_OK);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(Get("shutter_description", &n), H_MSG_OK);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(Get("camera_play_values", &n), H_MSG_OK);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(Get("noise_reduction_3d_values", &n), H_MSG_OK);
  EXPECT_EQ(n, 8);
  ASSERT_EQ(Get("shutter_range", &n), H_MSG_OK);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(Get("no_such_name", &n), H_ERR_FGPARAM);
  EXPECT_EQ(n, 1);
}

TEST(HasSuffix, BytewiseTailComparison) {
  struct Case {
    const char* name;
    const char* suffix;
    bool want;
  } cases[] = {
      {"shutter_range", "_range", true},
      {"_range", "_range", true},
      {"range", "_range", false},
      {"shutter_Range", "_range", false},
      {"shutter_range ", "_range", false},
      {"", "_range", false},
      {"x_values", "_values", true},
      {"x_description", "_description", true},
      {"abc", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasSuffix(c.name, c.suffix), c.want) << c.name << " / " << c.suffix;
}

// ---- Name tables and the dispatch's name sets ----------------------------------------------------

// The three published name tables, in their published order.
TEST(NameTables, PublishedOrder) {
  ASSERT_EQ(kParamsListCount, 60);
  for (int i = 0; i < kParamsListCount; ++i) EXPECT_STREQ(g_ParamsList[i], AllNames()[i].c_str()) << i;
  const char* const readOnly[] = {"GPI0", "GPI1", "serial_number", "available_callback_types"};
  const char* const writeOnly[] = {"camera_play", "camera_pause", "show_camera_settings", "software_trig",
                                   "clear_buffer"};
  for (int i = 0; i < kReadOnlyParamCount; ++i) EXPECT_STREQ(g_ReadOnlyParamsList[i], readOnly[i]);
  for (int i = 0; i < kWriteOnlyParamCount; ++i) EXPECT_STREQ(g_WriteOnlyParamsList[i], writeOnly[i]);
  const char* const rotate[] = {"disable", "90", "180", "270"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(g_RotateNames[i], rotate[i]);
  const char* const denoise[] = {"disable", "2", "3", "4", "5", "6", "7", "8"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(g_Denoise3DNames[i], denoise[i]);
}

// Names are distinct even without regard to case, so the comparison order decides nothing.
TEST(NameTables, NamesDistinctWithoutCase) {
  std::set<std::string> seen;
  for (const ParamEntry& e : g_ParamCatalogue) EXPECT_TRUE(seen.insert(Upper(e.name)).second) << e.name;
  EXPECT_EQ(seen.size(), static_cast<size_t>(kParamCatalogueCount));
}

// The read-only and write-only tables agree with what the two routines handle.
TEST_F(NoCamera, SetHandlesAllButReadOnlyGetAllButWriteAndSetOnly) {
  for (const std::string& name : AllNames()) {
    // An integer value for every parameter: refused by type (5325) where texts are required, never 5321.
    const Herror set = Set(name, Int(1));
    if (kReadOnly.count(name) != 0) {
      EXPECT_EQ(set, H_ERR_FGPARAM) << name;
    } else {
      EXPECT_NE(set, H_ERR_FGPARAM) << name;
    }
    const Herror get = Get(name);
    if (kWriteOnly.count(name) != 0 || kSetOnly.count(name) != 0) {
      EXPECT_EQ(get, H_ERR_FGPARAM) << name;
    } else {
      EXPECT_EQ(get, H_MSG_OK) << name;
    }
  }
}

// ---- Without a camera --------------------------------------------------------------------------

// Each get answers its fixed value, or the module-side value (the slot as an open leaves it).
TEST_F(NoCamera, EveryGetAnswersWithoutACamera) {
  std::strcpy(slot_.deviceInfo.acSn, "SN-0042");
  const std::vector<std::pair<std::string, Expect>> rows = {
      {"grab_timeout", I(1000)},
      {"shutter", I(10000)},
      {"contrast", I(100)},
      {"gamma", I(100)},
      {"exposure_mode", I(1)},
      {"auto_exposure_target", I(0)},
      {"frame_speed", I(0)},
      {"anti_flick", I(0)},
      {"horizontal_mirror_enable", T("disable")},
      {"vertical_mirror_enable", T("disable")},
      {"sharpness", I(0)},
      {"noise_reduction_2d", T("disable")},
      {"noise_reduction_3d", T("disable")},
      {"rotate", T("disable")},
      {"monochrome_enable", T("disable")},
      {"inverse_enable", T("disable")},
      {"resolution", I(0)},
      {"resolution_mod", T("Unknown")},
      {"offsetX", I(0)},
      {"offsetY", I(0)},
      {"width", I(0)},
      {"height", I(0)},
      {"trigger_mode", I(0)},
      {"trigger_level_jitter_time", I(0)},
      {"trigger_delay_time", I(0)},
      {"trigger_shutter_mode", T("STANDARD")},
      {"trigger_signal_type", T("LeadingEdge")},
      {"trigger_count", I(0)},
      {"trigger_interval_time", I(0)},
      {"strobe_mode", T("AUTO")},
      {"strobe_polarity", T("LowLevel")},
      {"strobe_delay_time", I(0)},
      {"strobe_pulse_width", I(0)},
      {"color_temperature", I(0)},
      {"red_gain", R(1.0)},
      {"green_gain", R(1.0)},
      {"blue_gain", R(1.0)},
      {"saturation", I(100)},
      {"gain", R(1.0)},
      {"color_space", T("Gray")},
      {"In0Mod", T("TriggerInput")},
      {"Out0Mod", T("StrobeOutput")},
      {"Out1Mod", T("GPOutput")},
      {"GPI0", I(0)},
      {"GPI1", I(0)},
      {"GPO0", I(0)},
      {"GPO1", I(0)},
      {"GPO2", I(0)},
      {"GPO3", I(0)},
      {"PWMOut0Cycle", I(1000)},
      {"PWMOut0Duty", I(50)},
      {"PWMOut1Cycle", I(1000)},
      {"PWMOut1Duty", I(50)},
      {"serial_number", T("SN-0042")},
      {"available_callback_types", T("transfer_end")},
  };
  EXPECT_EQ(rows.size(), 55u);  // every name the get handles
  for (const auto& [name, want] : rows) {
    ExpectAnswer(name, {want});
    ExpectAnswer(Upper(name), {want});  // names are case-blind
  }
  inst_.num_channels = 3;
  ExpectAnswer("color_space", {T("BGR24")});
}

// A serial number that fills its whole field without a terminator is read within the field.
TEST_F(NoCamera, SerialNumberWithoutTerminatorStaysInItsField) {
  std::memset(slot_.deviceInfo.acSn, 'S', sizeof(slot_.deviceInfo.acSn));
  std::memset(&slot_.deviceInfo.uInstance, 'X', sizeof(slot_.deviceInfo.uInstance));
  ExpectAnswer("serial_number", {T(std::string(32, 'S'))});
}

// Camera parameters do nothing without a camera; the module-side values still change.
TEST_F(NoCamera, SetWithoutACameraChangesOnlyModuleSideValues) {
  struct Case {
    const char* name;
    Hcpar value;
  };
  const Case noEffect[] = {
      {"shutter", Int(500)},
      {"contrast", Int(7)},
      {"anti_flick", Int(2)},
      {"rotate", Text("nonsense")},
      {"resolution", Int(3)},
      {"width", Int(100)},
      {"resolution_mod", Text("BINSUM2X")},
      {"trigger_signal_type", Text("bogus")},
      {"color_space", Text("YUV")},
      {"color_space", Text("BGR24")},
      {"In0Mod", Text("bogus")},
      {"red_gain", Text("not a number")},
      {"gain", Text("not a number")},
      {"saturation", Int(5)},
      {"software_trig", Int(0)},
      {"clear_buffer", Text("x")},
      {"show_camera_settings", Int(1)},
  };
  for (const Case& c : noEffect) {
    SlotRecord slotBefore;
    std::memcpy(static_cast<void*>(&slotBefore), &slot_, sizeof(slot_));
    FGInstance instBefore;
    std::memcpy(static_cast<void*>(&instBefore), &inst_, sizeof(inst_));
    EXPECT_EQ(Set(c.name, c.value), H_MSG_OK) << c.name;
    EXPECT_EQ(std::memcmp(&slotBefore, &slot_, sizeof(slot_)), 0) << c.name;
    EXPECT_EQ(std::memcmp(&instBefore, &inst_, sizeof(inst_)), 0) << c.name;
  }

  // Module-side values.
  ASSERT_EQ(Set("grab_timeout", Int(250)), H_MSG_OK);
  EXPECT_EQ(slot_.grabTimeout, 250);
  ASSERT_EQ(Set("camera_play", Text("anything")), H_MSG_OK);
  EXPECT_TRUE(slot_.grabStarted);
  ASSERT_EQ(Set("camera_pause", Real(3.5)), H_MSG_OK);
  EXPECT_FALSE(slot_.grabStarted);
  ASSERT_EQ(Set("bits_per_channel", Int(12)), H_MSG_OK);
  EXPECT_EQ(inst_.bits_per_channel, 12);
  ASSERT_EQ(Set("PWMOut0Duty", Int(30)), H_MSG_OK);
  ExpectAnswer("PWMOut0Duty", {I(30)});
  ASSERT_EQ(Set("PWMOut1Cycle", Int(2000)), H_MSG_OK);
  ExpectAnswer("PWMOut1Cycle", {I(2000)});
  ASSERT_EQ(Set("GPO2", Int(-1)), H_MSG_OK);
  ExpectAnswer("GPO2", {I(-1)});  // sign-extended
  ASSERT_EQ(Set("PWMOut0Cycle", Int(-1)), H_MSG_OK);
  ExpectAnswer("PWMOut0Cycle", {I(4294967295LL)});  // zero-extended
  ASSERT_EQ(Set("image_width", Int(1000)), H_MSG_OK);
  EXPECT_EQ(inst_.image_width, 1000);
}

// Type and value refusals change nothing, also without a camera.
TEST_F(NoCamera, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    Hcpar value;
    Herror want;
  };
  const Case cases[] = {
      {"grab_timeout", Real(5.0), H_ERR_FGWPT},
      {"grab_timeout", Text("5"), H_ERR_FGWPT},
      {"horizontal_mirror_enable", Int(1), H_ERR_FGWPT},
      {"vertical_mirror_enable", Real(1.0), H_ERR_FGWPT},
      {"noise_reduction_2d", Int(0), H_ERR_FGWPT},
      {"noise_reduction_3d", Int(5), H_ERR_FGWPT},
      {"rotate", Int(1), H_ERR_FGWPT},
      {"monochrome_enable", Int(1), H_ERR_FGWPT},
      {"inverse_enable", Int(1), H_ERR_FGWPT},
      {"resolution_mod", Int(1), H_ERR_FGWPT},
      {"trigger_shutter_mode", Int(0), H_ERR_FGWPT},
      {"trigger_signal_type", Int(0), H_ERR_FGWPT},
      {"strobe_mode", Int(0), H_ERR_FGWPT},
      {"strobe_polarity", Int(0), H_ERR_FGWPT},
      {"color_space", Int(1), H_ERR_FGWPT},
      {"In0Mod", Int(0), H_ERR_FGWPT},
      {"Out0Mod", Real(0.0), H_ERR_FGWPT},
      {"Out1Mod", Int(0), H_ERR_FGWPT},
      {"bits_per_channel", Real(8.0), H_ERR_FGWPT},
      {"bits_per_channel", Text("8"), H_ERR_FGWPT},
      {"bits_per_channel", Int(9), H_ERR_FGWPV},
      {"bits_per_channel", Int(0), H_ERR_FGWPV},
      {"bits_per_channel", Int(8 + (int64_t{1} << 32)), H_ERR_FGWPV},
      // Integer parameters refuse a value of another type instead of reading its bytes as an integer.
      {"shutter", Real(500.0), H_ERR_FGWPT},
      {"GPO0", Text("1"), H_ERR_FGWPT},
      {"PWMOut0Cycle", Real(1.0), H_ERR_FGWPT},
      {"start_column", Real(1.0), H_ERR_FGWPT},
      // The window must fit the sensor (1280 x 960, image 1280 x 960, start 0/0).
      {"start_column", Int(1), H_ERR_FGWPV},
      {"start_row", Int(1), H_ERR_FGWPV},
      {"image_width", Int(1281), H_ERR_FGWPV},
      {"image_height", Int(961), H_ERR_FGWPV},
      // A value outside 32 bits never fits, though its low 32 bits would.
      {"image_width", Int(-(int64_t{1} << 32) + 100), H_ERR_FGWPV},
      {"start_column", Int(INT64_MAX), H_ERR_FGWPV},
      {"start_row", Int(INT64_MIN), H_ERR_FGWPV},
  };
  for (const Case& c : cases) {
    SlotRecord slotBefore;
    std::memcpy(static_cast<void*>(&slotBefore), &slot_, sizeof(slot_));
    FGInstance instBefore;
    std::memcpy(static_cast<void*>(&instBefore), &inst_, sizeof(inst_));
    EXPECT_EQ(Set(c.name, c.value), c.want) << c.name;
    EXPECT_EQ(std::memcmp(&slotBefore, &slot_, sizeof(slot_)), 0) << c.name;
    EXPECT_EQ(std::memcmp(&instBefore, &inst_, sizeof(inst_)), 0) << c.name;
  }
}

// The grab timeout is stored whole: zero, negative and above 32 bits, no bound from its range row.
TEST_F(NoCamera, GrabTimeoutStoredWhole) {
  for (int64_t v : {int64_t{0}, int64_t{-5}, int64_t{4294967296LL + 7}, INT64_MAX, INT64_MIN}) {
    ASSERT_EQ(Set("grab_timeout", Int(v)), H_MSG_OK);
    ExpectAnswer("GRAB_TIMEOUT", {I(v)});
  }
}

// The instance's window: each member is tested against the sensor with the other member of its axis.
TEST_F(NoCamera, InstanceGeometryChecks) {
  struct Case {
    const char* name;
    int64_t value;
    Herror want;
  };
  // Sensor 1280 x 960; window starts as image 1280 x 960 at 0/0, and each case builds on the last.
  const Case steps[] = {
      {"start_column", 1, H_ERR_FGWPV}, {"start_column", 0, H_MSG_OK},      {"start_column", -5, H_MSG_OK},
      {"image_width", 1285, H_MSG_OK},  {"image_width", 1286, H_ERR_FGWPV}, {"image_width", 640, H_MSG_OK},
      {"start_column", 640, H_MSG_OK},  {"start_column", 641, H_ERR_FGWPV}, {"image_height", 480, H_MSG_OK},
      {"start_row", 480, H_MSG_OK},     {"start_row", 481, H_ERR_FGWPV},    {"image_height", 481, H_ERR_FGWPV},
      {"IMAGE_HEIGHT", 100, H_MSG_OK},
  };
  for (const Case& c : steps) EXPECT_EQ(Set(c.name, Int(c.value)), c.want) << c.name << " " << c.value;
  EXPECT_EQ(inst_.start_col, 640);
  EXPECT_EQ(inst_.image_width, 640);
  EXPECT_EQ(inst_.start_row, 480);
  EXPECT_EQ(inst_.image_height, 100);
  // None of the four is answered by the get.
  for (const char* n : {"start_column", "start_row", "image_width", "image_height"}) EXPECT_EQ(Get(n), H_ERR_FGPARAM);
}

// ---- Output size of a resolution record ----------------------------------------------------------

TEST(UpdateOutputSize, MaskSelectionAndFactor) {
  struct Case {
    uint32_t sum, avg, skip, resample;
    int32_t w, h;
    int32_t wantW, wantH;
  } cases[] = {
      {0, 0, 0, 0, 1000, 800, 1000, 800},        // no mask: factor 1
      {1, 0, 0, 0, 1000, 800, 500, 400},         // bit 0: 2
      {3, 0, 0, 0, 999, 600, 333, 200},          // bits 0 and 1: the higher wins, 3
      {1u << 16, 0, 0, 0, 1000, 801, 500, 400},  // bit 16: 2, truncating
      {1u << 17, 0, 0, 0, 900, 900, 300, 300},   // bit 17: 3
      {1u << 31, 0, 0, 0, 1700, 170, 100, 10},   // bit 31: 17
      {1u << 15, 0, 0, 0, 1700, 170, 100, 10},   // bit 15: 17
      {0, 2, 0, 0, 900, 900, 300, 300},          // average mask when no sum mask
      {4, 2, 0, 0, 1000, 1000, 250, 250},        // sum mask before average mask
      {0, 0, 1, 0, 1000, 1000, 500, 500},        // third mask last
      {1, 1, 1, 2, 900, 900, 300, 300},          // fourth mask first
      {1, 0, 0, 0, -1001, 7, -500, 3},           // signed division toward zero
  };
  for (const Case& c : cases) {
    CameraResolution r;
    std::memset(&r, 0x5A, sizeof(r));
    r.uBinSumMode = c.sum;
    r.uBinAverageMode = c.avg;
    r.uSkipMode = c.skip;
    r.uResampleMask = c.resample;
    r.iWidthFOV = c.w;
    r.iHeightFOV = c.h;
    CameraResolution before = r;
    UpdateOutputSize(&r);
    EXPECT_EQ(r.iWidth, c.wantW) << c.sum << "/" << c.avg << "/" << c.skip << "/" << c.resample;
    EXPECT_EQ(r.iHeight, c.wantH);
    // Nothing but the output size changes.
    before.iWidth = r.iWidth;
    before.iHeight = r.iHeight;
    EXPECT_EQ(std::memcmp(&before, &r, sizeof(r)), 0);
  }
}

}  // namespace
