// Opening cameras: selection by device text, what an open leaves in the instance and the slot,
// geometry, generic values, output formats, the trigger start, the busy test and the slot table.
#include <climits>
#include <cstdio>
#include <string>

#include "tests/support/open_fixture.h"

namespace qmtest {
namespace {

using OpenCamera = OpenFixture;

// A wrong selection opens the wrong camera, or refuses one the user named correctly.
TEST_F(OpenCamera, DeviceTextSelectsTheCameraByItsDeviceName) {
  Configure(CameraConfig("device_text_selection.conf"));
  struct Case {
    const char* device;
    int camera;          // simulated camera opened, -1: refused with 5302
    const char* stored;  // instance device text and board device name after the open
  };
  const Case cases[] = {
      {"Default", 0, "Line3@ETH12"},  // "default" in any case: the first camera, its name written back
      {"DEFAULT", 0, "Line3@ETH12"},
      {"Line3@ETH12", 0, "Line3@ETH12"},
      {"line3@eth12", 0, "line3@eth12"},  // any case; the text is kept as given
      {"Line3", -1, nullptr},             // the port has an "@": the name alone is not the device name
      {"Plain", 1, "Plain"},              // no "@" in the port: the name alone
      {"PLAIN", 1, "PLAIN"},
      {"Plain@ETH", -1, nullptr},
      {"Edge@ETH", 2, "Edge@ETH"},  // port ending in "@"
      {"Edge", -1, nullptr},
      {"NoDigit@ETH", 3, "NoDigit@ETH"},  // no digit after the "@"
      {"Twin@ETH5", 4, "Twin@ETH5"},      // two cameras with one name: the first
      {"0", -1, nullptr},                 // the class default has no meaning of its own
      {"", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    HostInstance* inst = NewInstance(c.device);
    const Herror err = Open(inst);
    if (c.camera < 0) {
      EXPECT_EQ(err, H_ERR_FGNV);
      EXPECT_EQ(Slot(inst)->board, nullptr);
      EXPECT_EQ(Slot(inst)->cameraHandle, 0);
      ExpectNothingHeld();
      continue;
    }
    ASSERT_EQ(err, H_MSG_OK);
    EXPECT_EQ(CameraOf(inst), c.camera);
    EXPECT_STREQ(inst->rec.device, c.stored);
    EXPECT_STREQ(Slot(inst)->board->deviceName, c.stored);
    ASSERT_EQ(Close(inst), H_MSG_OK);
    ExpectNothingHeld();
  }
  EXPECT_TRUE(Boxes().empty());
}

// "0" is an ordinary device text: a camera whose device name is "0" is selected by it.
TEST_F(OpenCamera, DeviceTextZeroSelectsACameraNamedZero) {
  Configure(CameraConfig("camera_named_zero.conf"));
  HostInstance* inst = NewInstance("0");
  ASSERT_EQ(Open(inst), H_MSG_OK);
  EXPECT_EQ(CameraOf(inst), 1);
}

// Everything the open promises to the grab and the parameters, and what it must leave alone.
TEST_F(OpenCamera, OpenSetsTheSlotAndInstanceValues) {
  HostInstance* first = NewInstance();
  ASSERT_EQ(Open(first), H_MSG_OK);
  SlotRecord* slot = Slot(first);
  const int gpo[4] = {1, 0, 1, 1};
  for (int i = 0; i < 4; ++i) slot->gpoState[i] = gpo[i];
  ASSERT_EQ(Close(first), H_MSG_OK);

  // Values of the slot's previous use that the next open must replace.
  slot->grabTimeout = 7;
  slot->bufferCount = 3;
  slot->grabStarted = true;
  slot->pwmCycle[0] = slot->pwmCycle[1] = 5;
  slot->pwmDuty[0] = slot->pwmDuty[1] = 6;
  slot->frameCallbackSet = 1;
  std::snprintf(slot->ioModeNames[0], kIoModeNameSize, "old");
  std::snprintf(slot->ioModeNames[2], kIoModeNameSize, "old");
  slot->resolution.iWidth = 99;
  int marker = 0;
  slot->transferEndContext.store(&marker);

  HostInstance* inst = NewInstance();
  inst->rec.async_grab = true;
  inst->rec.timestamp = 12345;
  inst->rec.num_channels = 9;
  ASSERT_EQ(Open(inst), H_MSG_OK);
  ASSERT_EQ(Slot(inst), slot);

  EXPECT_EQ(slot->grabTimeout, 1000);
  EXPECT_EQ(slot->bufferCount, 1);
  EXPECT_FALSE(slot->grabStarted);
  EXPECT_EQ(slot->pwmCycle[0], 1000);
  EXPECT_EQ(slot->pwmCycle[1], 1000);
  EXPECT_EQ(slot->pwmDuty[0], 50);
  EXPECT_EQ(slot->pwmDuty[1], 50);
  EXPECT_EQ(slot->frameCallbackSet, 0);
  EXPECT_EQ(slot->latestFrame.load(), nullptr);
  EXPECT_STREQ(slot->ioModeNames[0], "TriggerInput");
  EXPECT_STREQ(slot->ioModeNames[1], "StrobeOutput");
  EXPECT_STREQ(slot->ioModeNames[2], "GPOutput");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slot->gpoState[i], gpo[i]) << "GPO" << i;
  EXPECT_EQ(slot->transferEndContext.load(), &marker);

  // The camera's records as the SDK reports them for the handle.
  EXPECT_STREQ(slot->deviceInfo.acFriendlyName, "Line3");
  EXPECT_STREQ(slot->deviceInfo.acProductName, "QM-GE130M");
  EXPECT_STREQ(slot->serialNumber, slot->deviceInfo.acSn);
  EXPECT_NE(slot->serialNumber[0], '\0');
  EXPECT_EQ(slot->capability.iWidthMax, 1280);
  EXPECT_EQ(slot->capability.iHeightMax, 1024);
  EXPECT_EQ(slot->resolution.iWidth, 1280);

  EXPECT_FALSE(inst->rec.async_grab);
  EXPECT_EQ(inst->rec.timestamp, 0);
  EXPECT_EQ(inst->rec.num_channels, 1);
  EXPECT_EQ(inst->rec.width_max, 1280);
  EXPECT_EQ(inst->rec.height_max, 1024);
  EXPECT_EQ(inst->rec.horizontal_resolution, 1280);
  EXPECT_EQ(inst->rec.vertical_resolution, 1024);
  EXPECT_EQ(inst->rec.image_width, 1280);
  EXPECT_EQ(inst->rec.image_height, 1024);

  // One board with one frame buffer large enough for the largest frame, the camera streaming.
  EXPECT_EQ(giOpenCount, 1);
  ASSERT_NE(slot->board, nullptr);
  EXPECT_EQ(slot->board->openCount, 1);
  EXPECT_NE(slot->board->frameBuffers[0], nullptr);
  EXPECT_EQ(slot->board->frameBuffers[1], nullptr);
  EXPECT_EQ(slot->board->frameBufferBytes, int64_t{1280} * 1024 * 3 + 1024);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(slot->board->frameBuffers[0]) % 16, 0u);
  EXPECT_EQ(host::testing::LiveAllocations(), 1);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 1);
  EXPECT_EQ(QmSimOpenCameras(), 1);
  int64_t playing = 0;
  ASSERT_EQ(QmSimGetState(CameraOf(inst), "playing", &playing), 0);
  EXPECT_EQ(playing, 1);
}

