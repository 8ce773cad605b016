// Test: part headers and test headers only.
#include "module/interface/board.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/transfer/transfer_testing.h"
#include "module/win32/registry_file.h"
