// The interface's information queries: description, revision, defaults, parameter lists, value lists
// of the generic open parameters and the connected cameras.
#include <cstdio>

#include "module/parameters/param_handlers.h"

namespace {

// Names and count text of the last camera-list query; that query's answer points into them. One
// bounded name for every camera an enumeration can return.
char g_CameraNames[kMaxCameras][kDeviceNameSize];
char g_CameraCountText[64];

constexpr int32_t kAllocTag = -112;

const char kUnused[] = "Unused.";
const char kUnsupported[] = "Unsupported query!";
const char kEmptyText[] = "";

const char* const kExternalTriggerValues[] = {"false", "true"};

// A host-owned list of count elements (checked call).
Herror AllocValues(Hproc_handle proc_id, int32_t count, Hcpar** list) {
  const size_t size = static_cast<size_t>(count) * sizeof(Hcpar);
  void* mem = nullptr;
  const Herror err = QM_HOST_ALLOC(proc_id, size, kAllocTag, &mem);
  if (err != H_MSG_OK) return err;
  *list = static_cast<Hcpar*>(mem);
  return H_MSG_OK;
}

void SetAnswer(char** info, const char* text) { *info = const_cast<char*>(text); }

void NoValues(Hcpar** values, int32_t* numValues) {
  *values = nullptr;
  *numValues = 0;
}

// A list of texts from a name table.
Herror AnswerTexts(Hproc_handle proc_id, const char* const* texts, int32_t count, Hcpar** values, int32_t* numValues) {
  Hcpar* list = nullptr;
  const Herror err = AllocValues(proc_id, count, &list);
  if (err != H_MSG_OK) return err;
  for (int32_t i = 0; i < count; ++i) AnswerText(list[i], texts[i]);
  *values = list;
  *numValues = count;
  return H_MSG_OK;
}

// Query 12: a fresh enumeration; the count text and one name per camera, as an open selects them.
Herror AnswerCameraList(Hproc_handle proc_id, char** info, Hcpar** values, int32_t* numValues) {
  giCameraCounts = kMaxCameras;
  const CameraSdkStatus status = CamSdk(CameraEnumerateDevice, g_CameraList, &giCameraCounts);
  if (status != CAMERA_STATUS_SUCCESS || giCameraCounts <= 0) {
    SetAnswer(info, Message(MsgNoDevice));
    NoValues(values, numValues);
    return H_MSG_OK;
  }
  if (giCameraCounts > kMaxCameras) giCameraCounts = kMaxCameras;  // never more than the list holds
  const int32_t count = giCameraCounts;
  std::snprintf(g_CameraCountText, sizeof(g_CameraCountText), Message(MsgCamerasAvailable), count);
  SetAnswer(info, g_CameraCountText);
  Hcpar* list = nullptr;
  const Herror err = AllocValues(proc_id, count, &list);
  if (err != H_MSG_OK) return err;
  for (int32_t i = 0; i < count; ++i) {
    BuildDeviceName(g_CameraList[i], g_CameraNames[i], sizeof(g_CameraNames[i]));
    AnswerText(list[i], g_CameraNames[i]);
  }
  *values = list;
  *numValues = count;
  return H_MSG_OK;
}

}  // namespace

Herror FGInfo(Hproc_handle proc_id, int32_t query, char** info, Hcpar** values, int32_t* numValues) {
  if (info == nullptr || values == nullptr || numValues == nullptr) return H_MSG_FAIL;
  switch (static_cast<uint32_t>(query)) {
    case 0:
    case 8:
    case 19:
    case 20:
    case 23:
      SetAnswer(info, kUnused);
      NoValues(values, numValues);
      return H_MSG_OK;
    case 1:
      SetAnswer(info, Message(MsgNoDevice));
      NoValues(values, numValues);
      return H_MSG_OK;
    case 2:
      SetAnswer(info, "HALCON image acquisition interface for Quelmar.");
      NoValues(values, numValues);
      return H_MSG_OK;
    case 3: {
      SetAnswer(info, "Default values (as used for open_framegrabber).");
      FGClass* fgClass = g_FGClass;
      // A checked call traces its source text as written, and the host expects these texts exactly.
      // clang-format off
      const Herror err = HCkCall(HFgGetDefaults(proc_id,fgClass,values,numValues));
      // clang-format on
      return err <= H_MSG_OK ? H_MSG_OK : err;
    }
    case 4:
      SetAnswer(info, "Additional parameters for this image acquisition interface.");
      return AnswerTexts(proc_id, g_ParamsList, kParamsListCount, values, numValues);
    case 5: {
      SetAnswer(info, "Info about installed cameras.");
      const char* const empty[] = {kEmptyText};
      return AnswerTexts(proc_id, empty, 1, values, numValues);
    }
    case 6: {
      SetAnswer(info, "Current interface revision.");
      const char* const revision[] = {"12.0.0.0"};
      return AnswerTexts(proc_id, revision, 1, values, numValues);
    }
    case 9: {
      SetAnswer(info, "Value list for BitsPerChannel parameter.");
      Hcpar* list = nullptr;
      const Herror err = AllocValues(proc_id, kBitsPerChannelValueCount, &list);
      if (err != H_MSG_OK) return err;
      for (int32_t i = 0; i < kBitsPerChannelValueCount; ++i) AnswerInt(list[i], g_BitsPerChannelValues[i]);
      *values = list;
      *numValues = kBitsPerChannelValueCount;
      return H_MSG_OK;
    }
    case 10:
      SetAnswer(info, "Value list for ColorSpace parameter.");
      return AnswerTexts(proc_id, g_ColorSpaceTexts.names, g_ColorSpaceTexts.count, values, numValues);
    case 11:
      SetAnswer(info, "Value list for ExternalTrigger parameter.");
      return AnswerTexts(proc_id, kExternalTriggerValues, 2, values, numValues);
    case 12:
      return AnswerCameraList(proc_id, info, values, numValues);
    case 13:
      SetAnswer(info, "Additional read-only parameters for this interface.");
      return AnswerTexts(proc_id, g_ReadOnlyParamsList, kReadOnlyParamCount, values, numValues);
    case 14:
      SetAnswer(info, "Additional write-only parameters for this interface.");
      return AnswerTexts(proc_id, g_WriteOnlyParamsList, kWriteOnlyParamCount, values, numValues);
    default:  // 7, 15 to 18, 21, 22, above 23, negative numbers
      SetAnswer(info, kUnsupported);
      NoValues(values, numValues);
      return H_MSG_OK;
  }
}
