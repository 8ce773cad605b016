// The simulated SDK's exported camera operations: the same names and signatures the module binds.
#pragma once

#include "cameras/core/exports.h"
#include "cameras/simulator/simcam_control.h"
#include "module/sdk/camera_sdk.h"
