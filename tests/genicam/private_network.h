// A network of the test process's own: a private network namespace with its loopback interface up
// and a second loopback address for a foreign camera, where the machine allows it (root, or user
// namespaces). Called first in main, before any thread exists; children inherit the namespace.
#pragma once

#include <string>

namespace qmtest {

// The label and address of the second loopback address (for a camera that is not the test's).
constexpr const char* kForeignInterface = "lo:qmforeign";
constexpr const char* kForeignAddress = "127.0.0.2";
// A third one, for a second camera of the test's own.
constexpr const char* kSecondInterface = "lo:qmsecond";
constexpr const char* kSecondAddress = "127.0.0.3";

// True when the process now has a network of its own; otherwise *why says what refused it and the
// process stays on the machine's network.
bool EnterPrivateNetwork(std::string* why);

}  // namespace qmtest
