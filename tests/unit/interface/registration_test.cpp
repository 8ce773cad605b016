// Registration with the host: FGInit's class record and slot numbering, the open request's choice of
// slot, and the routines that accept look-up tables and instance parameters without effect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module/acquisition/acquisition.h"
#include "module/interface/hAcqQuelmar.h"
#include "module/parameters/parameters.h"
#include "module/sdk/sdk_loader.h"

namespace {

constexpr unsigned char kPattern = 0xA5;

// A class record filled with a byte pattern, so that every member FGInit leaves alone is visible.
std::unique_ptr<FGClass> PatternedClass() {
  auto cls = std::make_unique<FGClass>();
  std::memset(static_cast<void*>(cls.get()), kPattern, sizeof(FGClass));
  return cls;
}

bool AllBytesAre(const void* p, size_t n, unsigned char value) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != value) return false;
  }
  return true;
}

BoardRecord g_board;  // a board for slots that are to look open

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kSlotCount; ++i) ClearSlot(&g_SlotTable[i]);
    giSdkLoaded = 0;
    giOpenCount = 0;
    g_FGClass = nullptr;
  }

  // Every slot in a state that FGInit must wipe: boards, flags, frames, wrong numbers.
  static void DirtySlots() {
    for (int i = 0; i < kSlotCount; ++i) {
      SlotRecord& s = g_SlotTable[i];
      s.board = &g_board;
      s.grabStarted = true;
      s.slotIndex = 1000 + i;
      s.grabTimeout = 1234;
      s.bufferCount = 3;
      s.cameraHandle = 17;
      s.gpoState[2] = 1;
      s.frameCallbackSet = 1;
      s.latestFrame.store(reinterpret_cast<uint8_t*>(&g_board));
      s.transferEndContext.store(&g_board);
      std::memcpy(s.ioModeNames[1], "StrobeOutput", 13);
    }
  }

  // Registers a patterned class record with the module ready.
  std::unique_ptr<FGClass> Registered() {
    giSdkLoaded = 1;
    auto cls = PatternedClass();
    EXPECT_EQ(FGInit(nullptr, cls.get()), H_MSG_OK);
    return cls;
  }
};

// ---- FGInit ------------------------------------------------------------------------------------

// Catches a module that registers, or resets its slots, before its SDK is bound.
TEST_F(Registration, InitBeforeStartUpRefusesAndWritesNothing) {
  DirtySlots();
  giOpenCount = 7;
  auto cls = PatternedClass();
  std::vector<unsigned char> slotsBefore(sizeof(g_SlotTable));
  std::memcpy(slotsBefore.data(), static_cast<const void*>(g_SlotTable), sizeof(g_SlotTable));

  EXPECT_EQ(FGInit(nullptr, cls.get()), H_MSG_FAIL);

  EXPECT_TRUE(AllBytesAre(cls.get(), sizeof(FGClass), kPattern)) << "the class record was written";
  EXPECT_EQ(std::memcmp(slotsBefore.data(), static_cast<const void*>(g_SlotTable), sizeof(g_SlotTable)), 0)
      << "the slot table was written";
  EXPECT_EQ(giOpenCount, 7);
  EXPECT_EQ(g_FGClass, nullptr);
}

// A null class record is refused and nothing of the module changes.
TEST_F(Registration, InitWithoutClassRecordRefuses) {
  giSdkLoaded = 1;
  DirtySlots();
  giOpenCount = 3;
  EXPECT_EQ(FGInit(nullptr, nullptr), H_MSG_FAIL);
  EXPECT_EQ(g_SlotTable[5].slotIndex, 1005);
  EXPECT_EQ(giOpenCount, 3);
  EXPECT_EQ(g_FGClass, nullptr);
}