// A frame block left in the slot is freed by the next open of it: the open leaves the slot with no
// waiting frame, so no grab can take a frame from before the open, and holds only its frame buffer.
TEST_F(OpenCamera, OpenFreesAFrameBlockLeftInTheSlot) {
  HostInstance* first = NewInstance();
  ASSERT_EQ(Open(first), H_MSG_OK);
  SlotRecord* slot = Slot(first);
  ASSERT_EQ(Close(first), H_MSG_OK);
  uint8_t* left = CamSdk(CameraAlignMalloc, 64 + 16, 16);
  ASSERT_NE(left, nullptr);
  slot->latestFrame.store(left);

  HostInstance* inst = NewInstance();
  ASSERT_EQ(Open(inst), H_MSG_OK);
  ASSERT_EQ(Slot(inst), slot);
  EXPECT_EQ(slot->latestFrame.load(), nullptr);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 1) << "only the board's frame buffer is live";
  ASSERT_EQ(Close(inst), H_MSG_OK);
  ExpectNothingHeld();
}

// Opening, closing and opening again reuses slot 0 with a fresh board and one open instance.
TEST_F(OpenCamera, OpenCloseOpenReusesSlotZero) {
  HostInstance* a = NewInstance();
  ASSERT_EQ(Open(a), H_MSG_OK);
  EXPECT_EQ(SlotNumber(a), 0);
  EXPECT_EQ(a->element, &fgclass_->instance[0]);
  ASSERT_EQ(Close(a), H_MSG_OK);
  EXPECT_EQ(giOpenCount, 0);
  ExpectNothingHeld();

  HostInstance* b = NewInstance();
  ASSERT_EQ(Open(b), H_MSG_OK);
  EXPECT_EQ(SlotNumber(b), 0);
  EXPECT_EQ(giOpenCount, 1);
  EXPECT_EQ(Slot(b)->board->openCount, 1);
  EXPECT_EQ(host::testing::LiveAllocations(), 1);
  EXPECT_EQ(QmSimOpenCameras(), 1);
}

