// The programs the viewer's tests start in the background (qmgrab view, the browser script) run as
// qmtest::ChildProcess; these read what they write.
#pragma once

#include <chrono>
#include <string>

#include "tests/support/child_process.h"

namespace qmtest {

// Reads a whole file ("" when it cannot).
std::string ReadFile(const std::string& path);

// Waits until the file holds a line with "http://" and returns the address from it
// ("http://127.0.0.1:PORT/"); "" after the timeout or when the program has ended.
std::string WaitForUrl(ChildProcess& child, const std::string& outPath, std::chrono::milliseconds timeout);

}  // namespace qmtest
