// The host's main header as a host installation provides it; in this tree, the host contract.
#pragma once

#include "../halcon_host.h"
