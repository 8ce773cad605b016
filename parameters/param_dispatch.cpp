// Parameter set and get dispatch, and the three suffix queries answered from the catalogue's rows.
#include <cstring>

#include "parameters/param_handlers.h"

namespace {

// Entries lacking the wanted handler are skipped, so a set-only name looks unknown to a get, and a
// get-only name to a set.
const ParamEntry* FindEntry(const char* name, bool forSet) {
  for (const ParamEntry& e : g_ParamCatalogue) {
    if ((forSet ? e.set != nullptr : e.get != nullptr) && EqualsNoCase(e.name, name)) return &e;
  }
  return nullptr;
}

// The value's 32-bit float form: integers by conversion, reals rounded to single precision.
float FloatOf(const Hcpar& value) {
  if (value.type == LONG_PAR) return static_cast<float>(value.par.l);
  if (value.type == DOUBLE_PAR) return static_cast<float>(value.par.f);
  // Other types give 0, which is also a valid number, so a handler has to look at value.type to
  // tell them apart.
  return 0.0f;
}

Herror QueryRange(const char* name, Hcpar* values, int32_t* count) {
  for (const RangeRow& row : g_RangeRows) {
    if (!EqualsNoCase(row.key, name)) continue;
    for (int i = 0; i < 4; ++i) {
      if (row.type == DOUBLE_PAR) {
        AnswerReal(values[i], row.real[i]);
      } else {
        AnswerInt(values[i], row.integer[i]);
      }
    }
    *count = 4;
    return H_MSG_OK;
  }
  return H_ERR_FGPARAM;
}

Herror QueryValues(const char* name, Hcpar* values, int32_t* count) {
  for (const ValueRow& row : g_ValueRows) {
    if (!EqualsNoCase(row.key, name)) continue;
    for (int32_t i = 0; i < row.count; ++i) {
      if (row.type == LONG_PAR) {
        AnswerInt(values[i], row.integers[i]);
      } else {
        AnswerText(values[i], row.texts[i]);
      }
    }
    *count = row.count;
    return H_MSG_OK;
  }
  return H_ERR_FGPARAM;
}

Herror QueryDescription(const char* name, Hcpar* values) {
  for (const DescriptionRow& row : g_DescriptionRows) {
    if (!EqualsNoCase(row.key, name)) continue;
    AnswerText(values[0], row.text);
    return H_MSG_OK;
  }
  return H_ERR_FGPARAM;
}

}  // namespace

Herror FGSetParam(Hproc_handle, FGInstance* fginst, const char* param, Hcpar* value) {
  if (param == nullptr) return H_ERR_FGPARAM;
  const ParamEntry* entry = FindEntry(param, true);
  if (entry == nullptr) return H_ERR_FGPARAM;
  // Tested after the lookup, so an unknown name with a null value still reports H_ERR_FGPARAM.
  if (value == nullptr) return H_ERR_FGWPT;
  SlotRecord* slot = fginst != nullptr ? SlotOf(fginst) : nullptr;
  if (slot == nullptr) return H_MSG_FAIL;  // an instance the open-request never tied to a slot
  // The entry's kind is not checked here; refusing a wrong value type is left to the handler.
  return entry->set(fginst, slot, *value, FloatOf(*value));
}

Herror FGGetParam(Hproc_handle, FGInstance* fginst, const char* param, Hcpar* values, int32_t* num_values) {
  if (num_values != nullptr) *num_values = 1;
  if (param == nullptr || values == nullptr || num_values == nullptr) return H_ERR_FGPARAM;
  const ParamEntry* entry = FindEntry(param, false);
  if (entry != nullptr) {
    SlotRecord* slot = fginst != nullptr ? SlotOf(fginst) : nullptr;
    if (slot == nullptr) return H_MSG_FAIL;
    return entry->get(fginst, slot, values[0]);
  }
  if (HasSuffix(param, "_range")) return QueryRange(param, values, num_values);
  if (HasSuffix(param, "_values")) return QueryValues(param, values, num_values);
  if (HasSuffix(param, "_description")) return QueryDescription(param, values);
  return H_ERR_FGPARAM;
}

bool HasSuffix(const char* name, const char* suffix) {
  if (name == nullptr || suffix == nullptr) return false;
  const size_t n = std::strlen(name);
  const size_t s = std::strlen(suffix);
  // The length test must come first, as it keeps the pointer from landing before the start of
  // name.
  return n >= s && std::memcmp(name + (n - s), suffix, s) == 0;
}
