// Direct binding of the module's SDK table to the linked simulated SDK.
#include "tests/support/sim_binding.h"

#include "cameras/simulator/camera_api.h"

namespace qmtest {

void BindSdkToSimulator() {
#define QM_BIND_CALLED(ret, name, params) g_Sdk.name = &::name;
  QM_SDK_CALLED(QM_BIND_CALLED)
#undef QM_BIND_CALLED
}

}  // namespace qmtest
