// The simulated SDK's exported camera operations: the same names and signatures the module binds.
#pragma once

#include "camsdk/exports.h"
#include "sdk/camera_sdk.h"
#include "simcam/simcam_control.h"
