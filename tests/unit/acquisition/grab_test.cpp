// Synchronous and asynchronous grabs: frame sources, trigger handling, timeout, variable 64, the
// failure table, the transfers as the host images receive them, and frames that cannot be served.
#include <atomic>
#include <chrono>

#include "module/acquisition/acquisition.h"
#include "module/parameters/parameters.h"
#include "tests/unit/acquisition/grab_fixture.h"

namespace qmtest {
namespace {

using Grabbing = GrabFixture;

TEST_F(Grabbing, WithoutACameraReturns4AndCallsNothing) {
  HostInstance* inst = OpenCamera("Grey8");
  SlotRecord* slot = Slot(inst);
  const CameraHandle handle = slot->cameraHandle;
  slot->cameraHandle = 0;
  const int64_t sdkCalls = QmSimCallCount("*");
  GrabbedImages out;
  EXPECT_EQ(Grab(inst, out), H_ERR_FGWC);
  EXPECT_EQ(QmSimCallCount("*"), sdkCalls);
  EXPECT_EQ(host::testing::GlVarCalls(), 0);
  EXPECT_EQ(host::testing::NewImageCalls(), 0);
  EXPECT_EQ(out.count, -1);
  slot->cameraHandle = handle;
}

// Trigger handling of the fetch path: calls made and the camera's mode afterwards.
TEST_F(Grabbing, TriggerHandlingOfTheFetchPath) {
  struct Case {
    int mode;
    bool async;
    std::vector<std::string> setCalls;  // CameraSetTriggerMode lines
    int clears, softTriggers;
    int64_t modeAfter;
  };
  const Case cases[] = {
      {0, false, {"CameraSetTriggerMode(H, 1)"}, 1, 1, 1},  // continuous -> software, one trigger
      {1, false, {}, 1, 1, 1},                              // software: clear and trigger
      {2, false, {}, 0, 0, 2},                              // hardware: left alone
      {0, true, {}, 0, 0, 0},                               // asynchronous on a continuous camera
      {1, true, {"CameraSetTriggerMode(H, 0)"}, 0, 0, 0},   // software -> continuous, no trigger
      {2, true, {}, 0, 0, 2},
  };
  HostInstance* inst = OpenCamera("Grey8");
  const std::string h = std::to_string(Slot(inst)->cameraHandle);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.async ? " async" : " sync"));
    SetTriggerMode(kGrey8, c.mode);
    inst->rec.async_grab = c.async;
    QmSimClearCallLog();
    GrabbedImages out;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Grab(inst, out), H_MSG_OK);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    std::vector<std::string> expectedSets;
    for (std::string line : c.setCalls) expectedSets.push_back(line.replace(line.find('H'), 1, h));
    EXPECT_EQ(LogLines("CameraSetTriggerMode("), expectedSets);
    EXPECT_EQ(LogLines("CameraClearBuffer(").size(), static_cast<size_t>(c.clears));
    EXPECT_EQ(LogLines("CameraSoftTrigger(").size(), static_cast<size_t>(c.softTriggers));
    EXPECT_EQ(LogLines("CameraGetImageBuffer(").size(), 1u);
    EXPECT_EQ(TriggerMode(kGrey8), c.modeAfter);
    EXPECT_FALSE(inst->rec.async_grab) << "a successful grab clears the pending flag";
    if (c.mode == 0 && !c.async) {
      // The camera gets time to settle after the switch to software trigger.
      EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 45);
    }
  }
}

// The fetch waits the low 32 bits of the grab timeout; without a frame it returns 5322.
TEST_F(Grabbing, FetchWithoutAFrameTimesOutWith5322) {
  HostInstance* inst = OpenCamera("Quiet");
  SetTriggerMode(kQuiet, 2);
  Slot(inst)->grabTimeout = (int64_t{1} << 32) + 150;  // the high half is not part of the wait
  QmSimClearCallLog();
  GrabbedImages out;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Grab(inst, out), H_ERR_FGTIMEOUT);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 140);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(LogLines("CameraGetImageBuffer("),
            (std::vector<std::string>{"CameraGetImageBuffer(" + std::to_string(Slot(inst)->cameraHandle) +
                                      ", ptr, ptr, 150)"}));
  EXPECT_EQ(TriggerMode(kQuiet), 2);
  EXPECT_EQ(host::testing::NewImageCalls(), 0);
  EXPECT_EQ(host::testing::GlVarCalls(), 0);
}

TEST_F(Grabbing, FailedFetchKeepsTheTriggerSwitch) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 0);
  QmSimFailCall("CameraGetImageBuffer", 1, CAMERA_STATUS_FAILED);
  GrabbedImages out;
  EXPECT_EQ(Grab(inst, out), H_ERR_FGTIMEOUT);
  EXPECT_EQ(TriggerMode(kGrey8), 1);
  EXPECT_EQ(QmSimCallCount("CameraReleaseImageBuffer"), 0);
  EXPECT_EQ(host::testing::NewImageCalls(), 0);
}

// ---- Pixels as the host images receive them -------------------------------------------------------