// The image window on a 1280 x 1024 sensor: a zero size is filled in symmetrically, a window that
// does not fit is refused and leaves nothing behind, and no host value overflows the check.
TEST_F(OpenCamera, ImageWindowIsFilledInAndChecked) {
  struct Case {
    int32_t width, height, col, row;
    Herror code;
    int32_t expectWidth, expectHeight;
  };
  const Case cases[] = {
      {0, 0, 10, 0, H_MSG_OK, 1260, 1024},
      {0, 0, 0, 12, H_MSG_OK, 1280, 1000},
      {1280, 1024, 0, 0, H_MSG_OK, 1280, 1024},
      {640, 480, 640, 544, H_MSG_OK, 640, 480},  // touches the right and bottom edges
      {1280, 0, 1, 0, H_ERR_FGWR, 0, 0},
      {640, 0, 641, 0, H_ERR_FGWR, 0, 0},
      {0, 1025, 0, 0, H_ERR_FGWR, 0, 0},
      {0, 480, 0, 545, H_ERR_FGWR, 0, 0},
      {0, 0, INT_MAX, 0, H_ERR_FGWR, 0, 0},
      {INT_MAX, 0, 1, 0, H_ERR_FGWR, 0, 0},
      {0, INT_MAX, 0, INT_MAX, H_ERR_FGWR, 0, 0},
      {0, 0, INT_MIN, 0, H_ERR_FGWR, 0, 0},
      // Filled in from a start past the middle: negative or empty, on either axis.
      {0, 0, 700, 0, H_ERR_FGWR, 0, 0},  // 1280 - 1400 = -120
      {0, 0, 0, 600, H_ERR_FGWR, 0, 0},  // 1024 - 1200 = -176
      {0, 0, 640, 0, H_ERR_FGWR, 0, 0},  // width 0
      {0, 0, 0, 512, H_ERR_FGWR, 0, 0},  // height 0
      {-5, 0, 10, 0, H_ERR_FGWR, 0, 0},  // a negative size given
      {0, -5, 0, 10, H_ERR_FGWR, 0, 0},
      // A start before the sensor.
      {100, 0, -1, 0, H_ERR_FGWR, 0, 0},
      {0, 100, 0, -1, H_ERR_FGWR, 0, 0},
      {0, 0, -10, 0, H_ERR_FGWR, 0, 0},  // would fill in 1300 from column -10
      {0, 0, 639, 511, H_MSG_OK, 2, 2},  // the smallest window the fill-in makes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "+" << c.col << "+" << c.row);
    HostInstance* inst = NewInstance();
    inst->rec.image_width = c.width;
    inst->rec.image_height = c.height;
    inst->rec.start_col = c.col;
    inst->rec.start_row = c.row;
    const Herror err = Open(inst);
    EXPECT_EQ(err, c.code);
    if (err == H_MSG_OK) {
      EXPECT_EQ(inst->rec.image_width, c.expectWidth);
      EXPECT_EQ(inst->rec.image_height, c.expectHeight);
      EXPECT_EQ(inst->rec.start_col, c.col);
      EXPECT_EQ(inst->rec.start_row, c.row);
      ASSERT_EQ(Close(inst), H_MSG_OK);
    } else {
      EXPECT_EQ(Slot(inst)->board, nullptr);
      EXPECT_EQ(giOpenCount, 0);
    }
    ExpectNothingHeld();
  }
}

