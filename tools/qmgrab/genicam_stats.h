// The GenICam SDK's stream statistics for the grab summary: found by their exported names in the
// camera SDK the module loaded, so the tool needs no link to it; other SDKs have none.
#pragma once

#include <string>

namespace qmgrab {

// Summary lines ("  stream:  ...", each ending in a newline) for the open camera of that device
// name ("name@port"), or empty when the loaded SDK offers no statistics for it.
std::string GenicamStreamSummary(const std::string& deviceName);

}  // namespace qmgrab