TEST_F(Grabbing, Grey8ImageHoldsTheFrameReversedWithout255) {
  HostInstance* inst = OpenCamera("Grey8");
  GrabbedImages out;
  ASSERT_EQ(Grab(inst, out), H_MSG_OK);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out.img[0].kind, BYTE_IMAGE);
  EXPECT_EQ(inst->rec.image_width, 64);
  EXPECT_EQ(inst->rec.image_height, 48);
  const uint32_t id = static_cast<uint32_t>(QmSimLastFrameId(kGrey8));
  std::vector<uint8_t> raw(size_t{64} * 48);
  int w = 0, h = 0;
  ASSERT_EQ(QmSimRenderFrame(kGrey8, id, CAMERA_MEDIA_TYPE_MONO8, raw.data(), int64_t{64} * 48, &w, &h), 64 * 48);
  ASSERT_NE(std::count(raw.begin(), raw.end(), 255), 0) << "the frame number is drawn in 255";
  const std::vector<uint8_t> got = out.Bytes(0);
  EXPECT_EQ(got, ExpectedImages(kGrey8, id, CAMERA_MEDIA_TYPE_MONO8)[0]);
  EXPECT_EQ(*std::max_element(got.begin(), got.end()), 254);
}

// 12-bit grey is delivered from the 16-bit output: 16-bit images with the sensor's values.
TEST_F(Grabbing, Grey12DeliversSixteenBitImagesWithTheSensorValues) {
  HostInstance* inst = OpenCamera("Grey12", "Gray", 12);
  GrabbedImages out;
  ASSERT_EQ(Grab(inst, out), H_MSG_OK);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out.img[0].kind, UINT2_IMAGE);
  EXPECT_EQ(out.img[0].pixel.u.num_bits, 16);
  const uint32_t id = static_cast<uint32_t>(QmSimLastFrameId(kGrey12));
  const std::vector<uint8_t> got = out.Bytes(0);
  EXPECT_EQ(got, ExpectedImages(kGrey12, id, CAMERA_MEDIA_TYPE_MONO16)[0]);
  uint16_t top = 0;
  for (size_t i = 0; i + 1 < got.size(); i += 2) top = std::max<uint16_t>(top, got[i] | (got[i + 1] << 8));
  EXPECT_EQ(top, 4095) << "12 significant bits, 255 and above kept";
}

TEST_F(Grabbing, ColourFrameSplitsIntoRedGreenBluePlanes) {
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    HostInstance* inst = OpenCamera("Colour", "BGR24", 8);
    inst->rec.num_channels = channels;
    GrabbedImages out;
    ASSERT_EQ(Grab(inst, out), H_MSG_OK);
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(inst->rec.num_channels, 3);
    const uint32_t id = static_cast<uint32_t>(QmSimLastFrameId(kColour));
    const auto expected = ExpectedImages(kColour, id, CAMERA_MEDIA_TYPE_BGR8);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(out.img[k].kind, BYTE_IMAGE);
      EXPECT_EQ(out.Bytes(k), expected[k]) << "plane " << k;
    }
    const std::vector<uint8_t> red = out.Bytes(0);
    EXPECT_NE(std::count(red.begin(), red.end(), 255), 0) << "colour planes keep 255";
    out.Free();
    ASSERT_EQ(Close(inst), H_MSG_OK);
  }
}

// Checked calls announce their source text to the host's call tracing, in order.
TEST_F(Grabbing, CheckedCallsAnnounceTheirSourceText) {
  const std::string save = "HAccessGlVar(proc_id,64,1,&save,(double)0,(char *)0,(Hkey)0,0)";
  const std::string clear = "HAccessGlVar(proc_id,64,0,0,(double)0,(char *)0,(Hkey)0,0)";
  const std::string restore = "HAccessGlVar(proc_id,64,0,0,(double)save,(char *)0,(Hkey)0,0)";
  const std::string split =
      "ExtractChannelsFromRGB24 (fginst, pRGBuffer, image[0].pixel.b, image[1].pixel.b, image[2].pixel.b)";
  struct Case {
    const char* device;
    const char* colourSpace;
    std::vector<std::string> texts;
  };
  const Case cases[] = {{"Grey8", "Gray", {save, clear, restore}}, {"Colour", "BGR24", {save, clear, restore, split}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    HostInstance* inst = OpenCamera(c.device, c.colourSpace, 8);
    host::testing::Reset();
    host::testing::SetSpySwitch(true);
    GrabbedImages out;
    ASSERT_EQ(Grab(inst, out), H_MSG_OK);
    host::testing::SetSpySwitch(false);
    std::vector<std::string> texts;
    for (const auto& call : host::testing::SpyCalls()) {
      texts.push_back(call.text);
      EXPECT_EQ(call.module, "hAcqQuelmar");
    }
    EXPECT_EQ(texts, c.texts);
    out.Free();
    ASSERT_EQ(Close(inst), H_MSG_OK);
  }
}

// ---- Variable 64 and the failure table, on both frame sources -------------------------------------

enum class Source { Fetch, Callback };

// Stands in an output that must stay unwritten.
Herror UntouchedMarker(void*, void*, void*) { return H_MSG_OK; }

Herror CountingRoutine(void*, void*, void* ctx) {
  static_cast<std::atomic<int>*>(ctx)->fetch_add(1);
  return H_MSG_OK;
}

class GrabFailures : public GrabFixture, public ::testing::WithParamInterface<Source> {
 protected:
  // Opens a camera in software-trigger mode; with the callback source one frame waits in the slot.
  HostInstance* Prepare(const char* device, const char* colourSpace, int bits, int camera) {
    HostInstance* inst = OpenCamera(device, colourSpace, bits);
    SetTriggerMode(camera, 1);
    if (GetParam() == Source::Callback) {
      EXPECT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountingRoutine, &delivered_), H_MSG_OK);
      CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
      EXPECT_TRUE(WaitFor([&] { return delivered_.load() == 1; }));
    }
    return inst;
  }
  std::atomic<int> delivered_{0};
};

