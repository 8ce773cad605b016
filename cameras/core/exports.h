// The exported camera operations of every SDK library built on the core: their prototypes, and the
// table of the operations that each set or read one setting (the core generates them from it).
#pragma once

#include "module/sdk/camera_sdk.h"

#if defined(_WIN32)
#if defined(CAMSDK_BUILD)
// Taken when the library itself is compiled: CAMSDK_BUILD must be defined for each source that
// defines an exported operation, so that the definition goes into the DLL's export table.
#define CAMSDK_API __declspec(dllexport)
#else
// Taken by code that calls the library on Windows: the functions are resolved through the DLL's
// import library. A source that defines one of them must not end up here, since a definition
// conflicts with dllimport.
#define CAMSDK_API __declspec(dllimport)
#endif
#else
// Keeps the symbols exported even when the library is compiled with -fvisibility=hidden. Builder
// and caller get the same attribute, so CAMSDK_BUILD makes no difference on this branch.
#define CAMSDK_API __attribute__((visibility("default")))
#endif

// X(set operation, get operation, value type, setting): the setting's bounds are in cameras/core/settings.h.
#define CAMSDK_SETTING_EXPORTS(X)                                                           \
  X(CameraSetRotate, CameraGetRotate, int, kRotate)                                         \
  X(CameraSetMonochrome, CameraGetMonochrome, int, kMonochrome)                             \
  X(CameraSetInverse, CameraGetInverse, int, kInverse)                                      \
  X(CameraSetSharpness, CameraGetSharpness, int, kSharpness)                                \
  X(CameraSetNoiseFilter, CameraGetNoiseFilterState, int, kNoiseFilter)                     \
  X(CameraSetAeState, CameraGetAeState, int, kAeState)                                      \
  X(CameraSetAeTarget, CameraGetAeTarget, int, kAeTarget)                                   \
  X(CameraSetAnalogGain, CameraGetAnalogGain, int, kAnalogGain)                             \
  X(CameraSetGamma, CameraGetGamma, int, kGamma)                                            \
  X(CameraSetContrast, CameraGetContrast, int, kContrast)                                   \
  X(CameraSetSaturation, CameraGetSaturation, int, kSaturation)                             \
  X(CameraSetAntiFlick, CameraGetAntiFlick, int, kAntiFlick)                                \
  X(CameraSetLightFrequency, CameraGetLightFrequency, int, kLightFrequency)                 \
  X(CameraSetFrameSpeed, CameraGetFrameSpeed, int, kFrameSpeed)                             \
  X(CameraSetPresetClrTemp, CameraGetPresetClrTemp, int, kClrTempPreset)                    \
  X(CameraSetTriggerMode, CameraGetTriggerMode, int, kTriggerMode)                          \
  X(CameraSetTriggerCount, CameraGetTriggerCount, int, kTriggerCount)                       \
  X(CameraSetTriggerDelayTime, CameraGetTriggerDelayTime, uint32_t, kTriggerDelay)          \
  X(CameraSetExtTrigSignalType, CameraGetExtTrigSignalType, int, kTriggerSignalType)        \
  X(CameraSetExtTrigShutterType, CameraGetExtTrigShutterType, int, kTriggerShutterType)     \
  X(CameraSetExtTrigIntervalTime, CameraGetExtTrigIntervalTime, uint32_t, kTriggerInterval) \
  X(CameraSetExtTrigJitterTime, CameraGetExtTrigJitterTime, uint32_t, kTriggerJitter)       \
  X(CameraSetStrobeMode, CameraGetStrobeMode, int, kStrobeMode)                             \
  X(CameraSetStrobeDelayTime, CameraGetStrobeDelayTime, uint32_t, kStrobeDelay)             \
  X(CameraSetStrobePulseWidth, CameraGetStrobePulseWidth, uint32_t, kStrobePulse)           \
  X(CameraSetStrobePolarity, CameraGetStrobePolarity, int, kStrobePolarity)

// X(set operation, value type, setting) for the settings that are set only.
#define CAMSDK_SET_ONLY_EXPORTS(X) X(CameraSetClrTempMode, int, kClrTempMode)

extern "C" {
// params carries its own parentheses because it is pasted straight after the name: (int, F, (int
// a)) becomes CAMSDK_API int F(int a); with the semicolon supplied here, so list entries need no
// separator.
#define CAMSDK_DECLARE_CALLED(ret, name, params) CAMSDK_API ret name params;
// Expands the list into prototypes inside extern "C", which gives the functions unmangled names
// that can be looked up as written; two entries therefore cannot overload one name. A definition
// that sees its prototype here takes the C linkage and the export attribute from it, and a
// different return type for the same parameters fails to compile.
QM_SDK_CALLED(CAMSDK_DECLARE_CALLED)
#undef CAMSDK_DECLARE_CALLED
}
