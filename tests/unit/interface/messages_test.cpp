// The message table: every text in each language, its code-page bytes checked against the UTF-8
// original converted by the platform's own converter, and the look-up by language index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/interface/hAcqQuelmar.h"
#include "module/sdk/sdk_loader.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

// Converts UTF-8 text to a Chinese code page: "GBK" (Windows 936) or "BIG5" (Windows 950).
std::string FromUtf8(const std::string& utf8, const char* codePage) {
#if defined(_WIN32)
  const UINT cp = std::strcmp(codePage, "GBK") == 0 ? 936 : 950;
  const int wide =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (wide <= 0) return "<conversion failed>";
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], wide);
  BOOL lossy = FALSE;
  const int bytes = WideCharToMultiByte(cp, 0, w.data(), wide, nullptr, 0, nullptr, &lossy);
  if (bytes <= 0 || lossy) return "<conversion failed>";
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(cp, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
  return out;
#else
  iconv_t cd = iconv_open(codePage, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string in = utf8;
  std::string out(in.size() * 4 + 4, '\0');
  char* pin = &in[0];
  char* pout = &out[0];
  size_t inLeft = in.size();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || inLeft != 0) return "<conversion failed>";
  out.resize(out.size() - outLeft);
  return out;
#endif
}

struct MessageRow {
  MessageId id;
  const char* english;
  const char* simplified;   // UTF-8 original of the GBK text
  const char* traditional;  // UTF-8 original of the Big5 text
};

const MessageRow kRows[] = {
    {MsgNoDevice, "No device was found!", u8"没有可用的设备", u8"沒有可用的設備"},
    {MsgCamerasAvailable, "Cameras available:%d", u8"可用的相机个数:%d", u8"可用的相機個數:%d"},
    {MsgNoExternalTrigger, "External trigger is not surpported by this camera", u8"当前相机不支持外触发模式",
     u8"當前相機不支持外觸發模式"},
    {MsgBitsPerChannel, "The bit per channel is not set correctly!For RGB24 bit per channel is 8.",
     u8"位深度设置错误!RGB24模式下，每个通道的位深度只能是8", u8"位深度設置錯誤!RGB24模式下，每個通道的位深度只能是8"},
};

class MessageTable : public ::testing::Test {
 protected:
  void TearDown() override { giLanguage = 0; }
};

// Wrong bytes in any column: a message box or an information answer shows garbage.
TEST_F(MessageTable, EveryTextHoldsItsCodePageBytes) {
  for (const MessageRow& row : kRows) {
    SCOPED_TRACE(row.english);
    const std::string gbk = FromUtf8(row.simplified, "GBK");
    const std::string big5 = FromUtf8(row.traditional, "BIG5");
    ASSERT_GT(gbk.size(), 0u);
    ASSERT_NE(gbk[0], '<') << gbk;
    ASSERT_NE(big5[0], '<') << big5;
    EXPECT_EQ(std::string(g_MessageTable[row.id][0]), row.english);
    EXPECT_EQ(std::string(g_MessageTable[row.id][1]), gbk);
    EXPECT_EQ(std::string(g_MessageTable[row.id][2]), big5);
    // The Chinese columns really are double-byte texts, not ASCII or UTF-8 look-alikes.
    EXPECT_NE(std::string(g_MessageTable[row.id][1]), row.simplified);
    EXPECT_NE(std::string(g_MessageTable[row.id][2]), row.traditional);
  }
}

// The count message is a format with exactly one integer conversion in each language.
TEST_F(MessageTable, CountMessageHasOneIntegerConversionInEveryLanguage) {
  for (int lang = 0; lang < kLanguageCount; ++lang) {
    const std::string text = g_MessageTable[MsgCamerasAvailable][lang];
    SCOPED_TRACE(lang);
    EXPECT_EQ(text.find("%d"), text.rfind("%d"));
    ASSERT_NE(text.find("%d"), std::string::npos);
    EXPECT_EQ(text.find('%'), text.find("%d"));
    EXPECT_EQ(text.substr(text.size() - 3), ":%d");
  }
}

// The language index selects the column; an index the table does not know falls back to English.
TEST_F(MessageTable, LookUpFollowsTheLanguageIndex) {
  struct Case {
    int32_t language;
    int column;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {1000, 0}};
  for (const Case& c : cases) {
    giLanguage = c.language;
    SCOPED_TRACE(c.language);
    for (const MessageRow& row : kRows) {
      EXPECT_EQ(Message(row.id), g_MessageTable[row.id][c.column]);  // the stored pointer itself
    }
  }
}

TEST_F(MessageTable, UnknownMessageGivesAnEmptyText) {
  giLanguage = 1;
  ASSERT_NE(Message(static_cast<MessageId>(kMessageCount)), nullptr);
  EXPECT_STREQ(Message(static_cast<MessageId>(kMessageCount)), "");
  EXPECT_STREQ(Message(static_cast<MessageId>(-1)), "");
}

}  // namespace