// Generic values: only the single "no value" -1 or strings are accepted.
TEST_F(OpenCamera, GenericValuesAreStringsOrTheSingleMinusOne) {
  struct Case {
    const char* what;
    std::vector<Hcpar> values;
    Herror code;
  };
  auto integer = [](int64_t v) {
    Hcpar p{};
    p.par.l = v;
    p.type = LONG_PAR;
    return p;
  };
  auto real = [](double v) {
    Hcpar p{};
    p.par.f = v;
    p.type = DOUBLE_PAR;
    return p;
  };
  static char kText1[] = "mode=fast";
  static char kText2[] = "x";
  auto text = [](char* s) {
    Hcpar p{};
    p.par.s = s;
    p.type = STRING_PAR;
    return p;
  };
  const Case cases[] = {
      {"integer -1", {integer(-1)}, H_MSG_OK},
      {"real -1.0", {real(-1.0)}, H_MSG_OK},
      {"none", {}, H_MSG_OK},
      {"one string", {text(kText1)}, H_MSG_OK},
      {"two strings", {text(kText1), text(kText2)}, H_MSG_OK},
      {"integer 5", {integer(5)}, H_ERR_FGWPT},
      {"integer 0", {integer(0)}, H_ERR_FGWPT},
      {"real 0.5", {real(0.5)}, H_ERR_FGWPT},
      {"-1 twice", {integer(-1), integer(-1)}, H_ERR_FGWPT},
      {"string then integer", {text(kText1), integer(3)}, H_ERR_FGWPT},
  };
  for (int lowError = 0; lowError <= 1; ++lowError) {
    HDoLowError = lowError;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", low errors " << lowError);
      const size_t printedBefore = host::testing::PrintedErrorMessages().size();
      HostInstance* inst = NewInstance();
      inst->generic = c.values;
      BindGeneric(inst);
      const Herror err = Open(inst);
      EXPECT_EQ(err, c.code);
      const std::vector<std::string> printed = host::testing::PrintedErrorMessages();
      if (err == H_MSG_OK) {
        EXPECT_EQ(printed.size(), printedBefore);
        ASSERT_EQ(Close(inst), H_MSG_OK);
      } else if (lowError != 0) {
        ASSERT_EQ(printed.size(), printedBefore + 1);
        EXPECT_EQ(printed.back(), "Generic parameter accepts only string values!");
      } else {
        EXPECT_EQ(printed.size(), printedBefore);
      }
      ExpectNothingHeld();
      EXPECT_EQ(giOpenCount, 0);
    }
  }
  HDoLowError = 0;
}