// Catches wrong values, a wrong slot order of the routine table, and writes past the default texts.
TEST_F(Registration, InitFillsTheClassRecord) {
  giOpenCount = 12;
  auto cls = Registered();

  EXPECT_EQ(cls->interface_version, 6);
  EXPECT_TRUE(cls->available);
  EXPECT_EQ(cls->num_instances, 0);
  EXPECT_EQ(cls->max_instances, 256);
  EXPECT_EQ(cls->max_instances, kSlotCount);

  // The host's own members and the instance table are not touched.
  EXPECT_TRUE(AllBytesAre(cls->name, sizeof(cls->name), kPattern));
  EXPECT_TRUE(AllBytesAre(&cls->library, sizeof(cls->library), kPattern));
  EXPECT_TRUE(AllBytesAre(cls->instance, sizeof(cls->instance), kPattern));

  struct RoutineRow {
    const char* slot;
    void (*actual)();
    void (*expected)();
  };
  auto fn = [](auto p) { return reinterpret_cast<void (*)()>(p); };
  const RoutineRow routines[] = {
      {"1 OpenRequest", fn(cls->OpenRequest), fn(&FGOpenRequest)},
      {"2 Open", fn(cls->Open), fn(&FGOpen)},
      {"3 Close", fn(cls->Close), fn(&FGClose)},
      {"4 Grab", fn(cls->Grab), fn(&FGGrab)},
      {"5 GrabStart", fn(cls->GrabStart), fn(&FGGrabStart)},
      {"6 GrabAsync", fn(cls->GrabAsync), fn(&FGGrabAsync)},
      {"7 GrabData", fn(cls->GrabData), fn(&FGGrabData)},
      {"8 GrabDataAsync", fn(cls->GrabDataAsync), fn(&FGGrabDataAsync)},
      {"9 Info", fn(cls->Info), fn(&FGInfo)},
      {"10 SetParam", fn(cls->SetParam), fn(&FGSetParam)},
      {"11 GetParam", fn(cls->GetParam), fn(&FGGetParam)},
      {"12 SetLut", fn(cls->SetLut), fn(&FGSetLut)},
      {"13 GetLut", fn(cls->GetLut), fn(&FGGetLut)},
      {"14 SetCallback", fn(cls->SetCallback), fn(&FGSetCallback)},
      {"15 GetCallback", fn(cls->GetCallback), fn(&FGGetCallback)},
  };
  for (const RoutineRow& row : routines) EXPECT_EQ(row.actual, row.expected) << "routine slot " << row.slot;

  struct IntRow {
    const char* name;
    int32_t actual;
    int32_t expected;
  };
  const IntRow defaults[] = {
      {"horizontal resolution", cls->horizontal_resolution, 1},
      {"vertical resolution", cls->vertical_resolution, 1},
      {"image width", cls->image_width, 0},
      {"image height", cls->image_height, 0},
      {"start row", cls->start_row, 0},
      {"start column", cls->start_col, 0},
      {"field", cls->field, 4},
      {"bits per channel", cls->bits_per_channel, 8},
      {"port", cls->port, 0},
      {"line in", cls->line_in, 0},
  };
  for (const IntRow& row : defaults) EXPECT_EQ(row.actual, row.expected) << row.name;
  EXPECT_EQ(cls->gain, 1.0f);
  EXPECT_FALSE(cls->external_trigger);

  struct TextRow {
    const char* name;
    const char* member;
    const char* expected;
  };
  const TextRow texts[] = {
      {"colour space", cls->color_space, "Gray"},
      {"camera type", cls->camera_type, "auto"},
      {"device", cls->device, "0"},
  };
  for (const TextRow& row : texts) {
    size_t n = std::strlen(row.expected) + 1;
    EXPECT_EQ(std::memcmp(row.member, row.expected, n), 0) << row.name;
    // Only the text and its terminator are written.
    EXPECT_TRUE(AllBytesAre(row.member + n, FG_TEXT_LEN - n, kPattern)) << row.name << " written past its end";
  }

  EXPECT_EQ(g_FGClass, cls.get());
  EXPECT_EQ(giOpenCount, 0);
}

// Catches slots that keep an old board, frame or number across a registration.
TEST_F(Registration, InitClearsAndNumbersEverySlot) {
  DirtySlots();
  auto cls = Registered();
  SlotRecord zero;
  ClearSlot(&zero);
  for (int i = 0; i < kSlotCount; ++i) {
    SlotRecord& s = g_SlotTable[i];
    ASSERT_EQ(s.slotIndex, i);
    EXPECT_EQ(s.board, nullptr) << "slot " << i;
    EXPECT_EQ(s.latestFrame.load(), nullptr) << "slot " << i;
    EXPECT_EQ(s.transferEndContext.load(), nullptr) << "slot " << i;
    // Apart from its number the record is all zero bytes.
    s.slotIndex = 0;
    EXPECT_EQ(std::memcmp(static_cast<const void*>(&s), static_cast<const void*>(&zero), sizeof(SlotRecord)), 0)
        << "slot " << i << " is not cleared";
    s.slotIndex = i;
  }
}

// A second registration (the host calling FGInit again) resets slots whatever they held.
TEST_F(Registration, RepeatedInitResetsAgain) {
  auto first = Registered();
  DirtySlots();
  giOpenCount = 4;
  auto second = Registered();
  EXPECT_EQ(g_FGClass, second.get());
  EXPECT_EQ(giOpenCount, 0);
  EXPECT_EQ(g_SlotTable[200].board, nullptr);
  EXPECT_EQ(g_SlotTable[200].slotIndex, 200);
}

// ---- Open request ----------------------------------------------------------------------------

