// The tool's version, as --version and the PNG files' "Software" text give it.
#pragma once

#ifndef QMGRAB_VERSION
#  define QMGRAB_VERSION "0.0.0"
#endif

namespace qmgrab {

inline constexpr const char* kQmgrabVersionText = "qmgrab " QMGRAB_VERSION;

}  // namespace qmgrab
