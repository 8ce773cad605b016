// What the GenICam SDK offers besides the camera SDK's operations: the state of an open camera by
// key (stream statistics, the chosen stream set-up, the last error Aravis gave). Tools find these
// functions in the loaded SDK library by name; they never throw.
//
// Keys (integers): stream_delivered, stream_incomplete, stream_lost (gaps in the camera's frame
// ids), stream_completed, stream_failures, stream_underruns (Aravis's counts), stream_resent_packets,
// stream_missing_packets, stream_packet_size, stream_packet_delay_ns, stream_socket_buffer,
// stream_buffers, connected, reconnections, link_probes (questions to an idle link), and the core's keys
// (frames_captured, ...). Texts: last_error, name.
#pragma once

#include <cstdint>

#include "cameras/core/exports.h"

extern "C" {
// camera: the name of an open camera (its DeviceUserID, else Aravis's device id), as the part of
// the module's device name before "@". 0 with the value, -1 for no such open camera or key.
CAMSDK_API int QmGenicamGetState(const char* camera, const char* key, int64_t* value);
// The text's length (copied into out, cut to size - 1 and terminated), or -1.
CAMSDK_API int64_t QmGenicamGetStateText(const char* camera, const char* key, char* out, int64_t size);
}
