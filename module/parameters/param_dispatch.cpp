// Parameter set and get dispatch, and the three suffix queries answered from the catalogue's entries.
#include <cstring>

#include "module/parameters/param_handlers.h"

namespace {

// Scans in catalogue order and returns the first match that also has the wanted handler. A name
// without a setter is therefore unknown to a set, and one without a getter unknown to a get.
const ParamEntry* FindEntry(const char* name, bool forSet) {
  for (const ParamEntry& e : g_ParamCatalogue) {
    if ((forSet ? e.set != nullptr : e.get != nullptr) && EqualsNoCase(e.name, name)) return &e;
  }
  return nullptr;
}

// The value's 32-bit float form: integers by conversion, reals rounded to single precision.
float FloatOf(const Hcpar& value) {
  // Single precision holds integers exactly only up to 2^24: 16777217 becomes 16777216, so
  // handlers needing the exact integer must read the value itself.
  if (value.type == LONG_PAR) return static_cast<float>(value.par.l);
  if (value.type == DOUBLE_PAR) return static_cast<float>(value.par.f);
  return 0.0f;
}

// The entry a suffix query asks about: the one whose name equals, without regard to case, the query
// without its last suffixLength bytes. Null when no entry has that name.
const ParamEntry* FindQueried(const char* query, size_t suffixLength) {
  // The caller must have confirmed the suffix first, since a shorter query would wrap this
  // unsigned subtraction. "gamma_range" gives 11 - 6 = 5.
  const size_t n = std::strlen(query) - suffixLength;
  for (const ParamEntry& e : g_ParamCatalogue) {
    size_t i = 0;
    for (; i < n && e.name[i] != '\0'; ++i) {
      unsigned char a = static_cast<unsigned char>(e.name[i]);
      unsigned char b = static_cast<unsigned char>(query[i]);
      if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
      if (a != b) break;
    }
    // Both lengths must agree, or a mere prefix would match. Testing i == n first keeps the read
    // of name[n] inside the entry's text.
    if (i == n && e.name[n] == '\0') return &e;
  }
  return nullptr;
}

// On success four elements are written, so the caller's array must hold that many; on failure
// neither the array nor the count is touched.
Herror QueryRange(const ParamEntry* e, Hcpar* values, int32_t* count) {
  if (e == nullptr || e->range.type == 0) return H_ERR_FGPARAM;
  for (int i = 0; i < 4; ++i) {
    if (e->range.type == DOUBLE_PAR) {
      AnswerReal(values[i], e->range.real[i]);
    } else {
      AnswerInt(values[i], e->range.integer[i]);
    }
  }
  *count = 4;
  return H_MSG_OK;
}

Herror QueryValues(const ParamEntry* e, Hcpar* values, int32_t* count) {
  if (e == nullptr || e->values.count == 0) return H_ERR_FGPARAM;
  for (int32_t i = 0; i < e->values.count; ++i) {
    if (e->values.type == LONG_PAR) {
      AnswerInt(values[i], e->values.integers[i]);
    } else {
      AnswerText(values[i], e->values.texts[i]);
    }
  }
  *count = e->values.count;
  return H_MSG_OK;
}

// Takes no count because FGGetParam has already set it to 1.
Herror QueryDescription(const ParamEntry* e, Hcpar* values) {
  if (e == nullptr || e->description == nullptr) return H_ERR_FGPARAM;
  AnswerText(values[0], e->description);
  return H_MSG_OK;
}

}  // namespace

Herror FGSetParam(Hproc_handle, FGInstance* fginst, const char* param, Hcpar* value) {
  if (param == nullptr) return H_ERR_FGPARAM;
  const ParamEntry* entry = FindEntry(param, true);
  // An unknown name is reported before a null value, and both before a missing slot.
  if (entry == nullptr) return H_ERR_FGPARAM;
  if (value == nullptr) return H_ERR_FGWPT;
  SlotRecord* slot = fginst != nullptr ? SlotOf(fginst) : nullptr;
  if (slot == nullptr) return H_MSG_FAIL;  // an instance the open-request never tied to a slot
  return entry->set(fginst, slot, *value, FloatOf(*value));
}

Herror FGGetParam(Hproc_handle, FGInstance* fginst, const char* param, Hcpar* values, int32_t* num_values) {
  // Set before any test, because the get handlers receive no count and rely on this 1.
  if (num_values != nullptr) *num_values = 1;
  if (param == nullptr || values == nullptr || num_values == nullptr) return H_ERR_FGPARAM;
  const ParamEntry* entry = FindEntry(param, false);
  // A full name with a getter wins over a suffix reading. Only this branch needs an instance; the
  // suffix queries below also work with a null one.
  if (entry != nullptr) {
    SlotRecord* slot = fginst != nullptr ? SlotOf(fginst) : nullptr;
    if (slot == nullptr) return H_MSG_FAIL;
    return entry->get(fginst, slot, values[0]);
  }
  static const char kRange[] = "_range";
  static const char kValues[] = "_values";
  static const char kDescription[] = "_description";
  // The suffix must match in exact case while the name before it need not: "GAMMA_range" and
  // "gamma_range" ask about the same entry, "gamma_RANGE" about none.
  if (HasSuffix(param, kRange)) return QueryRange(FindQueried(param, sizeof(kRange) - 1), values, num_values);
  if (HasSuffix(param, kValues)) return QueryValues(FindQueried(param, sizeof(kValues) - 1), values, num_values);
  if (HasSuffix(param, kDescription)) return QueryDescription(FindQueried(param, sizeof(kDescription) - 1), values);
  return H_ERR_FGPARAM;
}

bool HasSuffix(const char* name, const char* suffix) {
  if (name == nullptr || suffix == nullptr) return false;
  const size_t n = std::strlen(name);
  const size_t s = std::strlen(suffix);
  // The length test comes first so that n - s cannot wrap and memcmp stays inside name.
  return n >= s && std::memcmp(name + (n - s), suffix, s) == 0;
}