TEST_P(GrabFailures, Variable64IsZeroAtEveryNewImageAndRestoredOnEveryPath) {
  struct Case {
    const char* name;
    bool colour;
    int64_t failGlVar;  // nth variable access that fails (1 save, 2 clear, 3 restore)
    Herror glVarCode;
    int64_t failNewImage;
    int32_t bits;  // bits per channel at the grab
    Herror result;
    int64_t var64After;
    int64_t newImageCalls;
    int64_t liveImages;  // images the host holds afterwards
  };
  const Case cases[] = {
      {"grey success", false, 0, 0, 0, 8, H_MSG_OK, 7, 1, 1},
      {"colour success", true, 0, 0, 0, 8, H_MSG_OK, 7, 3, 3},
      {"save fails", false, 1, 5, 0, 8, 5, 7, 0, 0},
      {"clear fails", false, 2, 5, 0, 8, 5, 7, 0, 0},
      {"restore fails", false, 3, 77, 0, 8, 77, 0, 1, 1},
      {"first new image fails", false, 0, 0, 1, 8, 6001, 7, 1, 0},
      {"second plane fails", true, 0, 0, 2, 8, 6001, 7, 2, 1},
      {"new image and restore fail", true, 3, 77, 1, 8, 77, 0, 1, 0},
      {"more than 16 bits", false, 0, 0, 0, 17, 5, 7, 0, 0},
      {"more than 16 bits, restore fails", false, 3, 77, 0, 17, 77, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostInstance* inst = c.colour ? Prepare("Colour", "BGR24", 8, kColour) : Prepare("Grey8", "Gray", 8, kGrey8);
    if (GetParam() == Source::Fetch) QmSimSetState(c.colour ? kColour : kGrey8, "trigger_mode", 1);
    inst->rec.bits_per_channel = c.bits;
    host::testing::Reset();
    host::testing::SetGlobalVar64(7);
    if (c.failGlVar != 0) host::testing::FailNthGlVar(c.failGlVar, c.glVarCode);
    if (c.failNewImage != 0) host::testing::FailNthNewImage(c.failNewImage, 6001);
    GrabbedImages out;
    EXPECT_EQ(Grab(inst, out), c.result);
    EXPECT_EQ(host::testing::GlobalVar64(), c.var64After);
    EXPECT_EQ(host::testing::NewImageCalls(), c.newImageCalls);
    for (int32_t v : host::testing::Var64AtNewImage()) EXPECT_EQ(v, 0);
    EXPECT_EQ(host::testing::LiveImages(), c.liveImages);
    EXPECT_EQ(inst->rec.image_width, 64) << "the image size describes the frame obtained";
    EXPECT_EQ(inst->rec.async_grab, false);
    EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks()) << "a taken frame block is freed on every path";
    if (c.result != H_MSG_OK && c.failGlVar != 0) {
      ASSERT_FALSE(host::testing::ErrorReports().empty());
      const char* texts[] = {"", "HAccessGlVar(proc_id,64,1,&save,(double)0,(char *)0,(Hkey)0,0)",
                             "HAccessGlVar(proc_id,64,0,0,(double)0,(char *)0,(Hkey)0,0)",
                             "HAccessGlVar(proc_id,64,0,0,(double)save,(char *)0,(Hkey)0,0)"};
      EXPECT_EQ(host::testing::ErrorReports().back().text, texts[c.failGlVar]);
      EXPECT_EQ(host::testing::ErrorReports().back().module, "hAcqQuelmar");
    }
    out.Free();
    inst->rec.bits_per_channel = 8;
    ASSERT_EQ(Close(inst), H_MSG_OK);
    delivered_ = 0;
  }
}

