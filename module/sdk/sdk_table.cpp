// The camera SDK's entry-point table and the export names it is bound by, both generated from the
// one list of entry points.
#include "module/sdk/camera_sdk.h"

SdkEntryPoints g_Sdk = {};

const char* const g_SdkExportNames[kSdkEntryPointCount] = {
#define QM_SDK_NAME_CALLED(ret, name, params) #name,
#define QM_SDK_NAME_BOUND(name) #name,
    QM_SDK_CALLED(QM_SDK_NAME_CALLED) QM_SDK_BOUND(QM_SDK_NAME_BOUND)
#undef QM_SDK_NAME_CALLED
#undef QM_SDK_NAME_BOUND
};

namespace {
// The list holds exactly as many names as the table has pointers, and every pointer is one word:
// entry i of the name list names pointer i of the table.
#define QM_SDK_COUNT_CALLED(ret, name, params) +1
#define QM_SDK_COUNT_BOUND(name) +1
constexpr int kCalledCount = 0 QM_SDK_CALLED(QM_SDK_COUNT_CALLED);
constexpr int kBoundCount = 0 QM_SDK_BOUND(QM_SDK_COUNT_BOUND);
#undef QM_SDK_COUNT_CALLED
#undef QM_SDK_COUNT_BOUND
static_assert(kCalledCount == 89, "the module calls 89 SDK operations");
static_assert(kBoundCount == 264, "264 entry points are bound and never called");
static_assert(kCalledCount + kBoundCount == kSdkEntryPointCount, "one name per table pointer");
static_assert(sizeof(SdkEntryPoints) == kSdkEntryPointCount * sizeof(void (*)(void)),
              "the table is a plain array of entry points");
}  // namespace
