// The GenICam frame path without a camera: the pixel-format table against the PFNC codes and the
// core's raw layouts, the acceptance of stream buffers, the unpacking of packed samples against rows
// built by hand, frame-id gaps, and the README's tables against the code's.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cameras/core/camsdk.h"
#include "cameras/genicam/feature_map.h"
#include "cameras/genicam/frame_path.h"

namespace {

using qmgenicam::AcceptBuffer;
using qmgenicam::BufferFacts;
using qmgenicam::Packing;
using qmgenicam::PixelFormatOf;
using qmgenicam::Verdict;

// The formats as the pixel format naming convention defines them, written out here independently of
// the SDK's table: code, name, significant bits, mono or Bayer order, or full-colour sample order.
struct Expected {
  uint32_t pfnc;
  const char* name;
  int bits;
  bool mono;
  camsdk::BayerOrder order;
  camsdk::FullColour colour = camsdk::FullColour::kNone;
};
constexpr camsdk::BayerOrder GR = camsdk::BayerOrder::kGR;
constexpr camsdk::BayerOrder RG = camsdk::BayerOrder::kRG;
constexpr camsdk::BayerOrder GB = camsdk::BayerOrder::kGB;
constexpr camsdk::BayerOrder BG = camsdk::BayerOrder::kBG;
const Expected kExpected[] = {
    {0x01080001, "Mono8", 8, true, GR},
    {0x01100003, "Mono10", 10, true, GR},
    {0x01100005, "Mono12", 12, true, GR},
    {0x01100007, "Mono16", 16, true, GR},
    {0x010A0046, "Mono10p", 10, true, GR},
    {0x010C0047, "Mono12p", 12, true, GR},
    {0x010C0004, "Mono10Packed", 10, true, GR},
    {0x010C0006, "Mono12Packed", 12, true, GR},
    {0x01080008, "BayerGR8", 8, false, GR},
    {0x01080009, "BayerRG8", 8, false, RG},
    {0x0108000A, "BayerGB8", 8, false, GB},
    {0x0108000B, "BayerBG8", 8, false, BG},
    {0x0110000C, "BayerGR10", 10, false, GR},
    {0x0110000D, "BayerRG10", 10, false, RG},
    {0x0110000E, "BayerGB10", 10, false, GB},
    {0x0110000F, "BayerBG10", 10, false, BG},
    {0x01100010, "BayerGR12", 12, false, GR},
    {0x01100011, "BayerRG12", 12, false, RG},
    {0x01100012, "BayerGB12", 12, false, GB},
    {0x01100013, "BayerBG12", 12, false, BG},
    {0x0110002E, "BayerGR16", 16, false, GR},
    {0x0110002F, "BayerRG16", 16, false, RG},
    {0x01100030, "BayerGB16", 16, false, GB},
    {0x01100031, "BayerBG16", 16, false, BG},
    {0x010A0056, "BayerGR10p", 10, false, GR},
    {0x010A0058, "BayerRG10p", 10, false, RG},
    {0x010A0054, "BayerGB10p", 10, false, GB},
    {0x010A0052, "BayerBG10p", 10, false, BG},
    {0x010C0057, "BayerGR12p", 12, false, GR},
    {0x010C0059, "BayerRG12p", 12, false, RG},
    {0x010C0055, "BayerGB12p", 12, false, GB},
    {0x010C0053, "BayerBG12p", 12, false, BG},
    {0x010C0026, "BayerGR10Packed", 10, false, GR},
    {0x010C0027, "BayerRG10Packed", 10, false, RG},
    {0x010C0028, "BayerGB10Packed", 10, false, GB},
    {0x010C0029, "BayerBG10Packed", 10, false, BG},
    {0x010C002A, "BayerGR12Packed", 12, false, GR},
    {0x010C002B, "BayerRG12Packed", 12, false, RG},
    {0x010C002C, "BayerGB12Packed", 12, false, GB},
    {0x010C002D, "BayerBG12Packed", 12, false, BG},
    {0x02180014, "RGB8", 8, false, GR, camsdk::FullColour::kRgb},
    {0x02180015, "BGR8", 8, false, GR, camsdk::FullColour::kBgr},
};

// Faults caught: a code mapped to the raw layout of another bit depth (Mono12 as Mono10) or another
// Bayer order, a format missing from the table, a raw layout whose unpacked format is asked of the
// camera under another code.
TEST(GenicamPixelFormats, EveryCodeMapsToItsRawLayoutAndBack) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    const qmgenicam::PixelFormatRow* row = PixelFormatOf(e.pfnc);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, e.name);
    camsdk::RawLayout layout;
    ASSERT_TRUE(camsdk::RawFormatOf(row->sdk, &layout)) << "the processing reads the raw layout";
    EXPECT_EQ(layout.bits, e.bits);
    EXPECT_EQ(layout.mono, e.mono);
    EXPECT_EQ(layout.colour, e.colour);
    EXPECT_EQ(camsdk::MediaTypeOf(layout), row->sdk) << "the raw layout names its own code";
    if (!e.mono && e.colour == camsdk::FullColour::kNone) {
      EXPECT_EQ(layout.order, e.order);
    }
    // Back: the unpacked format of the same layout, which is the code itself for unpacked formats.
    const uint32_t back = qmgenicam::PfncOfSdk(row->sdk);
    ASSERT_NE(back, 0u);
    const qmgenicam::PixelFormatRow* unpacked = PixelFormatOf(back);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(unpacked->packing, Packing::kNone);
    EXPECT_EQ(unpacked->sdk, row->sdk);
    if (row->packing == Packing::kNone) {
      EXPECT_EQ(back, e.pfnc);
    }
  }
  // Every row of the table is one of those, or a format the processing does not read.
  std::set<uint32_t> known;
  for (const Expected& e : kExpected) known.insert(e.pfnc);
  for (size_t i = 0; i < qmgenicam::kPixelFormatsSize; ++i) {
    const qmgenicam::PixelFormatRow& row = qmgenicam::kPixelFormats[i];
    SCOPED_TRACE(row.name);
    camsdk::RawLayout layout;
    EXPECT_TRUE(known.count(row.pfnc) == 1 || !camsdk::RawFormatOf(row.sdk, &layout));
  }
  // BGR8's raw code is the BGR24 output's too; what tells them apart is the device's raw media type.
  EXPECT_EQ(PixelFormatOf(0x02180015)->sdk, camsdk::kOutBgr24);
  EXPECT_EQ(PixelFormatOf(0x01234567), nullptr);
}

