// The messages the interface shows or returns, in English, Simplified Chinese (GBK bytes) and
// Traditional Chinese (Big5 bytes); the column is the module's language index.
#pragma once

#include <cstdint>

enum MessageId : int32_t {
  MsgNoDevice = 0,
  MsgCamerasAvailable = 1,   // contains one "%d" for the number of cameras
  MsgNoExternalTrigger = 2,
  MsgBitsPerChannel = 3,
  kMessageCount = 4,
};

constexpr int32_t kLanguageCount = 3;

extern const char* const g_MessageTable[kMessageCount][kLanguageCount];

// The text of a message in the language of giLanguage (English for an index out of range).
const char* Message(MessageId id);
