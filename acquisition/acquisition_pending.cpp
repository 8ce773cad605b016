// Acquisition routines not built yet: each refuses with 5.
#include "interface/hAcqQuelmar.h"

// Same signature as the definition in grab.cpp, so a program can link only one of them; image and
// num_image stay unwritten.
Herror FGGrab(Hproc_handle, FGInstance*, Himage*, int32_t*) { return H_MSG_FAIL; }
Herror FGGrabStart(Hproc_handle, FGInstance*, double) { return H_MSG_FAIL; }
Herror FGGrabAsync(Hproc_handle, FGInstance*, double, Himage*, int32_t*) { return H_MSG_FAIL; }
Herror FGGrabData(Hproc_handle, FGInstance*, Himage*, int32_t*, void**, int32_t*, Hcpar**, int32_t*) {
  return H_MSG_FAIL;
}
// Leaves fginst->async_grab as it was.
Herror FGGrabDataAsync(Hproc_handle, FGInstance*, double, Himage*, int32_t*, void**, int32_t*, Hcpar**,
                       int32_t*) {
  return H_MSG_FAIL;
}
Herror FGSetCallback(Hproc_handle, FGInstance*, const char*, FGCallback, void*) { return H_MSG_FAIL; }
// Writes neither output, so callers must check the result before reading the routine or its
// context.
Herror FGGetCallback(Hproc_handle, FGInstance*, const char*, FGCallback*, void**) { return H_MSG_FAIL; }
