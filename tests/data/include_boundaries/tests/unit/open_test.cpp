// Test: part headers only.
#include "interface/hAcqQuelmar.h"
#include "interface/board.h"
