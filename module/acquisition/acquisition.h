// The acquisition part of the module: the grab routines and the frame-callback routines of the class
// record. The pixel transfers they use are the transfer part's (module/transfer/pixel_transfer.h).
#pragma once

#include <cstdint>

#include "module/interface/hAcqQuelmar.h"

// ---- Class routines ---------------------------------------------------------------------------------
// Synchronous grab: a frame from the callback's hand-off or fetched from the SDK, into new host images.
Herror FGGrab(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image);
Herror FGGrabStart(Hproc_handle proc_id, FGInstance* fginst, double max_delay);
Herror FGGrabAsync(Hproc_handle proc_id, FGInstance* fginst, double max_delay, Himage* image, int32_t* num_image);
// Grab-data requests are not supported (5327).
Herror FGGrabData(Hproc_handle proc_id, FGInstance* fginst, Himage* image, int32_t* num_image, void** region,
                  int32_t* num_region, Hcpar** data, int32_t* num_data);
Herror FGGrabDataAsync(Hproc_handle proc_id, FGInstance* fginst, double max_delay, Himage* image, int32_t* num_image,
                       void** region, int32_t* num_region, Hcpar** data, int32_t* num_data);
// The application's "transfer_end" routine; while one is set the SDK delivers every frame to the slot.
Herror FGSetCallback(Hproc_handle proc_id, FGInstance* fginst, const char* type, FGCallback callback,
                     void* user_context);
Herror FGGetCallback(Hproc_handle proc_id, FGInstance* fginst, const char* type, FGCallback* callback,
                     void** user_context);

// Colour split of a grab: the instance's image width x height BGR24 pixels into three planes (red,
// green, blue), reversed rows, cut to the host's level-1 cache figure. Always 2.
Herror ExtractChannelsFromRGB24(FGInstance* fginst, const uint8_t* pRGBuffer, uint8_t* plane0, uint8_t* plane1,
                                uint8_t* plane2);
