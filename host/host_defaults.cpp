// Host defaults service: the class record's fifteen default open values as a host-owned value list.
#include <cstring>
#include <string>

#include "host_errors.h"
#include "host_state.h"

namespace {

// The record's text member up to its terminator or its end, whichever comes first.
std::string BoundedText(const char (&text)[FG_TEXT_LEN]) {
  const void* end = std::memchr(text, '\0', FG_TEXT_LEN);
  size_t n = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : size_t{FG_TEXT_LEN};
  return std::string(text, n);
}

}  // namespace

extern "C" {

// The list is one host block: fifteen values, then the texts they point to. The caller owns it and
// gives it back with HXFree (the application operators do so once they have read it).
QM_HOST_API Herror HFgGetDefaults(Hproc_handle /*proc_id*/, FGClass* fgclass, Hcpar** values, int32_t* num_values) {
  using namespace host::detail;
  {
    HostState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.failGetDefaults.Strike()) return s.failGetDefaults.code;
  }
  if (fgclass == nullptr || values == nullptr || num_values == nullptr) return host::kErrBadArgument;
  const FGClass& c = *fgclass;
  const std::string texts[4] = {BoundedText(c.color_space), c.external_trigger ? "true" : "false",
                                BoundedText(c.camera_type), BoundedText(c.device)};
  constexpr int32_t kCount = 15;
  size_t bytes = sizeof(Hcpar) * kCount;
  for (const std::string& t : texts) bytes += t.size() + 1;
  void* block = AllocHostMemory(bytes);
  if (block == nullptr) return H_ERR_NOMEM;

  Hcpar* v = static_cast<Hcpar*>(block);
  char* text = static_cast<char*>(block) + sizeof(Hcpar) * kCount;
  auto integer = [](Hcpar& p, int64_t x) {
    p.par.l = x;
    p.type = LONG_PAR;
  };
  auto string = [&text](Hcpar& p, const std::string& t) {
    std::memcpy(text, t.c_str(), t.size() + 1);
    p.par.s = text;
    p.type = STRING_PAR;
    text += t.size() + 1;
  };
  integer(v[0], c.horizontal_resolution);
  integer(v[1], c.vertical_resolution);
  integer(v[2], c.image_width);
  integer(v[3], c.image_height);
  integer(v[4], c.start_row);
  integer(v[5], c.start_col);
  integer(v[6], c.field);
  integer(v[7], c.bits_per_channel);
  string(v[8], texts[0]);
  v[9].par.f = static_cast<double>(c.gain);
  v[9].type = DOUBLE_PAR;
  string(v[10], texts[1]);
  string(v[11], texts[2]);
  string(v[12], texts[3]);
  integer(v[13], c.port);
  integer(v[14], c.line_in);
  *values = v;
  *num_values = kCount;
  return H_MSG_OK;
}

}  // extern "C"