// The output format and channel count follow the colour space; grey deeper than 8 bits is delivered
// as 16-bit samples so frames hold every significant bit.
TEST_F(OpenCamera, ColourSpaceSelectsOutputFormatAndChannels) {
  struct Case {
    const char* device;
    const char* colorSpace;
    int32_t bits;
    int32_t channels;
    uint32_t format;
  };
  const Case cases[] = {
      {"Line3@ETH12", "Gray", 8, 1, CAMERA_MEDIA_TYPE_MONO8},
      {"Line3@ETH12", "Gray", 12, 1, CAMERA_MEDIA_TYPE_MONO16},
      {"Line3@ETH12", "gray", 12, 1, CAMERA_MEDIA_TYPE_MONO16},
      {"Line3@ETH12", "RAW", 8, 1, CAMERA_MEDIA_TYPE_MONO8},
      {"Line3@ETH12", "raw", 12, 1, CAMERA_MEDIA_TYPE_MONO16},
      {"Desk5", "BGR24", 8, 3, CAMERA_MEDIA_TYPE_BGR8},
      {"Desk5", "bgr24", 8, 3, CAMERA_MEDIA_TYPE_BGR8},
      {"Desk5", "Gray", 10, 1, CAMERA_MEDIA_TYPE_MONO16},   // its BGR type passes the media-type test
      {"Edge@ETH", "BGR24", 8, 3, CAMERA_MEDIA_TYPE_BGR8},  // only 8-bit grey offered, yet 8 bits fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " " << c.colorSpace << " " << c.bits);
    HostInstance* inst = NewInstance(c.device);
    SetColorSpace(inst, c.colorSpace);
    inst->rec.bits_per_channel = c.bits;
    ASSERT_EQ(Open(inst), H_MSG_OK);
    EXPECT_EQ(inst->rec.num_channels, c.channels);
    int64_t format = 0;
    ASSERT_EQ(QmSimGetState(CameraOf(inst), "out_format", &format), 0);
    EXPECT_EQ(static_cast<uint32_t>(format), c.format);
    ASSERT_EQ(Close(inst), H_MSG_OK);
  }
  EXPECT_TRUE(Boxes().empty());
  ExpectNothingHeld();
}

// External trigger is accepted from a camera with more than two trigger modes.
TEST_F(OpenCamera, ExternalTriggerOnACameraWithThreeModes) {
  HostInstance* inst = NewInstance("Line3@ETH12");
  inst->rec.external_trigger = true;
  ASSERT_EQ(Open(inst), H_MSG_OK);
  EXPECT_TRUE(Boxes().empty());
}

// A camera with "UB" in its model text streams in software-trigger mode when it was continuous.
TEST_F(OpenCamera, TriggerStartOfUBCameras) {
  const std::string kFullFieldUB = "QM-" + std::string(27, 'X') + "UB";
  ASSERT_EQ(kFullFieldUB.size(), sizeof(CameraDeviceInfo::acProductName));
  struct Case {
    const char* model;
    int64_t modeBefore;
    int64_t modeAfter;
  };
  const Case cases[] = {
      {"QM-UB500C", 0, 1},          {"UB", 0, 1},        {"QM-UB500C", 1, 1},
      {"QM-UB500C", 2, 2},  // only a continuous camera is switched
      {"QM-ub500C", 0, 0},  // "UB" in capitals only
      {"QM-U B500", 0, 0},          {"QM-GE130M", 0, 0}, {"QM-GE130M", 2, 2},
      {kFullFieldUB.c_str(), 0, 1},  // "UB" in the last bytes of a full, unterminated 32-byte field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " mode " << c.modeBefore);
    Configure(std::string("[camera]\nname = Cam\nsensor = 64x64\nmodel = ") + c.model + "\n");
    ASSERT_EQ(QmSimSetState(0, "trigger_mode", c.modeBefore), 0);
    HostInstance* inst = NewInstance();
    ASSERT_EQ(Open(inst), H_MSG_OK);
    int64_t mode = -1;
    ASSERT_EQ(QmSimGetState(0, "trigger_mode", &mode), 0);
    EXPECT_EQ(mode, c.modeAfter);
    ASSERT_EQ(Close(inst), H_MSG_OK);
  }
}

