// The simulated SDK's exported camera operations: the same names and signatures the module binds.
#pragma once

#include "sdk/camera_sdk.h"
#include "simcam/simcam_control.h"

extern "C" {
#define QM_SIM_DECLARE_CALLED(ret, name, params) QM_SIM_API ret name params;
QM_SDK_CALLED(QM_SIM_DECLARE_CALLED)
#undef QM_SIM_DECLARE_CALLED
}
