// A fixture of the format check: laid out as .clang-format wants it.
#pragma once

inline int Twice(int v) { return 2 * v; }
