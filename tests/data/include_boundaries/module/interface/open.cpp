// Module file: four crossings, five allowed includes.
#include <Halcon.h>
#include <vector>

#include "board.h"
#include "host/halcon_host.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/parameters/parameters.h"
#include "cameras/simulator/sim_camera.h"
#include "module/acquisition/frame_block.h"
#include "host/host_testing.h"
#include <cameras/simulator/simcam_control.h>
