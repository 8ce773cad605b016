// The browsing subcommands of qmgrab: list, info, params, get and set.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qmgrab {

// Each returns the exit status; failures of single items are reported on err. The interface must
// be loaded (LoadInterface) before any of them runs.
int RunList(std::ostream& out, std::ostream& err);
int RunInfo(bool json, std::ostream& out);
int RunParams(const std::string& device, bool json, std::ostream& out, std::ostream& err);
// With `all`, every readable parameter as a settings file (see settings_file.h) instead of `names`.
int RunGet(const std::string& device, const std::vector<std::string>& names, bool all, std::ostream& out,
           std::ostream& err);
// Sets, reads back and says where the camera holds something else (exit status 3). A non-empty
// saveFile receives the settings as the camera then holds them, as a settings file.
int RunSet(const std::string& device, const std::vector<std::string>& assignments, const std::string& saveFile,
           std::ostream& out, std::ostream& err);

// Display width of a UTF-8 text (one column per character).
size_t TextWidth(const std::string& utf8);

}  // namespace qmgrab
