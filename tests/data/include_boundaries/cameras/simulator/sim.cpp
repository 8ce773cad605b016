// Camera SDK: the SDK contract is public; a parameter handler header and a test header are not.
#include <module/transfer/transfer_testing.h>
#include "module/parameters/param_handlers.h"
#include "module/sdk/camera_sdk.h"
