// Module file: another part's test header is a crossing.
#include "module/transfer/pixel_transfer.h"
#include "module/transfer/transfer_testing.h"