// Frames that cannot be served are refused with 5 before any image and before variable 64.
TEST_P(GrabFailures, FramesTheTransferWouldOverReadAreRefused) {
  struct Case {
    const char* name;
    const char* device;
    const char* colourSpace;
    int bits;
    int camera;
    int32_t bitsAtGrab;
    int32_t channelsAtGrab;
    bool shrinkBoard;     // fetch path: a board buffer too small for the frame
    bool eightBitOutput;  // the camera delivers 8-bit grey to a 12-bit instance
  };
  const Case cases[] = {
      {"16-bit copy of an 8-bit frame", "Grey12", "Gray", 12, kGrey12, 12, 1, false, true},
      {"colour with 10 bits", "Colour", "BGR24", 8, kColour, 10, 3, false, false},
      {"two channels", "Colour", "BGR24", 8, kColour, 8, 2, false, false},
      {"no channel", "Grey8", "Gray", 8, kGrey8, 8, 0, false, false},
      {"board buffer too small", "Grey8", "Gray", 8, kGrey8, 8, 1, true, false},
  };
  for (const Case& c : cases) {
    if (c.shrinkBoard && GetParam() == Source::Callback) continue;
    SCOPED_TRACE(c.name);
    HostInstance* inst = OpenCamera(c.device, c.colourSpace, c.bits);
    SetTriggerMode(c.camera, 1);
    if (c.eightBitOutput) {
      ASSERT_EQ(QmSimSetState(c.camera, "out_format", CAMERA_MEDIA_TYPE_MONO8), 0);
    }
    if (GetParam() == Source::Callback) {
      ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountingRoutine, &delivered_), H_MSG_OK);
      CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
      ASSERT_TRUE(WaitFor([&] { return delivered_.load() == 1; }));
    }
    const int64_t savedBytes = Slot(inst)->board->frameBufferBytes;
    if (c.shrinkBoard) Slot(inst)->board->frameBufferBytes = 64 * 48 - 1;
    inst->rec.bits_per_channel = c.bitsAtGrab;
    inst->rec.num_channels = c.channelsAtGrab;
    inst->rec.async_grab = true;
    host::testing::Reset();
    host::testing::SetGlobalVar64(7);
    GrabbedImages out;
    EXPECT_EQ(Grab(inst, out), H_MSG_FAIL);
    EXPECT_EQ(host::testing::NewImageCalls(), 0);
    EXPECT_EQ(host::testing::GlVarCalls(), 0);
    EXPECT_EQ(host::testing::GlobalVar64(), 7);
    EXPECT_TRUE(inst->rec.async_grab) << "a failed grab leaves the pending flag";
    EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks());
    Slot(inst)->board->frameBufferBytes = savedBytes;
    inst->rec.bits_per_channel = c.bits;
    ASSERT_EQ(Close(inst), H_MSG_OK);
    delivered_ = 0;
  }
}

// A processed head that claims more pixels than the frame's memory holds (the SDK's processing
// rewrote it so; the simulator's stage-1 override stands for such an SDK), with a byte count that
// agrees with its claim: the board's buffer (fetch) or the frame block (callback) holds 64 x 48 x 3
// (+ 1024) bytes, which the claim exceeds in bytes but not in pixels. Refused with 5 before any
// image. Fault caught: the capacity compared with the pixel count instead of the byte count.
TEST_P(GrabFailures, ProcessedHeadsClaimingMoreBytesThanTheFrameHoldsAreRefused) {
  struct Case {
    const char* name;
    const char* device;
    const char* colourSpace;
    int bits;
    int camera;
    int32_t width, height;  // the processed head's claim
    int64_t bytesPerPixel;
  };
  const Case cases[] = {
      {"colour", "Colour", "BGR24", 8, kColour, 64, 56, 3},
      {"16-bit grey", "Grey12", "Gray", 12, kGrey12, 64, 84, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostInstance* inst = OpenCamera(c.device, c.colourSpace, c.bits);
    ASSERT_EQ(Slot(inst)->board->frameBufferBytes, 64 * 48 * 3 + 1024);
    const int64_t claimed = int64_t{c.width} * c.height * c.bytesPerPixel;
    const int64_t holds = GetParam() == Source::Fetch ? 64 * 48 * 3 + 1024 : 64 * 48 * 3;
    ASSERT_GT(claimed, holds);
    ASSERT_LE(int64_t{c.width} * c.height, holds) << "in pixels the claim would fit";
    SetTriggerMode(c.camera, 1);
    ASSERT_EQ(QmSimOverrideFrameHead(c.camera, 1, 2 | 4 | 8, 0, static_cast<uint32_t>(claimed), c.width, c.height), 0);
    if (GetParam() == Source::Callback) {
      ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountingRoutine, &delivered_), H_MSG_OK);
      CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
      ASSERT_TRUE(WaitFor([&] { return delivered_.load() == 1; }));
    }
    inst->rec.async_grab = true;
    host::testing::Reset();
    host::testing::SetGlobalVar64(7);
    GrabbedImages out;
    EXPECT_EQ(Grab(inst, out), H_MSG_FAIL);
    EXPECT_EQ(host::testing::NewImageCalls(), 0);
    EXPECT_EQ(host::testing::GlVarCalls(), 0);
    EXPECT_EQ(host::testing::GlobalVar64(), 7);
    EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks());
    out.Free();
    ASSERT_EQ(QmSimOverrideFrameHead(c.camera, 1, 0, 0, 0, 0, 0), 0);
    if (GetParam() == Source::Callback) {
      ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
    }
    ASSERT_EQ(Close(inst), H_MSG_OK);
    delivered_ = 0;
  }
}

