// Fixtures kept as files under tests/data/.
#include "tests/support/test_data.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qmtest {

std::string DataPath(const std::string& name) {
  std::string path = std::string(QM_TEST_DATA_DIR) + "/" + name;
#if defined(_WIN32)
  // The path "/a/b" becomes "Z:\a\b".
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
#else
  return path;
#endif
}

std::string DataText(const std::string& name) {
  const std::string path = DataPath(name);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Inserting a stream buffer that yields no characters also sets the fail state, so an empty
  // fixture ends the program just as a missing one does.
  if (!in || !(text << in.rdbuf())) {
    std::fprintf(stderr, "test fixture %s cannot be read\n", path.c_str());
    std::abort();
  }
  return text.str();
}

}  // namespace qmtest
