// The setting table: rows, state keys, bounds.
#include "cameras/core/settings.h"

#include <algorithm>
#include <cstring>

namespace camsdk {
namespace {

// Expands the header's two setting lists into a row table and a switch, so a setting added to a
// list gets its row, slot and key without edits here. SettingOfKey turns a state key into an id
// and line, SettingSlot turns those into a pointer into the caller's Settings, and BoundValue
// adjusts or refuses a value by the id's row. Rows stand in enum order, plain settings before line
// settings, which lets an id serve as the index.
const SettingInfo kInfo[] = {
#define CAMSDK_SETTING_ROW(id, key, member, bound, lo, hi) {key, Bound::bound, lo, hi, false},
    CAMSDK_SETTINGS(CAMSDK_SETTING_ROW)
#undef CAMSDK_SETTING_ROW
#define CAMSDK_LINE_ROW(id, key, member, bound, lo, hi) {key, Bound::bound, lo, hi, true},
        CAMSDK_LINE_SETTINGS(CAMSDK_LINE_ROW)
#undef CAMSDK_LINE_ROW
};
static_assert(sizeof kInfo / sizeof kInfo[0] == static_cast<size_t>(Setting::kCount), "one row per setting");

}  // namespace

const SettingInfo& InfoOf(Setting id) { return kInfo[static_cast<size_t>(id)]; }

// The pointer aims into s and lives no longer than s. Plain settings ignore line; a line setting
// gives null unless line is 0 to 7.
int64_t* SettingSlot(Settings& s, Setting id, int line) {
  switch (id) {
#define CAMSDK_SETTING_CASE(id, key, member, bound, lo, hi) \
  case Setting::id:                                         \
    return &s.member;
    CAMSDK_SETTINGS(CAMSDK_SETTING_CASE)
#undef CAMSDK_SETTING_CASE
#define CAMSDK_LINE_CASE(id, key, member, bound, lo, hi) \
  case Setting::id:                                      \
    return line >= 0 && line < kMaxIoLines ? &s.member[line] : nullptr;
    CAMSDK_LINE_SETTINGS(CAMSDK_LINE_CASE)
#undef CAMSDK_LINE_CASE
    case Setting::kCount:
      break;
  }
  return nullptr;
}

// Comparing the length keeps prefixes apart: "io_in_mode2" is too long for "io_in" and matches
// kIoInMode later, while "io_in" and "io_in8" match nothing. The outputs are written only on
// success.
bool SettingOfKey(const std::string& key, Setting* id, int* line) {
  for (size_t i = 0; i < static_cast<size_t>(Setting::kCount); ++i) {
    const SettingInfo& info = kInfo[i];
    const size_t n = std::strlen(info.key);
    if (!info.perLine) {
      if (key == info.key) {
        *id = static_cast<Setting>(i);
        *line = 0;
        return true;
      }
      continue;
    }
    // "name<digit>" with the digit below kMaxIoLines.
    if (key.size() == n + 1 && key.compare(0, n, info.key) == 0 && key[n] >= '0' && key[n] < '0' + kMaxIoLines) {
      *id = static_cast<Setting>(i);
      *line = key[n] - '0';
      return true;
    }
  }
  return false;
}

bool BoundValue(Setting id, int64_t* value) {
  const SettingInfo& info = InfoOf(id);
  switch (info.bound) {
    case Bound::kClamp:
      *value = std::min(std::max(*value, info.low), info.high);
      return true;
    case Bound::kCheck:
      return *value >= info.low && *value <= info.high;
    case Bound::kFlag:
      *value = *value != 0 ? 1 : 0;
      return true;
    // The table's 0, 0 is no range here; the value passes unchanged.
    case Bound::kDevice:
      return true;
  }
  return false;
}

int32_t* ResolutionInt(CameraResolution& r, const std::string& key) {
  if (key == "resolution_index") return &r.iIndex;
  if (key == "offset_x") return &r.iHOffsetFOV;
  if (key == "offset_y") return &r.iVOffsetFOV;
  if (key == "fov_width") return &r.iWidthFOV;
  if (key == "fov_height") return &r.iHeightFOV;
  if (key == "out_width") return &r.iWidth;
  if (key == "out_height") return &r.iHeight;
  if (key == "final_width") return &r.iWidthZoomSw;
  if (key == "final_height") return &r.iHeightZoomSw;
  return nullptr;
}

uint32_t* ResolutionMask(CameraResolution& r, const std::string& key) {
  if (key == "bin_sum_mask") return &r.uBinSumMode;
  if (key == "bin_avg_mask") return &r.uBinAverageMode;
  if (key == "skip_mask") return &r.uSkipMode;
  if (key == "resample_mask") return &r.uResampleMask;
  return nullptr;
}

int ModeFactor(uint32_t mask) {
  int f = 1;
  for (int i = 0; i < 32; ++i) {
    // Later bits overwrite f: mask 0x5 gives 2 at bit 0, then 4 at bit 2. An empty mask leaves 1.
    if (mask & (1u << i)) f = i < 16 ? i + 2 : i - 14;
  }
  return f;
}

}  // namespace camsdk
