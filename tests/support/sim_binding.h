// Binds the module's SDK table directly to the simulated SDK linked into a test program, so module
// routines can be driven without the registry and the library loader.
#pragma once

namespace qmtest {

// Fills every called entry of g_Sdk with the simulated SDK's operation of the same name; the
// bound-only entries stay null.
void BindSdkToSimulator();

}  // namespace qmtest