// A camera whose frames are larger than the maximum size it reports: the board's buffer is sized
// from that maximum, so a fetched frame whose processed output would not fit is refused with 5
// before the SDK processes it; its raw buffer goes back to the SDK and no image or variable-64
// access happens. A frame that does fit in its own output format is served in full.
TEST_F(Grabbing, FetchedFrameLargerThanTheBoardBufferIsRefusedBeforeProcessing) {
  struct Case {
    const char* name;
    const char* device;
    const char* colourSpace;
    int bits;
    int camera;
    int32_t widthMax, heightMax;  // what the capability reports; frames stay 64 x 48
    uint32_t headMask;            // raw-head fields overridden (4 width, 8 height)
    int32_t headWidth, headHeight;
    bool served;
    uint32_t outFormat;
  };
  const Case cases[] = {
      // buffer 16 x 16 x 3 + 1024 = 1792 bytes; an 8-bit frame needs 3072
      {"grey, maximum far too small", "Grey8", "Gray", 8, kGrey8, 16, 16, 0, 0, 0, false, CAMERA_MEDIA_TYPE_MONO8},
      // buffer 3328 bytes: the 8-bit frame fits, the same frame as BGR24 (9216) does not
      {"grey frame fits its own output", "Grey8", "Gray", 8, kGrey8, 32, 24, 0, 0, 0, true, CAMERA_MEDIA_TYPE_MONO8},
      {"colour, maximum too small", "Colour", "BGR24", 8, kColour, 32, 24, 0, 0, 0, false, CAMERA_MEDIA_TYPE_BGR8},
      // 16-bit output needs 6144: 3904 is too small, 6784 fits
      {"16-bit, too small", "Grey12", "Gray", 12, kGrey12, 40, 24, 0, 0, 0, false, CAMERA_MEDIA_TYPE_MONO16},
      {"16-bit fits", "Grey12", "Gray", 12, kGrey12, 48, 40, 0, 0, 0, true, CAMERA_MEDIA_TYPE_MONO16},
      // heads without a positive size
      {"zero width", "Grey8", "Gray", 8, kGrey8, 64, 48, 4, 0, 48, false, CAMERA_MEDIA_TYPE_MONO8},
      {"negative height", "Grey8", "Gray", 8, kGrey8, 64, 48, 8, 64, -48, false, CAMERA_MEDIA_TYPE_MONO8},
      {"huge head", "Colour", "BGR24", 8, kColour, 64, 48, 12, INT32_MAX, INT32_MAX, false, CAMERA_MEDIA_TYPE_BGR8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QmSimOverrideSensorSize(c.camera, 3, c.widthMax, c.heightMax), 0);
    HostInstance* inst = OpenCamera(c.device, c.colourSpace, c.bits);
    ASSERT_TRUE(inst->open);
    ASSERT_EQ(Slot(inst)->board->frameBufferBytes, int64_t{c.widthMax} * c.heightMax * 3 + 1024);
    SetTriggerMode(c.camera, 1);
    if (c.headMask != 0) {
      ASSERT_EQ(QmSimOverrideFrameHead(c.camera, 0, c.headMask, 0, 0, c.headWidth, c.headHeight), 0);
    }
    inst->rec.async_grab = true;
    const int32_t widthBefore = inst->rec.image_width;
    host::testing::Reset();
    host::testing::SetGlobalVar64(7);
    QmSimClearCallLog();
    GrabbedImages out;
    const Herror err = Grab(inst, out);
    EXPECT_EQ(LogLines("CameraReleaseImageBuffer(").size(), 1u) << "the raw buffer goes back to the SDK";
    if (c.served) {
      ASSERT_EQ(err, H_MSG_OK);
      EXPECT_EQ(out.img[0].width, 64);
      EXPECT_EQ(out.img[0].height, 48);
      const uint32_t id = static_cast<uint32_t>(QmSimLastFrameId(c.camera));
      EXPECT_EQ(out.Bytes(0), ExpectedImages(c.camera, id, c.outFormat)[0]);
    } else {
      EXPECT_EQ(err, H_MSG_FAIL);
      EXPECT_TRUE(LogLines("CameraImageProcess(").empty()) << "nothing is processed into the buffer";
      EXPECT_EQ(host::testing::NewImageCalls(), 0);
      EXPECT_EQ(host::testing::GlVarCalls(), 0);
      EXPECT_EQ(host::testing::GlobalVar64(), 7);
      EXPECT_EQ(inst->rec.image_width, widthBefore) << "no frame was obtained";
      EXPECT_TRUE(inst->rec.async_grab) << "a failed grab leaves the pending flag";
    }
    EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks()) << "only the board's buffer is held";
    out.Free();
    ASSERT_EQ(QmSimOverrideFrameHead(c.camera, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(QmSimOverrideSensorSize(c.camera, 0, 0, 0), 0);
    ASSERT_EQ(Close(inst), H_MSG_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, GrabFailures, ::testing::Values(Source::Fetch, Source::Callback),
                         [](const ::testing::TestParamInfo<Source>& i) {
                           return std::string(i.param == Source::Fetch ? "Fetch" : "Callback");
                         });

// ---- Frame blocks while the output format changes ---------------------------------------------------

// Stands for an output-format read that a change on the host's thread has already made stale: it
// reports a narrower format than the one the SDK's processing then writes.
std::atomic<uint32_t> g_staleFormat{CAMERA_MEDIA_TYPE_MONO8};
CameraSdkStatus StaleOutFormat(CameraHandle, uint32_t* format) {
  *format = g_staleFormat.load();
  return CAMERA_STATUS_SUCCESS;
}

// Puts the SDK table's format read back when it goes.
struct FormatReadSwap {
  decltype(g_Sdk.CameraGetIspOutFormat) saved = g_Sdk.CameraGetIspOutFormat;
  explicit FormatReadSwap(decltype(g_Sdk.CameraGetIspOutFormat) with) { g_Sdk.CameraGetIspOutFormat = with; }
  ~FormatReadSwap() { g_Sdk.CameraGetIspOutFormat = saved; }
  FormatReadSwap(const FormatReadSwap&) = delete;
  FormatReadSwap& operator=(const FormatReadSwap&) = delete;
};

// An output-format read that fails gives no pixel size: the fetch path's size check then counts the
// widest output the module selects, three bytes a pixel (the processing still writes the camera's real
// format). A colour frame that fits at three bytes is served; one that does not is refused before
// processing, also when it would fit at one or two.
CameraSdkStatus UnreadableOutFormat(CameraHandle, uint32_t*) { return CAMERA_STATUS_FAILED; }

TEST_F(Grabbing, FetchSizeCheckCountsThreeBytesAPixelWhenTheFormatIsUnread) {
  struct Case {
    const char* name;
    int32_t widthMax, heightMax;  // what the capability reports; frames stay 64 x 48 (9216 BGR24 bytes)
    bool served;
  };
  const Case cases[] = {
      {"buffer 10240 bytes: fits at 3, not at 4", 64, 48, true},
      {"buffer 6784 bytes: fits at 2, not at 3", 48, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QmSimOverrideSensorSize(kColour, 3, c.widthMax, c.heightMax), 0);
    HostInstance* inst = OpenCamera("Colour", "BGR24", 8);
    ASSERT_TRUE(inst->open);
    ASSERT_EQ(Slot(inst)->board->frameBufferBytes, int64_t{c.widthMax} * c.heightMax * 3 + 1024);
    SetTriggerMode(kColour, 1);
    inst->rec.async_grab = true;
    QmSimClearCallLog();
    GrabbedImages out;
    Herror err = H_MSG_OK;
    {
      FormatReadSwap swap(UnreadableOutFormat);
      err = Grab(inst, out);
    }
    EXPECT_EQ(LogLines("CameraReleaseImageBuffer(").size(), 1u) << "the raw buffer goes back to the SDK";
    if (c.served) {
      ASSERT_EQ(err, H_MSG_OK);
      ASSERT_EQ(out.count, 3);
      const auto expected =
          ExpectedImages(kColour, static_cast<uint32_t>(QmSimLastFrameId(kColour)), CAMERA_MEDIA_TYPE_BGR8);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out.Bytes(k), expected[static_cast<size_t>(k)]) << k;
    } else {
      EXPECT_EQ(err, H_MSG_FAIL);
      EXPECT_TRUE(LogLines("CameraImageProcess(").empty()) << "nothing is processed into the buffer";
    }
    out.Free();
    ASSERT_EQ(QmSimOverrideSensorSize(kColour, 0, 0, 0), 0);
    ASSERT_EQ(Close(inst), H_MSG_OK);
    EXPECT_EQ(QmSimLiveAlignedBlocks(), 0);
  }
}

// A frame processed in a wider format than the one the callback may have read still fits its block
// and reaches the grab whole.
TEST_F(Grabbing, CallbackFrameFitsItsBlockWhateverFormatWasRead) {
  struct Case {
    const char* name;
    const char* device;
    const char* colourSpace;
    int bits;
    int camera;
    uint32_t formatRead;
    uint32_t outFormat;  // what the processing writes
  };
  const Case cases[] = {
      {"BGR24 read as 8-bit grey", "Colour", "BGR24", 8, kColour, CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_BGR8},
      {"BGR24 read as 16-bit grey", "Colour", "BGR24", 8, kColour, CAMERA_MEDIA_TYPE_MONO16, CAMERA_MEDIA_TYPE_BGR8},
      {"16-bit grey read as 8-bit", "Grey12", "Gray", 12, kGrey12, CAMERA_MEDIA_TYPE_MONO8, CAMERA_MEDIA_TYPE_MONO16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostInstance* inst = OpenCamera(c.device, c.colourSpace, c.bits);
    SetTriggerMode(c.camera, 1);
    g_staleFormat = c.formatRead;
    FormatReadSwap swap(StaleOutFormat);
    std::atomic<int> delivered{0};
    ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountingRoutine, &delivered), H_MSG_OK);
    CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
    ASSERT_TRUE(WaitFor([&] { return delivered.load() == 1; }));
    GrabbedImages out;
    ASSERT_EQ(Grab(inst, out), H_MSG_OK);
    const auto expected = ExpectedImages(c.camera, static_cast<uint32_t>(QmSimLastFrameId(c.camera)), c.outFormat);
    ASSERT_EQ(out.count, static_cast<int32_t>(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(out.Bytes(static_cast<int>(k)), expected[k]) << k;
    out.Free();
    ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
    ASSERT_EQ(Close(inst), H_MSG_OK);
    EXPECT_EQ(QmSimLiveAlignedBlocks(), 0);
  }
}

// A frame whose block, sized for the widest output, would not fit an allocation is dropped: no block
// is made, nothing waits in the slot and the application's routine is not called.
TEST_F(Grabbing, CallbackFrameTooLargeForABlockIsDropped) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  // 30000 x 30000 grey pixels would fit a 32-bit size as one byte each, not as three.
  ASSERT_EQ(QmSimOverrideFrameHead(kGrey8, 0, 12, 0, 0, 30000, 30000), 0);
  std::atomic<int> delivered{0};
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountingRoutine, &delivered), H_MSG_OK);
  QmSimClearCallLog();
  CamSdk(CameraSoftTrigger, Slot(inst)->cameraHandle);
  ASSERT_TRUE(WaitFor([&] { return QmSimLastFrameId(kGrey8) == 0; }));
  CamSdk(CameraPause, Slot(inst)->cameraHandle);  // once it returns, no callback runs any more
  EXPECT_EQ(delivered.load(), 0);
  EXPECT_EQ(Slot(inst)->latestFrame.load(), nullptr);
  EXPECT_TRUE(LogLines("CameraAlignMalloc(").empty());
  EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks());
  GrabbedImages out;
  EXPECT_EQ(Grab(inst, out), H_ERR_FGTIMEOUT);
}

