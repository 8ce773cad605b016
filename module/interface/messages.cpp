// The interface's four messages in English, Simplified Chinese (GBK bytes) and Traditional Chinese
// (Big5 bytes), and their look-up by the module's language index.
#include "module/interface/hAcqQuelmar.h"

#include "module/sdk/sdk_loader.h"

// The Chinese texts are code-page bytes, passed on without conversion; each row reads
//   English / Simplified Chinese / Traditional Chinese.
const char* const g_MessageTable[kMessageCount][kLanguageCount] = {
    // MsgNoDevice: 没有可用的设备 / 沒有可用的設備
    {"No device was found!", "\xC3\xBB\xD3\xD0\xBF\xC9\xD3\xC3\xB5\xC4\xC9\xE8\xB1\xB8",
     "\xA8\x53\xA6\xB3\xA5\x69\xA5\xCE\xAA\xBA\xB3\x5D\xB3\xC6"},
    // MsgCamerasAvailable: 可用的相机个数:%d / 可用的相機個數:%d
    {"Cameras available:%d", "\xBF\xC9\xD3\xC3\xB5\xC4\xCF\xE0\xBB\xFA\xB8\xF6\xCA\xFD:%d",
     "\xA5\x69\xA5\xCE\xAA\xBA\xAC\xDB\xBE\xF7\xAD\xD3\xBC\xC6:%d"},
    // MsgNoExternalTrigger: 当前相机不支持外触发模式 / 當前相機不支持外觸發模式
    {"External trigger is not surpported by this camera",
     "\xB5\xB1\xC7\xB0\xCF\xE0\xBB\xFA\xB2\xBB\xD6\xA7\xB3\xD6\xCD\xE2\xB4\xA5\xB7\xA2\xC4\xA3\xCA\xBD",
     "\xB7\xED\xAB\x65\xAC\xDB\xBE\xF7\xA4\xA3\xA4\xE4\xAB\xF9\xA5\x7E\xC4\xB2\xB5\x6F\xBC\xD2\xA6\xA1"},
    // MsgBitsPerChannel: 位深度设置错误!RGB24模式下，每个通道的位深度只能是8 (and its traditional form)
    {"The bit per channel is not set correctly!For RGB24 bit per channel is 8.",
     "\xCE\xBB\xC9\xEE\xB6\xC8\xC9\xE8\xD6\xC3\xB4\xED\xCE\xF3!RGB24\xC4\xA3\xCA\xBD\xCF\xC2\xA3\xAC\xC3\xBF"
     "\xB8\xF6\xCD\xA8\xB5\xC0\xB5\xC4\xCE\xBB\xC9\xEE\xB6\xC8\xD6\xBB\xC4\xDC\xCA\xC7"
     "8",
     "\xA6\xEC\xB2\x60\xAB\xD7\xB3\x5D\xB8\x6D\xBF\xF9\xBB\x7E!RGB24\xBC\xD2\xA6\xA1\xA4\x55\xA1\x41\xA8\x43"
     "\xAD\xD3\xB3\x71\xB9\x44\xAA\xBA\xA6\xEC\xB2\x60\xAB\xD7\xA5\x75\xAF\xE0\xAC\x4F"
     "8"},
};

const char* Message(MessageId id) {
  if (id < 0 || id >= kMessageCount) return "";
  const int32_t lang = (giLanguage >= 0 && giLanguage < kLanguageCount) ? giLanguage : 0;
  return g_MessageTable[id][lang];
}
