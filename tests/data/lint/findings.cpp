// A fixture of the lint check: two findings of the project's checks, and a third marked on its line.
#include <cstddef>
#include <vector>

std::vector<int> Squares(int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(i * i);
  return out;
}

size_t Area(int w, int h) { return w * h; }

size_t MarkedArea(int w, int h) { return w * h; }  // NOLINT(bugprone-implicit-widening-of-multiplication-result)