// Catches an open request that marks its slot: without an open, the next request gets it again.
TEST_F(Registration, TwoRequestsWithoutOpenShareOneSlot) {
  auto cls = Registered();
  FGInstance a{};
  FGInstance b{};
  FGInstance** ea = cls->OpenRequest(nullptr, &a);
  FGInstance** eb = cls->OpenRequest(nullptr, &b);
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(ea, &cls->instance[0]);
  EXPECT_EQ(eb, ea);
  EXPECT_EQ(a.gen_pointer, &g_SlotTable[0]);
  EXPECT_EQ(b.gen_pointer, &g_SlotTable[0]);
  EXPECT_EQ(SlotOf(&b)->slotIndex, 0);
  EXPECT_EQ(g_SlotTable[0].board, nullptr);
}

// The slot offered is the lowest-numbered one without a board; the open count limits first.
TEST_F(Registration, RequestChoosesLowestFreeSlotWithinTheLimit) {
  struct Case {
    const char* what;
    int32_t openCount;
    int busyFirst;              // slots 0..busyFirst-1 have a board
    std::vector<int> busyAlso;  // further slots with a board
    int expectedSlot;           // -1: refused
  };
  const Case cases[] = {
      {"all free", 0, 0, {}, 0},
      {"first two busy", 2, 2, {}, 2},
      {"gap in the middle", 3, 2, {3}, 2},
      {"only the last free", 255, 255, {}, 255},
      {"open count at the limit, slots free", 256, 0, {}, -1},
      {"open count above the limit", 300, 0, {}, -1},
      {"every slot busy, count below the limit", 5, 256, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cls = Registered();
    for (int i = 0; i < c.busyFirst; ++i) g_SlotTable[i].board = &g_board;
    for (int i : c.busyAlso) g_SlotTable[i].board = &g_board;
    giOpenCount = c.openCount;

    FGInstance inst{};
    inst.gen_pointer = &inst;  // must stay as it is on a refusal
    FGInstance** element = FGOpenRequest(nullptr, &inst);
    if (c.expectedSlot < 0) {
      EXPECT_EQ(element, nullptr);
      EXPECT_EQ(inst.gen_pointer, &inst);
    } else {
      EXPECT_EQ(element, &cls->instance[c.expectedSlot]);
      EXPECT_EQ(inst.gen_pointer, &g_SlotTable[c.expectedSlot]);
    }
  }
}

// With 256 open instances the request is refused before any slot is looked at.
TEST_F(Registration, RequestWithAllInstancesOpenReturnsNull) {
  auto cls = Registered();
  giOpenCount = 256;
  FGInstance inst{};
  EXPECT_EQ(cls->OpenRequest(nullptr, &inst), nullptr);
  EXPECT_EQ(inst.gen_pointer, nullptr);
}

// Before any registration there is no instance table to hand out.
TEST_F(Registration, RequestBeforeRegistrationReturnsNull) {
  FGInstance inst{};
  EXPECT_EQ(FGOpenRequest(nullptr, &inst), nullptr);
  EXPECT_EQ(inst.gen_pointer, nullptr);
}

// ---- Look-up tables and instance parameters --------------------------------------------------

// The interface has no look-up table: zero entries, and the tables given are left alone.
TEST_F(Registration, GetLutReportsZeroEntries) {
  auto cls = Registered();
  int32_t red[3] = {1, 2, 3};
  int32_t green[3] = {4, 5, 6};
  int32_t blue[3] = {7, 8, 9};
  int32_t num = 99;
  EXPECT_EQ(cls->GetLut(nullptr, nullptr, red, green, blue, &num), H_MSG_OK);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(red[2], 3);
  EXPECT_EQ(green[0], 4);
  EXPECT_EQ(blue[1], 8);
  EXPECT_EQ(cls->GetLut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), H_MSG_OK);
}

// Any look-up table is accepted and changes nothing; so are an instance's parameters.
TEST_F(Registration, SetLutAndInstanceParametersAcceptAnything) {
  auto cls = Registered();
  int32_t table[4] = {0, 64, 128, 255};
  FGInstance inst{};
  struct Case {
    const char* what;
    FGInstance* fginst;
    int32_t* red;
    int32_t num;
  };
  const Case cases[] = {
      {"a real table", &inst, table, 4},
      {"no tables", nullptr, nullptr, 0},
      {"negative count", &inst, nullptr, -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cls->SetLut(nullptr, c.fginst, c.red, c.red, c.red, c.num), H_MSG_OK) << c.what;
  }
  EXPECT_EQ(table[3], 255);
  EXPECT_EQ(SetInstParam(&inst), H_MSG_OK);
  EXPECT_EQ(SetInstParam(nullptr), H_MSG_OK);
}

}  // namespace
