// Module file: four crossings, five allowed includes.
#include <Halcon.h>
#include <vector>

#include <cameras/simulator/simcam_control.h>
#include "board.h"
#include "cameras/simulator/sim_camera.h"
#include "host/halcon_host.h"
#include "host/host_testing.h"
#include "module/acquisition/frame_block.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/parameters/parameters.h"