// Faults caught: the status check removed (a buffer the stream did not complete but whose size and
// geometry look right is delivered), the payload-size check removed (a short buffer is delivered),
// a chunk payload taken as an image, an unknown format delivered, packed sizes taken as unpacked.
TEST(GenicamBuffers, OnlyCompleteImagesOfTheirFullSizeAreFrames) {
  constexpr int kOk = 0;
  constexpr int kMissingPackets = 3;  // ArvBufferStatus values
  constexpr int kTimeout = 5;
  constexpr int kImage = 1;
  constexpr int kChunkData = 5;  // ArvBufferPayloadType values
  struct Case {
    const char* what;
    BufferFacts facts;
    Verdict verdict;
  };
  constexpr size_t kPx = size_t{64} * 48;  // samples of a 64x48 frame
  const Case cases[] = {
      {"complete Mono8", {kOk, kImage, 64, 48, 0x01080001, kPx, true}, Verdict::kFrame},
      {"complete Mono8 in a larger buffer", {kOk, kImage, 64, 48, 0x01080001, kPx + 100, true}, Verdict::kFrame},
      {"complete Mono16", {kOk, kImage, 64, 48, 0x01100007, kPx * 2, true}, Verdict::kFrame},
      {"complete Mono12p", {kOk, kImage, 64, 48, 0x010C0047, kPx * 3 / 2, true}, Verdict::kFrame},
      {"complete Mono10p", {kOk, kImage, 64, 48, 0x010A0046, kPx * 5 / 4, true}, Verdict::kFrame},
      {"missing packets, full size and geometry",
       {kMissingPackets, kImage, 64, 48, 0x01080001, kPx, true},
       Verdict::kIncomplete},
      {"timeout, full size and geometry", {kTimeout, kImage, 64, 48, 0x01080001, kPx, true}, Verdict::kIncomplete},
      {"missing packets as the stream gives them (no geometry)",
       {kMissingPackets, kImage, 0, 0, 0, kPx, true},
       Verdict::kIncomplete},
      {"one byte short", {kOk, kImage, 64, 48, 0x01080001, kPx - 1, true}, Verdict::kShort},
      {"Mono16 with 8-bit size", {kOk, kImage, 64, 48, 0x01100007, kPx, true}, Verdict::kShort},
      {"Mono12p one byte short", {kOk, kImage, 64, 48, 0x010C0047, kPx * 3 / 2 - 1, true}, Verdict::kShort},
      {"no pixels", {kOk, kImage, 64, 48, 0x01080001, kPx, false}, Verdict::kShort},
      {"zero width", {kOk, kImage, 0, 48, 0x01080001, kPx, true}, Verdict::kShort},
      {"zero height", {kOk, kImage, 64, 0, 0x01080001, kPx, true}, Verdict::kShort},
      {"negative width", {kOk, kImage, -64, 48, 0x01080001, kPx, true}, Verdict::kShort},
      {"chunk data", {kOk, kChunkData, 64, 48, 0x01080001, kPx, true}, Verdict::kNotImage},
      {"unknown format", {kOk, kImage, 64, 48, 0x01234567, kPx * 4, true}, Verdict::kUnknownFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qmgenicam::Acceptance a = AcceptBuffer(c.facts);
    EXPECT_EQ(a.verdict, c.verdict);
    EXPECT_EQ(a.format != nullptr, c.verdict == Verdict::kFrame);
  }
}

// Faults caught: bits taken from the wrong end of a byte, a sample's high and low parts swapped, the
// second sample of a pair taken from the wrong nibble, a stream that restarts per pair or per row,
// a last odd sample lost or read past the input. Rows built by hand from the formats' definitions.
TEST(GenicamUnpacking, PackedSamplesComeOutAsTheirValues) {
  struct Case {
    const char* what;
    Packing packing;
    std::vector<uint8_t> wire;
    std::vector<uint16_t> samples;
  };
  const Case cases[] = {
      // 10-bit stream, low bits first: 0x3FF, 0x001, 0x2AA, 0x155 then 0x000, 0x3FF, 0x200, 0x0FF.
      {"Mono10p",
       Packing::kBits10,
       {0xFF, 0x07, 0xA0, 0x6A, 0x55, 0x00, 0xFC, 0x0F, 0xE0, 0x3F},
       {0x3FF, 0x001, 0x2AA, 0x155, 0x000, 0x3FF, 0x200, 0x0FF}},
      // 12-bit stream: 0xABC, 0x123, 0xFFF, 0x000, 0x801 (odd count: the last byte half used).
      {"Mono12p",
       Packing::kBits12,
       {0xBC, 0x3A, 0x12, 0xFF, 0x0F, 0x00, 0x01, 0x08},
       {0xABC, 0x123, 0xFFF, 0x000, 0x801}},
      // Two samples in three bytes: high 8 bits in bytes 0 and 2, low nibbles in byte 1.
      {"Mono12Packed",
       Packing::kPacked12,
       {0xAB, 0x3C, 0x12, 0xFF, 0x0F, 0x00, 0x80, 0x01, 0x00},
       {0xABC, 0x123, 0xFFF, 0x000, 0x801}},
      // Same with 10 bits: high 8 bits, low 2 bits at bits 0-1 and 4-5 of byte 1.
      {"Mono10Packed", Packing::kPacked10, {0xFF, 0x13, 0x00, 0xAA, 0x22, 0x55}, {0x3FF, 0x001, 0x2AA, 0x156}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> out(c.samples.size() + 1, 0xEEEE);
    qmgenicam::Unpack(c.packing, c.wire.data(), static_cast<int64_t>(c.samples.size()), out.data());
    for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(out[i], c.samples[i]) << "sample " << i;
    EXPECT_EQ(out[c.samples.size()], 0xEEEE) << "written past the samples";
  }
  // The byte counts the stream must deliver for them.
  const qmgenicam::PixelFormatRow* mono12p = PixelFormatOf(0x010C0047);
  const qmgenicam::PixelFormatRow* mono12packed = PixelFormatOf(0x010C0006);
  const qmgenicam::PixelFormatRow* mono10p = PixelFormatOf(0x010A0046);
  ASSERT_NE(mono12p, nullptr);
  ASSERT_NE(mono12packed, nullptr);
  ASSERT_NE(mono10p, nullptr);
  EXPECT_EQ(qmgenicam::WireBytes(*mono12p, 5, 1), 8);
  EXPECT_EQ(qmgenicam::WireBytes(*mono12packed, 5, 1), 9);
  EXPECT_EQ(qmgenicam::WireBytes(*mono10p, 8, 1), 10);
  EXPECT_EQ(qmgenicam::RawBytes(*mono10p, 8, 1), 16);
}

// Faults caught: consecutive ids counted as a gap, a gap miscounted, the 16-bit block id's wrap
// (which skips 0) counted as 65534 lost frames, a camera that restarted its count seen as a gap.
TEST(GenicamFrameIds, GapsInTheCamerasIdsAreLostFrames) {
  struct Case {
    uint64_t previous, id, missing;
  };
  const Case cases[] = {
      {1, 2, 0},     {1, 5, 3},   {100, 101, 0}, {65535, 1, 0},     {65534, 2, 2},
      {65535, 3, 2}, {500, 1, 0}, {7, 7, 0},     {70000, 70002, 1},  // extended 64-bit ids
      {70000, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qmgenicam::FramesMissing(c.previous, c.id), c.missing) << c.previous << " -> " << c.id;
  }
}

std::string ReadmeSection() {
  std::ifstream in(QM_TEST_README);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const size_t from = all.find("## GenICam cameras on Linux");
  if (from == std::string::npos) return std::string();
  const size_t to = all.find("\n## ", from + 3);
  return all.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Faults caught: the README's tables telling of a feature name or pixel format the code does not use,
// or missing one it does.
TEST(GenicamReadme, TablesMatchTheCode) {
  const std::string section = ReadmeSection();
  ASSERT_FALSE(section.empty()) << QM_TEST_README;
  // Every feature name of the mapping table appears in the README's mapping table.
  const size_t mapFrom = section.find("| SDK operation | GenICam features |");
  ASSERT_NE(mapFrom, std::string::npos);
  const std::string mapping = section.substr(mapFrom, section.find("\n\n", mapFrom) - mapFrom);
  for (size_t i = 0; i < qmgenicam::kFeatureMapSize; ++i) {
    // The row of the feature's operation ("CameraSet/GetExposureTime (microseconds)": its first word).
    const std::string operation = std::string(qmgenicam::kFeatureMap[i].operations)
                                      .substr(0, std::string(qmgenicam::kFeatureMap[i].operations).find(' '));
    const size_t at = mapping.find("\n| `" + operation + "`");
    ASSERT_NE(at, std::string::npos) << operation << " has no row in the README";
    const std::string line = mapping.substr(at + 1, mapping.find('\n', at + 1) - at - 1);
    for (const char* name : qmgenicam::kFeatureMap[i].names) {
      if (name == nullptr) break;
      EXPECT_NE(line.find(std::string("`") + name + "`"), std::string::npos)
          << name << " missing from the README's row of " << operation;
    }
  }
  // The pixel-format table, row for row: `Name` | 0x code | raw layout code.
  const size_t pfFrom = section.find("| GenICam pixel format |");
  ASSERT_NE(pfFrom, std::string::npos);
  const std::string formats = section.substr(pfFrom, section.find("\n\n", pfFrom) - pfFrom);
  const std::regex row(R"(\| `(\w+)` \| `0x([0-9A-Fa-f]{8})` \| `0x([0-9A-Fa-f]+)` \|)");
  std::set<std::string> documented;
  for (auto it = std::sregex_iterator(formats.begin(), formats.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const auto pfnc = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
    const auto sdk = static_cast<uint32_t>(std::stoul((*it)[3], nullptr, 16));
    documented.insert(name);
    const qmgenicam::PixelFormatRow* r = PixelFormatOf(pfnc);
    ASSERT_NE(r, nullptr) << name << " is not in the code's table";
    EXPECT_STREQ(r->name, name.c_str());
    EXPECT_EQ(r->sdk, sdk) << name;
  }
  for (size_t i = 0; i < qmgenicam::kPixelFormatsSize; ++i) {
    EXPECT_EQ(documented.count(qmgenicam::kPixelFormats[i].name), 1u)
        << qmgenicam::kPixelFormats[i].name << " missing from the README";
  }
}

}  // namespace
