// Which GenICam features the camera SDK's operations use: one row per camera function, with the
// feature names tried in order (the standard name first, then older ones). The README's mapping
// table is this table.
#pragma once

#include <cstddef>

namespace qmgenicam {

enum class Feature {
  kSensorWidth,
  kSensorHeight,
  kOffsetX,
  kOffsetY,
  kWidth,
  kHeight,
  kBinningHorizontal,
  kBinningVertical,
  kPixelFormat,
  kExposure,
  kExposureAuto,
  kGain,
  kTriggerSelector,
  kTriggerMode,
  kTriggerSource,
  kTriggerSoftware,
  kTriggerActivation,
  kTriggerDelay,
  kBurstCount,
  kFrameRate,
  kFrameRateEnable,
  kReverseX,
  kReverseY,
  kCount
};

struct FeatureRow {
  Feature feature;
  const char* operations;  // the SDK operation that uses it, as the README's table names it, and what for
  const char* names[3];    // GenICam names, tried in order; null ends the list
};

extern const FeatureRow kFeatureMap[];
extern const size_t kFeatureMapSize;

}  // namespace qmgenicam
