// Parameter values as the host passes them to the module, for tests.
#pragma once

#include <cstdint>

#include "host/halcon_host.h"

namespace qmtest {

// Parameter values as the host passes them: an integer, a real, a text (not copied).
inline Hcpar Int(int64_t v) {
  Hcpar p{};
  p.par.l = v;
  p.type = LONG_PAR;
  return p;
}
inline Hcpar Real(double v) {
  Hcpar p{};
  p.par.f = v;
  p.type = DOUBLE_PAR;
  return p;
}
inline Hcpar Text(const char* v) {
  Hcpar p{};
  p.par.s = const_cast<char*>(v);
  p.type = STRING_PAR;
  return p;
}

}  // namespace qmtest