Herror SetColourSpace(HostInstance* inst, const char* name) {
  Hcpar v{};
  v.par.s = const_cast<char*>(name);
  v.type = STRING_PAR;
  return FGSetParam(nullptr, &inst->rec, "color_space", &v);
}

// Frames at a high rate on the SDK's thread while the host switches the output between grey and
// BGR24 and grabs: every block holds what its processing wrote (the sanitizers see every byte), each
// grab either serves the frame, finds none, or refuses a grey frame for a colour instance, and no
// block is left over. Each grab waits for two frames delivered after its switch, so that the newest
// was processed in the new format whatever the machine's speed; frames go on arriving meanwhile.
TEST_F(Grabbing, OutputFormatChangesWhileFramesArrive) {
  constexpr int kRounds = 100;
  HostInstance* inst = OpenCamera("Fast");
  std::atomic<int> delivered{0};
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountingRoutine, &delivered), H_MSG_OK);
  int served[2] = {0, 0};  // grey, colour
  for (int round = 0; round < kRounds; ++round) {
    for (int colour = 0; colour < 2; ++colour) {
      ASSERT_EQ(SetColourSpace(inst, colour == 1 ? "BGR24" : "Gray"), H_MSG_OK);
      const int before = delivered.load();
      ASSERT_TRUE(WaitFor([&] { return delivered.load() >= before + 2; }, 20000)) << "round " << round;
      GrabbedImages out;
      const Herror err = Grab(inst, out);
      if (err == H_MSG_OK) {
        ASSERT_EQ(out.count, colour == 1 ? 3 : 1);
        EXPECT_EQ(out.img[0].width, 64);
        EXPECT_EQ(out.img[0].height, 48);
        ++served[colour];
      } else if (err == H_MSG_FAIL) {
        EXPECT_EQ(colour, 1) << "only a colour grab can meet a frame too small for it";
      } else {
        ASSERT_EQ(err, H_ERR_FGTIMEOUT);
      }
    }
  }
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
  EXPECT_GE(delivered.load(), 4 * kRounds);
  EXPECT_GT(served[0], 0);
  EXPECT_GT(served[1], 0);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), BoardBlocks());
  ASSERT_EQ(Close(inst), H_MSG_OK);
  EXPECT_EQ(QmSimLiveAlignedBlocks(), 0) << "every frame block was freed";
}

