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
int RunGet(const std::string& device, const std::vector<std::string>& names, std::ostream& out, std::ostream& err);
int RunSet(const std::string& device, const std::vector<std::string>& assignments, std::ostream& out,
           std::ostream& err);

// Display width of a UTF-8 text (one column per character).
size_t TextWidth(const std::string& utf8);

}  // namespace qmgrab
