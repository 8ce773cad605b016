// The device name by which a host device text selects an enumerated camera.
#include <cstdio>
#include <cstring>

#include "module/interface/hAcqQuelmar.h"

// Camera name, then "@ETH" and the port text from the first digit after its last "@" (the name
// alone when the port text has no "@"). Both fields are read only within their 32 bytes, so an
// unterminated SDK text is safe; the result is cut to outSize, which kDeviceNameSize always covers.
void BuildDeviceName(const CameraDeviceInfo& entry, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  char name[sizeof(entry.acFriendlyName) + 1];
  char port[sizeof(entry.acPortType) + 1];
  CopySdkText(name, sizeof(name), entry.acFriendlyName, sizeof(entry.acFriendlyName));
  CopySdkText(port, sizeof(port), entry.acPortType, sizeof(entry.acPortType));

  const char* at = std::strrchr(port, '@');
  if (at == nullptr) {
    std::snprintf(out, outSize, "%s", name);
    return;
  }
  const char* rest = at + 1;
  while (*rest != '\0' && (*rest < '0' || *rest > '9')) ++rest;
  std::snprintf(out, outSize, "%s@ETH%s", name, rest);
}