// ---- Callback routines on instances without a slot, and null outputs ------------------------------

// An instance the open request never tied to a slot, a missing instance, or a missing output is
// refused with 5: nothing is dereferenced, written or registered, and an open instance's
// registration stays as it was.
TEST_F(Grabbing, CallbackRoutinesRefuseMissingInstancesSlotsAndOutputs) {
  HostInstance* inst = OpenCamera("Grey8");
  std::atomic<int> delivered{0};
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", CountingRoutine, &delivered), H_MSG_OK);
  FGInstance unbound{};  // gen_pointer null
  enum Target { kNoInstance, kNoSlot, kOpen };
  struct Case {
    const char* name;
    Target target;
    bool get;
    bool remove;        // set: a null routine
    bool noRoutineOut;  // get: null routine output
    bool noContextOut;  // get: null context output
  };
  const Case cases[] = {
      {"set, no instance", kNoInstance, false, false, false, false},
      {"set, no slot", kNoSlot, false, false, false, false},
      {"remove, no instance", kNoInstance, false, true, false, false},
      {"remove, no slot", kNoSlot, false, true, false, false},
      {"get, no instance", kNoInstance, true, false, false, false},
      {"get, no slot", kNoSlot, true, false, false, false},
      {"get, no routine output", kOpen, true, false, true, false},
      {"get, no context output", kOpen, true, false, false, true},
      {"get, no outputs", kOpen, true, false, true, true},
  };
  const int64_t sdkCalls = QmSimCallCount("CameraSetCallbackFunction");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FGInstance* target = c.target == kNoInstance ? nullptr : (c.target == kNoSlot ? &unbound : &inst->rec);
    if (c.get) {
      FGCallback fn = UntouchedMarker;
      void* ctx = &fn;
      EXPECT_EQ(FGGetCallback(nullptr, target, "transfer_end", c.noRoutineOut ? nullptr : &fn,
                              c.noContextOut ? nullptr : &ctx),
                H_MSG_FAIL);
      EXPECT_EQ(fn, UntouchedMarker) << "the routine output is not written";
      EXPECT_EQ(ctx, &fn) << "the context output is not written";
    } else {
      EXPECT_EQ(FGSetCallback(nullptr, target, "transfer_end", c.remove ? nullptr : CountingRoutine, &delivered),
                H_MSG_FAIL);
    }
    EXPECT_EQ(unbound.gen_pointer, nullptr);
    EXPECT_EQ(QmSimCallCount("CameraSetCallbackFunction"), sdkCalls) << "no SDK registration changes";
    EXPECT_EQ(Slot(inst)->frameCallbackSet, 1);
    EXPECT_EQ(Slot(inst)->transferEndCallback.load(), CountingRoutine);
    EXPECT_EQ(Slot(inst)->transferEndContext.load(), &delivered);
  }
  ASSERT_EQ(FGSetCallback(nullptr, &inst->rec, "transfer_end", nullptr, nullptr), H_MSG_OK);
}

