// The host's frame-grabber interface header (class and instance records, the class routines) as a
// host installation provides it; in this tree, part of the host contract.
#pragma once

#include "../../halcon_host.h"
