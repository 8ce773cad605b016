// Module file: three crossings, four allowed includes.
#include "board.h"
#include "interface/hAcqQuelmar.h"
#include "parameters/parameters.h"
#include "platform/host/halcon_host.h"
#include "simcam/sim_camera.h"
#include "acquisition/frame_block.h"
#include "platform/host/host_testing.h"
