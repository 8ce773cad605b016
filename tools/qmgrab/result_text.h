// Readable texts for the result codes that the acquisition interface and the host return.
#pragma once

#include <cstdint>
#include <string>

namespace qmgrab {

// The tool's own one-line text for a result code, or an empty text for a code the interface does
// not return.
const char* ResultText(uint32_t code);

// "error 5302: no camera found, ..." — the code with its text (or "unknown error" for others).
std::string DescribeResult(uint32_t code);

}  // namespace qmgrab
