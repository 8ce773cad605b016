// The parameter catalogue: names, dispatch entries, enumeration texts and the rows of the three query
// suffixes, written once and read by the set/get dispatch, the suffix queries and the info queries.
#pragma once

#include <cstdint>

#include "interface/hAcqQuelmar.h"

constexpr int kParamsListCount = 60;       // names the interface publishes
constexpr int kSetOnlyParamCount = 5;      // set-only names no list publishes
constexpr int kParamCatalogueCount = kParamsListCount + kSetOnlyParamCount;
constexpr int kReadOnlyParamCount = 4;
constexpr int kWriteOnlyParamCount = 5;
constexpr int kMaxAnswerValues = 8;        // longest answer ("noise_reduction_3d_values")

extern const char* const g_ParamsList[kParamsListCount];
extern const char* const g_ReadOnlyParamsList[kReadOnlyParamCount];
extern const char* const g_WriteOnlyParamsList[kWriteOnlyParamCount];
// Index = the SDK's rotation code.
extern const char* const g_RotateNames[4];
// Index 0 "disable"; index i >= 1 stands for i + 1 frames.
extern const char* const g_Denoise3DNames[8];

// What a parameter's set accepts (its value type).
enum ParamValueKind : int32_t {
  kValueAction,   // the value is not examined
  kValueInteger,  // type 1
  kValueReal,     // type 1 or 2, taken as a 32-bit float
  kValueText,     // type 4
};

// Family a parameter belongs to (reference documentation only).
enum ParamGroup : int32_t {
  kGroupAcquisition,
  kGroupExposure,
  kGroupRegion,
  kGroupTrigger,
  kGroupColour,
  kGroupIo,
  kGroupCount,
};
extern const char* const g_ParamGroupTitles[kGroupCount];

// A set handler receives the first value and its 32-bit float form (0 unless the type is 1 or 2); a
// get handler fills the first answer element. Both return a host result code.
typedef Herror (*ParamSetter)(FGInstance* fginst, SlotRecord* slot, const Hcpar& value, float fvalue);
typedef Herror (*ParamGetter)(FGInstance* fginst, SlotRecord* slot, Hcpar& answer);

struct ParamEntry {
  const char* name;
  ParamValueKind kind;
  ParamGroup group;
  ParamSetter set;  // null: FGSetParam does not handle the name
  ParamGetter get;  // null: FGGetParam does not handle the name
};
// The 60 names of g_ParamsList in that order, then the five set-only names.
extern const ParamEntry g_ParamCatalogue[kParamCatalogueCount];

// A text enumeration: names in their published order and the SDK code of each (null: the index).
struct TextEnumeration {
  const char* const* names;
  const int32_t* codes;
  int32_t count;
};
// Index of the name equal to text without regard to case, or -1 (also for a null text).
int32_t FindEnumName(const TextEnumeration& e, const char* text);
inline int32_t EnumCode(const TextEnumeration& e, int32_t index) {
  return e.codes != nullptr ? e.codes[index] : index;
}

extern const TextEnumeration g_SwitchTexts;         // "enable" 1, "disable" 0
extern const TextEnumeration g_RotateTexts;         // g_RotateNames
extern const TextEnumeration g_Denoise3DTexts;      // g_Denoise3DNames
extern const TextEnumeration g_ShutterModeTexts;    // "STANDARD" 0, "GRR" 1
extern const TextEnumeration g_SignalTypeTexts;     // "LeadingEdge" 0 .. "DoubleEdge" 4
extern const TextEnumeration g_StrobeModeTexts;     // "AUTO" 0, "MANUAL" 1
extern const TextEnumeration g_StrobePolarityTexts; // "LowLevel" 0, "HighLevel" 1
extern const TextEnumeration g_ColorSpaceTexts;     // "BGR24", "Gray"
extern const TextEnumeration g_ResolutionModTexts;  // "Normal", "BINSUM2X", "BINAVR2X", "Unknown"
extern const TextEnumeration g_InputModeTexts;      // "GPInput" 2, "TriggerInput" 0
extern const TextEnumeration g_OutputModeTexts;     // "GPOutput" 3, "StrobeOutput" 1, "PWMOutput" 4

// "<name>_range": minimum, maximum, step, default; all integers or all reals.
struct RangeRow {
  const char* key;
  int32_t type;  // LONG_PAR or DOUBLE_PAR
  int64_t integer[4];
  double real[4];
};
// "<name>_values": texts or integers in their published order.
struct ValueRow {
  const char* key;
  int32_t type;  // STRING_PAR or LONG_PAR
  int32_t count;
  const char* const* texts;
  const int64_t* integers;
};
// "<name>_description": one text (the resolution-mode text holds two GBK bytes).
struct DescriptionRow {
  const char* key;
  const char* text;
};

constexpr int kRangeRowCount = 28;
constexpr int kValueRowCount = 22;
constexpr int kDescriptionRowCount = 46;
extern const RangeRow g_RangeRows[kRangeRowCount];
extern const ValueRow g_ValueRows[kValueRowCount];
extern const DescriptionRow g_DescriptionRows[kDescriptionRowCount];
