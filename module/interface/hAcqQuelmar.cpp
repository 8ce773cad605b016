// Registration with the host: module state, the slot table, FGInit, the open request and the
// routines that have nothing to do in this interface, plus the small text and slot helpers.
#include "module/interface/hAcqQuelmar.h"

#include <cstring>

#include "module/acquisition/acquisition.h"
#include "module/parameters/parameters.h"
#include "module/sdk/sdk_loader.h"

SlotRecord g_SlotTable[kSlotCount];
int32_t giOpenCount = 0;
FGClass* g_FGClass = nullptr;
CameraDeviceInfo g_CameraList[kMaxCameras];
int32_t giCameraCounts = kMaxCameras;

void ClearSlot(SlotRecord* slot) {
  // Every byte, padding included, becomes zero; the atomics are then given their zero values
  // through their own interface so that they hold a defined state.
  std::memset(static_cast<void*>(slot), 0, sizeof(SlotRecord));
  slot->transferEndCallback.store(nullptr, std::memory_order_relaxed);
  slot->transferEndContext.store(nullptr, std::memory_order_relaxed);
  slot->latestFrame.store(nullptr, std::memory_order_relaxed);
}

void CopySdkText(char* out, size_t outSize, const char* field, size_t fieldSize) {
  if (out == nullptr || outSize == 0) return;
  size_t n = 0;
  if (field != nullptr) {
    // The field may lack a terminator: never read past its last byte.
    while (n < fieldSize && field[n] != '\0') ++n;
  }
  if (n > outSize - 1) n = outSize - 1;
  if (n > 0) std::memcpy(out, field, n);
  out[n] = '\0';
}

bool EqualsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

namespace {

constexpr int32_t kInterfaceVersion = 6;

// Writes a default text with its terminator and nothing after it.
void SetDefaultText(char (&member)[FG_TEXT_LEN], const char* text) { std::memcpy(member, text, std::strlen(text) + 1); }

}  // namespace

extern "C" Herror FGInit(Hproc_handle /*proc_id*/, FGClass* fgclass) {
  // Until start-up has bound and initialised the SDK nothing is written.
  if (giSdkLoaded == 0) return H_MSG_FAIL;
  if (fgclass == nullptr) return H_MSG_FAIL;

  for (int i = 0; i < kSlotCount; ++i) {
    ClearSlot(&g_SlotTable[i]);
    g_SlotTable[i].slotIndex = i;
  }

  fgclass->num_instances = 0;
  fgclass->interface_version = kInterfaceVersion;
  fgclass->available = true;
  fgclass->max_instances = kSlotCount;

  fgclass->OpenRequest = FGOpenRequest;
  fgclass->Open = FGOpen;
  fgclass->Close = FGClose;
  fgclass->Grab = FGGrab;
  fgclass->GrabStart = FGGrabStart;
  fgclass->GrabAsync = FGGrabAsync;
  fgclass->GrabData = FGGrabData;
  fgclass->GrabDataAsync = FGGrabDataAsync;
  fgclass->Info = FGInfo;
  fgclass->SetParam = FGSetParam;
  fgclass->GetParam = FGGetParam;
  fgclass->SetLut = FGSetLut;
  fgclass->GetLut = FGGetLut;
  fgclass->SetCallback = FGSetCallback;
  fgclass->GetCallback = FGGetCallback;

  fgclass->horizontal_resolution = 1;
  fgclass->vertical_resolution = 1;
  fgclass->image_width = 0;
  fgclass->image_height = 0;
  fgclass->start_row = 0;
  fgclass->start_col = 0;
  fgclass->field = 4;
  fgclass->bits_per_channel = 8;
  SetDefaultText(fgclass->color_space, "Gray");
  fgclass->gain = 1.0f;
  fgclass->external_trigger = false;
  SetDefaultText(fgclass->camera_type, "auto");
  SetDefaultText(fgclass->device, "0");
  fgclass->port = 0;
  fgclass->line_in = 0;

  giOpenCount = 0;
  g_FGClass = fgclass;
  return H_MSG_OK;
}

FGInstance** FGOpenRequest(Hproc_handle /*proc_id*/, FGInstance* fginst) {
  if (giOpenCount >= kSlotCount) return nullptr;
  // Without a registered class there is no instance table to hand out.
  if (g_FGClass == nullptr || fginst == nullptr) return nullptr;
  for (int i = 0; i < kSlotCount; ++i) {
    if (g_SlotTable[i].board == nullptr) {
      // The slot is not marked: it stays free until an open gives it a board.
      fginst->gen_pointer = &g_SlotTable[i];
      return &g_FGClass->instance[i];
    }
  }
  return nullptr;
}

Herror SetInstParam(FGInstance* /*fginst*/) { return H_MSG_OK; }

Herror FGSetLut(Hproc_handle /*proc_id*/, FGInstance* /*fginst*/, int32_t* /*red*/, int32_t* /*green*/,
                int32_t* /*blue*/, int32_t /*num*/) {
  return H_MSG_OK;
}

Herror FGGetLut(Hproc_handle /*proc_id*/, FGInstance* /*fginst*/, int32_t* /*red*/, int32_t* /*green*/,
                int32_t* /*blue*/, int32_t* num) {
  // The interface has no look-up table.
  if (num != nullptr) *num = 0;
  return H_MSG_OK;
}
