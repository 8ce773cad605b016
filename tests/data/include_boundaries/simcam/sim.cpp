// Stand-in: the SDK contract is public, a parameter handler header is not.
#include "sdk/camera_sdk.h"
#include "parameters/param_handlers.h"
