// The parameters part of the module: the parameter and information routines of the class record, and
// the parameter catalogue (names, dispatch entries and the rows of the three query suffixes), which
// the reference-document generator reads as well.
#pragma once

#include <cstdint>

#include "module/interface/hAcqQuelmar.h"

// ---- Class routines ---------------------------------------------------------------------------------
Herror FGSetParam(Hproc_handle proc_id, FGInstance* fginst, const char* param, Hcpar* value);
Herror FGGetParam(Hproc_handle proc_id, FGInstance* fginst, const char* param, Hcpar* values, int32_t* num_values);
Herror FGInfo(Hproc_handle proc_id, int32_t query, char** info, Hcpar** values, int32_t* num_values);

// Whether name ends in suffix, byte for byte (the query suffixes are case-sensitive).
bool HasSuffix(const char* name, const char* suffix);
// The output size of a resolution record: its field of view divided by the factor of the highest bit
// of the first nonzero mode mask (resampling, binning sum, binning average, skipping).
void UpdateOutputSize(CameraResolution* record);

// ---- Catalogue ----------------------------------------------------------------------------------
constexpr int kParamsListCount = 60;   // names the interface publishes
constexpr int kSetOnlyParamCount = 5;  // set-only names no list publishes
constexpr int kParamCatalogueCount = kParamsListCount + kSetOnlyParamCount;
constexpr int kReadOnlyParamCount = 4;
constexpr int kWriteOnlyParamCount = 5;
constexpr int kMaxAnswerValues = 8;  // longest answer ("noise_reduction_3d_values")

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

// "<name>_range": minimum, maximum, step, default; all integers or all reals. Type 0: no range.
struct ParamRange {
  int32_t type;  // LONG_PAR, DOUBLE_PAR or 0
  int64_t integer[4];
  double real[4];
};
// "<name>_values": texts or integers in their published order. Count 0: no value list.
struct ParamValues {
  int32_t type;  // STRING_PAR or LONG_PAR
  int32_t count;
  const char* const* texts;
  const int64_t* integers;
};

// One parameter: its name, value type and family, its set and get, and the rows its query suffixes
// answer ("<name>_range", "<name>_values", "<name>_description").
struct ParamEntry {
  const char* name;
  ParamValueKind kind;
  ParamGroup group;
  ParamSetter set;  // null: FGSetParam does not handle the name
  ParamGetter get;  // null: FGGetParam does not handle the name
  ParamRange range;
  ParamValues values;
  const char* description;  // null: none (the resolution-mode text holds two GBK bytes)
};
// The 60 names of g_ParamsList in that order, then the five set-only names.
extern const ParamEntry g_ParamCatalogue[kParamCatalogueCount];
