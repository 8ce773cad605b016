// Parameter and information routines not built yet: each refuses with 5.
#include "interface/hAcqQuelmar.h"

Herror FGSetParam(Hproc_handle, FGInstance*, const char*, Hcpar*) { return H_MSG_FAIL; }
Herror FGGetParam(Hproc_handle, FGInstance*, const char*, Hcpar*, int32_t*) { return H_MSG_FAIL; }
Herror FGInfo(Hproc_handle, int32_t, char**, Hcpar**, int32_t*) { return H_MSG_FAIL; }