// The busy test: a device name open in one instance is refused to another under any spelling, even
// when it now selects a different camera (the first was unplugged and another of that name remains),
// and the first instance keeps working.
TEST_F(OpenCamera, DeviceNameOpenInAnotherInstanceIsBusy) {
  Configure(CameraConfig("twins_and_another.conf"));
  HostInstance* a = NewInstance("default");
  ASSERT_EQ(Open(a), H_MSG_OK);
  ASSERT_STREQ(Slot(a)->board->deviceName, "Twin@ETH5");
  ASSERT_EQ(CameraOf(a), 0);
  const CameraHandle handleA = Slot(a)->cameraHandle;
  ASSERT_EQ(QmSimSetDisconnected(0, 1), 0);

  for (const char* device : {"Twin@ETH5", "TWIN@eth5", "default"}) {
    SCOPED_TRACE(device);
    const int64_t initsBefore = QmSimCallCount("CameraInit");
    const int64_t uninitsBefore = QmSimCallCount("CameraUnInit");
    HostInstance* b = NewInstance(device);
    EXPECT_EQ(Open(b), H_ERR_FGDV);
    // The other camera of that name was initialised, then ended again.
    EXPECT_EQ(QmSimCallCount("CameraInit"), initsBefore + 1);
    EXPECT_EQ(QmSimCallCount("CameraUnInit"), uninitsBefore + 1);
    EXPECT_EQ(SlotNumber(b), 1);
    EXPECT_EQ(Slot(b)->board, nullptr);
    EXPECT_EQ(Slot(b)->cameraHandle, 0);
  }
  EXPECT_EQ(giOpenCount, 1);
  EXPECT_EQ(QmSimOpenCameras(), 1);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 1);
  EXPECT_EQ(host::testing::LiveAllocations(), 1);
  EXPECT_EQ(Slot(a)->cameraHandle, handleA);
  EXPECT_EQ(QmSimCameraOfHandle(handleA), 0);
  EXPECT_STREQ(Slot(a)->board->deviceName, "Twin@ETH5");

  // A camera of another name opens beside it; once the first instance is closed the name is free.
  HostInstance* other = NewInstance("other");
  ASSERT_EQ(Open(other), H_MSG_OK);
  EXPECT_EQ(SlotNumber(other), 1);
  ASSERT_EQ(Close(a), H_MSG_OK);
  HostInstance* again = NewInstance("twin@ETH5");
  ASSERT_EQ(Open(again), H_MSG_OK);
  EXPECT_EQ(SlotNumber(again), 0);
  EXPECT_EQ(CameraOf(again), 1);
  EXPECT_TRUE(Boxes().empty());
  ASSERT_EQ(QmSimSetDisconnected(0, 0), 0);
}

// 256 cameras open at once fill the slot table; closing one frees exactly that slot.
TEST_F(OpenCamera, TwoHundredFiftySixOpenInstances) {
  std::string config;
  for (int i = 0; i < kSlotCount; ++i) {
    config +=
        "[camera]\nname = C" + std::to_string(i) + "\nport = NET@" + std::to_string(i) + "\nsensor = 32x16\nfps = 1\n";
  }
  Configure(config);
  std::vector<HostInstance*> open;
  for (int i = 0; i < kSlotCount; ++i) {
    HostInstance* inst = NewInstance("C" + std::to_string(i) + "@ETH" + std::to_string(i));
    ASSERT_EQ(Open(inst), H_MSG_OK) << i;
    ASSERT_EQ(SlotNumber(inst), i);
    ASSERT_EQ(CameraOf(inst), i);
    open.push_back(inst);
  }
  EXPECT_EQ(giOpenCount, kSlotCount);
  EXPECT_EQ(QmSimOpenCameras(), kSlotCount);

  FGInstance extra{};
  EXPECT_EQ(FGOpenRequest(nullptr, &extra), nullptr);

  ASSERT_EQ(Close(open[100]), H_MSG_OK);
  EXPECT_EQ(giOpenCount, kSlotCount - 1);
  HostInstance* next = NewInstance("c100@eth100");
  ASSERT_EQ(Open(next), H_MSG_OK);
  EXPECT_EQ(SlotNumber(next), 100);
  EXPECT_EQ(next->element, &fgclass_->instance[100]);
  EXPECT_EQ(giOpenCount, kSlotCount);

  for (auto& inst : instances_) {
    if (inst->open) {
      ASSERT_EQ(Close(inst.get()), H_MSG_OK);
    }
  }
  EXPECT_EQ(giOpenCount, 0);
  ExpectNothingHeld();
}

}  // namespace
}  // namespace qmtest
