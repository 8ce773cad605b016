// Error numbers of the host stand-in's own refusals (bad handles, bad arguments, faulty interfaces).
#pragma once

#include "halcon_host.h"

namespace host {

// Chosen apart from the interface's acquisition codes (5300-5399) and the memory code 6001.
enum : Herror {
  kErrBadHandle = 9101,          // the handle is not an open frame grabber of this host
  kErrBadArgument = 9102,        // a null output, an unknown type, a negative size, a text too long
  kErrNoInterface = 9103,        // the interface's module file cannot be loaded
  kErrNoInitEntry = 9104,        // the module exports no FGInit
  kErrInterfaceUnusable = 9105,  // the class record is unavailable or lacks a routine
  kErrInstanceLimit = 9106,      // the open request found no free instance
  kErrInterfaceFault = 9107,     // the interface answered something impossible (bad count, foreign memory)
  kErrUnknownMemory = 9108,      // free of memory this host did not hand out
  kErrUnknownVariable = 9109,    // system variable other than 64, or an unknown access mode
  kErrBadImageType = 9110,       // pixel type other than 1 and 1024
};

}  // namespace host