// ---- Asynchronous grabs and the grab-data entries ---------------------------------------------------

TEST_F(Grabbing, AsyncGrabBeforeStartIsRefusedAndLeavesTheFlag) {
  HostInstance* inst = OpenCamera("Grey8");
  GrabbedImages out;
  EXPECT_EQ(FGGrabAsync(nullptr, &inst->rec, -1.0, out.img, &out.count), H_ERR_FGASYNC);
  EXPECT_TRUE(inst->rec.async_grab);
  EXPECT_EQ(QmSimCallCount("CameraGetImageBuffer"), 0);
  EXPECT_EQ(FGGrabStart(nullptr, &inst->rec, -1.0), H_MSG_OK);
  EXPECT_EQ(FGGrabAsync(nullptr, &inst->rec, -1.0, out.img, &out.count), H_MSG_OK);
  EXPECT_EQ(out.count, 1);
  EXPECT_FALSE(inst->rec.async_grab);
  EXPECT_EQ(QmSimCallCount("CameraSoftTrigger"), 0);
}

TEST_F(Grabbing, AsyncGrabPutsASoftwareTriggeredCameraBackToContinuous) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  ASSERT_EQ(FGGrabStart(nullptr, &inst->rec, -1.0), H_MSG_OK);
  GrabbedImages out;
  ASSERT_EQ(FGGrabAsync(nullptr, &inst->rec, 0.0, out.img, &out.count), H_MSG_OK);
  EXPECT_EQ(TriggerMode(kGrey8), 0);
  EXPECT_EQ(QmSimCallCount("CameraSoftTrigger"), 0);
}

// A failed asynchronous grab reports FGGrab's error and leaves the flag, so the next grab, whoever
// makes it, still runs the asynchronous trigger handling.
TEST_F(Grabbing, FailedAsyncGrabKeepsTheAsynchronousHandlingForTheNextGrab) {
  HostInstance* inst = OpenCamera("Grey8");
  SetTriggerMode(kGrey8, 1);
  ASSERT_EQ(FGGrabStart(nullptr, &inst->rec, -1.0), H_MSG_OK);
  QmSimFailCall("CameraGetImageBuffer", 1, CAMERA_STATUS_TIME_OUT);
  GrabbedImages out;
  EXPECT_EQ(FGGrabAsync(nullptr, &inst->rec, 0.0, out.img, &out.count), H_ERR_FGTIMEOUT);
  ASSERT_FALSE(host::testing::ErrorReports().empty());
  EXPECT_EQ(host::testing::ErrorReports().back().text, "FGGrab(proc_id, fginst, image, num_image)");
  EXPECT_TRUE(inst->rec.async_grab);
  SetTriggerMode(kGrey8, 1);
  QmSimClearCallLog();
  ASSERT_EQ(Grab(inst, out), H_MSG_OK);
  EXPECT_EQ(LogLines("CameraSoftTrigger(").size(), 0u);
  EXPECT_EQ(TriggerMode(kGrey8), 0);
  EXPECT_FALSE(inst->rec.async_grab);
}

TEST_F(Grabbing, GrabStartAppliesParametersOnlyOnceAndOnlyOnASharedBoard) {
  HostInstance* inst = OpenCamera("Grey8");
  host::testing::SetSpySwitch(true);
  auto setInstParamCalls = [] {
    int n = 0;
    for (const auto& c : host::testing::SpyCalls()) n += c.text == "SetInstParam(fginst)" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(FGGrabStart(nullptr, &inst->rec, -1.0), H_MSG_OK);
  EXPECT_EQ(setInstParamCalls(), 0) << "unshared board";
  EXPECT_TRUE(Slot(inst)->grabStarted);
  Slot(inst)->grabStarted = false;
  Slot(inst)->board->openCount = 2;
  EXPECT_EQ(FGGrabStart(nullptr, &inst->rec, -1.0), H_MSG_OK);
  EXPECT_EQ(FGGrabStart(nullptr, &inst->rec, -1.0), H_MSG_OK);
  EXPECT_EQ(setInstParamCalls(), 1) << "the second start does not apply parameters again";
  Slot(inst)->board->openCount = 1;
  host::testing::SetSpySwitch(false);
}

TEST_F(Grabbing, GrabDataEntriesAreRefusedWith5327) {
  HostInstance* inst = OpenCamera("Grey8");
  GrabbedImages out;
  inst->rec.async_grab = true;
  EXPECT_EQ(FGGrabData(nullptr, &inst->rec, out.img, &out.count, nullptr, nullptr, nullptr, nullptr), H_ERR_FGGDNS);
  EXPECT_FALSE(inst->rec.async_grab);
  EXPECT_EQ(FGGrabDataAsync(nullptr, &inst->rec, 0.0, out.img, &out.count, nullptr, nullptr, nullptr, nullptr),
            H_ERR_FGGDNS);
  EXPECT_TRUE(inst->rec.async_grab);
  EXPECT_EQ(host::testing::NewImageCalls(), 0);
  EXPECT_EQ(QmSimCallCount("CameraGetImageBuffer"), 0);
}

}  // namespace
}  // namespace qmtest
