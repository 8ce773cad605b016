// The helpers every part of the module shares: slot clearing, bounded copies of the SDK's fixed
// texts, and the case-blind comparison of names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/interface/hAcqQuelmar.h"

namespace {

// Catches a clear that leaves a frame, a callback or a board behind.
TEST(SlotHelpers, ClearSlotZeroesEveryField) {
  static BoardRecord board;
  SlotRecord slot;
  std::memset(static_cast<void*>(&slot), 0x5A, sizeof(slot));
  slot.board = &board;
  slot.latestFrame.store(reinterpret_cast<uint8_t*>(&board));
  slot.transferEndContext.store(&board);

  ClearSlot(&slot);

  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&slot);
  size_t nonZero = 0;
  for (size_t i = 0; i < sizeof(slot); ++i) nonZero += bytes[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  EXPECT_EQ(slot.board, nullptr);
  EXPECT_EQ(slot.latestFrame.load(), nullptr);
  EXPECT_EQ(slot.transferEndCallback.load(), nullptr);
  EXPECT_EQ(slot.cameraHandle, 0);
}

// Catches reads past an SDK field that lacks a terminator and writes past the output buffer.
TEST(TextHelpers, CopySdkTextStaysWithinFieldAndBuffer) {
  struct Case {
    const char* what;
    std::string field;  // the field's bytes (may lack a terminator)
    size_t outSize;
    std::string expected;
  };
  const std::string full32(32, 'S');
  const Case cases[] = {
      {"terminated text", std::string("SN-0042\0garbage", 15), 64, "SN-0042"},
      {"field full, no terminator", full32, 64, full32},
      {"output shorter than the text", "ABCDEFGH", 5, "ABCD"},
      {"output of one byte", "ABC", 1, ""},
      {"empty field", std::string("\0\0\0\0", 4), 16, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The field in a buffer of exactly its size, so a read past it is caught by the sanitizer.
    std::unique_ptr<char[]> field(new char[c.field.size()]);
    std::memcpy(field.get(), c.field.data(), c.field.size());
    std::string out(c.outSize + 8, '#');
    CopySdkText(&out[0], c.outSize, field.get(), c.field.size());
    EXPECT_EQ(std::string(out.c_str()), c.expected);
    EXPECT_EQ(out.substr(c.outSize), std::string(8, '#')) << "written past the output buffer";
  }
}

TEST(TextHelpers, CopySdkTextToleratesNullAndEmpty) {
  char out[4] = {'x', 'x', 'x', 'x'};
  CopySdkText(out, sizeof(out), nullptr, 32);
  EXPECT_EQ(out[0], '\0');
  out[0] = 'x';
  CopySdkText(out, 0, "abc", 3);  // no room at all: nothing written
  EXPECT_EQ(out[0], 'x');
  CopySdkText(nullptr, 16, "abc", 3);
}

// ASCII letters compare without case; everything else, and length, must match exactly.
TEST(TextHelpers, EqualsNoCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Gray", "gray", true},
      {"default", "DEFAULT", true},
      {"camera_play", "Camera_Play", true},
      {"", "", true},
      {"Gray", "Gray ", false},
      {"Gray", "Gra", false},
      {"rgb", "rgbx", false},
      {"a_b", "a-b", false},
      {"[", "{", false},  // '[' and '{' differ by the case bit but are not letters
      {"@", "`", false},
      {"\xC4", "\xE4", false},  // bytes outside ASCII are compared as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal) << "not symmetric for \"" << c.a << '"';
  }
  EXPECT_FALSE(EqualsNoCase(nullptr, "x"));
  EXPECT_FALSE(EqualsNoCase("x", nullptr));
}

}  // namespace
