// The table of SDK operations and the GenICam features they use.
#include "cameras/genicam/feature_map.h"

namespace qmgenicam {

// Constant data that ties each feature to the SDK operation needing it and to the GenICam names it
// may go by, in order of preference. A row with two names, such as ExposureTime before
// ExposureTimeAbs, covers cameras that offer only the second. One operation may span several rows:
// the trigger mode takes a selector, a mode and a source. Rows follow the order of the Feature
// enum, and each one leaves at least its last name null, so a walk that stops at null stays inside
// the array.
const FeatureRow kFeatureMap[] = {
    {Feature::kSensorWidth, "CameraGetCapability (maximum width)", {"SensorWidth", "WidthMax", nullptr}},
    {Feature::kSensorHeight, "CameraGetCapability (maximum height)", {"SensorHeight", "HeightMax", nullptr}},
    {Feature::kOffsetX, "CameraSet/GetImageResolution", {"OffsetX", nullptr, nullptr}},
    {Feature::kOffsetY, "CameraSet/GetImageResolution", {"OffsetY", nullptr, nullptr}},
    {Feature::kWidth, "CameraSet/GetImageResolution", {"Width", nullptr, nullptr}},
    {Feature::kHeight, "CameraSet/GetImageResolution", {"Height", nullptr, nullptr}},
    {Feature::kBinningHorizontal,
     "CameraSet/GetImageResolution (binning masks)",
     {"BinningHorizontal", nullptr, nullptr}},
    {Feature::kBinningVertical, "CameraSet/GetImageResolution (binning masks)", {"BinningVertical", nullptr, nullptr}},
    {Feature::kPixelFormat, "CameraGetCapability (media types), raw frames", {"PixelFormat", nullptr, nullptr}},
    {Feature::kExposure, "CameraSet/GetExposureTime (microseconds)", {"ExposureTime", "ExposureTimeAbs", nullptr}},
    {Feature::kExposureAuto, "CameraSet/GetAeState", {"ExposureAuto", nullptr, nullptr}},
    {Feature::kGain, "CameraSet/GetAnalogGain", {"Gain", "GainRaw", nullptr}},
    {Feature::kTriggerSelector, "CameraSet/GetTriggerMode (FrameStart)", {"TriggerSelector", nullptr, nullptr}},
    {Feature::kTriggerMode, "CameraSet/GetTriggerMode (Off: continuous)", {"TriggerMode", nullptr, nullptr}},
    {Feature::kTriggerSource, "CameraSet/GetTriggerMode (Software, Line0)", {"TriggerSource", nullptr, nullptr}},
    {Feature::kTriggerSoftware, "CameraSoftTrigger", {"TriggerSoftware", nullptr, nullptr}},
    {Feature::kTriggerActivation, "CameraSet/GetExtTrigSignalType", {"TriggerActivation", nullptr, nullptr}},
    {Feature::kTriggerDelay, "CameraSet/GetTriggerDelayTime", {"TriggerDelay", "TriggerDelayAbs", nullptr}},
    {Feature::kBurstCount, "CameraSet/GetTriggerCount", {"AcquisitionBurstFrameCount", nullptr, nullptr}},
    {Feature::kFrameRate, "CameraSet/GetFrameSpeed", {"AcquisitionFrameRate", "AcquisitionFrameRateAbs", nullptr}},
    {Feature::kFrameRateEnable, "CameraSet/GetFrameSpeed (enable)", {"AcquisitionFrameRateEnable", nullptr, nullptr}},
    {Feature::kReverseX, "CameraSet/GetMirror (horizontal)", {"ReverseX", nullptr, nullptr}},
    {Feature::kReverseY, "CameraSet/GetMirror (vertical)", {"ReverseY", nullptr, nullptr}},
};
// The header declares the array without a length, so sizeof works on it only here, after the
// initializer; other sources need this count to loop over the rows.
const size_t kFeatureMapSize = sizeof kFeatureMap / sizeof kFeatureMap[0];
// Fails the build when a feature is added without a row. It compares counts only, so order and one
// row for each feature are kept by hand.
static_assert(sizeof kFeatureMap / sizeof kFeatureMap[0] == static_cast<size_t>(Feature::kCount),
              "one row per feature");

}  // namespace qmgenicam
