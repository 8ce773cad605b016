// The view subcommand: a live camera viewer served to a local web browser.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "host/host_app.h"
#include "tools/qmgrab/grab.h"

namespace qmgrab {

struct ViewOptions {
  host::OpenParams open;
  std::string colorSpace = "default";
  bool externalTrigger = false;
  std::vector<std::string> settings;  // NAME=VALUE, applied after the open
  std::string mode = "sync";
  std::string bind = "127.0.0.1";
  int port = 8080;
  std::string outDir = ".";
  std::string recordDir;  // record from the start into this folder
  int64_t recordEvery = 1;
};

// Adds the subcommand and its options to the application; the options land in `options`.
CLI::App* AddViewCommand(CLI::App& app, ViewOptions& options);

// Opens the camera, serves the viewer, prints its address and runs until interrupted (Ctrl-C,
// SIGTERM), then closes the camera. The interface must be loaded.
int RunView(ViewOptions options, std::ostream& out, std::ostream& err);

}  // namespace qmgrab
