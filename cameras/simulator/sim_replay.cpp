// PNG replay folders: listing, header checks against the pixel budget, decoding with stb_image into
// 16-bit samples, and the cache of decoded images.
#include "cameras/simulator/sim_replay.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include <atomic>
#include <cstdlib>

// Every allocation of the decoder goes through these, so that what one decode holds is counted as it
// inflates and refused past the budget of the decode under way on this thread (a size word before
// each block keeps the count exact through reallocations and frees).
namespace {

// The running tally of one decode. used counts the bytes asked for, without block heads, and falls
// again as blocks are freed. exceeded stays set once a request has been refused, so that DecodePng
// can tell a spent budget from a damaged file.
struct DecodeAllowance {
  int64_t used = 0;
  int64_t limit = 0;
  bool exceeded = false;
};
// The decoder's allocation macros have no argument for a context, so the tally is reached through
// this pointer. It is null outside a decode, and then nothing is counted or refused.
thread_local DecodeAllowance* t_allowance = nullptr;
constexpr size_t kBlockHead = 16;  // keeps the decoder's blocks 16-byte aligned

// Charges the bytes before they are allocated, so a caller whose allocation then fails must give
// them back. With limit 100 and used 90, a request for 10 passes and one for 11 is refused.
bool Allow(int64_t more) {
  if (t_allowance == nullptr) return true;
  if (t_allowance->used + more > t_allowance->limit) {
    t_allowance->exceeded = true;
    return false;
  }
  t_allowance->used += more;
  return true;
}

void* QmsimPngMalloc(size_t size) {
  // The test against SIZE_MAX comes first, so that adding the head below cannot wrap round to a
  // tiny block.
  if (size > SIZE_MAX - kBlockHead || !Allow(static_cast<int64_t>(size))) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHead));
  if (block == nullptr) {
    if (t_allowance != nullptr) t_allowance->used -= static_cast<int64_t>(size);
    return nullptr;
  }
  // The head holds the size the decoder asked for, not the size of the whole block; free and
  // realloc read it back to correct the tally by the same amount.
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHead;
}

// p must come from QmsimPngMalloc or QmsimPngRealloc, since the bytes before it are read as a
// head.
void QmsimPngFree(void* p) {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kBlockHead;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (t_allowance != nullptr) t_allowance->used -= static_cast<int64_t>(size);
  std::free(block);
}

void* QmsimPngRealloc(void* p, size_t size) {
  if (p == nullptr) return QmsimPngMalloc(size);
  unsigned char* block = static_cast<unsigned char*>(p) - kBlockHead;
  size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  const int64_t more = static_cast<int64_t>(size) - static_cast<int64_t>(old);
  // Only growth is charged in advance: from 100 to 160 bytes charges 60. After a refusal here or a
  // failed realloc the old block, its head and its share of the tally all remain valid, and the
  // decoder still has to free it.
  if (size > SIZE_MAX - kBlockHead || (more > 0 && !Allow(more))) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHead));
  if (grown == nullptr) {
    if (more > 0 && t_allowance != nullptr) t_allowance->used -= more;
    return nullptr;
  }
  // A shrinking block is credited only once realloc has succeeded; more is zero or negative here,
  // so adding it lowers the tally.
  if (more <= 0 && t_allowance != nullptr) t_allowance->used += more;
  // realloc carried the old size along in the head, and a later free would give back the wrong
  // amount if it stayed.
  std::memcpy(grown, &size, sizeof size);
  return grown + kBlockHead;
}

}  // namespace

// These three must stand before the include of stb_image.h, which takes either all of them or
// none.
#define STBI_MALLOC(sz) QmsimPngMalloc(sz)
#define STBI_REALLOC(p, newsz) QmsimPngRealloc(p, newsz)
#define STBI_FREE(p) QmsimPngFree(p)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace qmsim {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t BigEndian32(const unsigned char* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Counts in units of 2^20 pixels, rounded to a tenth by adding half a unit before the shift.
// 4096x3000 is 12288000 pixels, which gives 117 tenths and "11.7 Mpixel"; a whole number such as
// 16 is written without a decimal.
std::string Mpixel(int64_t pixels) {
  const int64_t tenths = (pixels * 10 + (int64_t{1} << 19)) >> 20;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " Mpixel";
}

// The file's bytes, refused without reading them when the file is larger than one may be.
bool ReadPngFile(const std::filesystem::path& path, std::vector<unsigned char>* bytes, std::string* why) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    *why = "cannot be read (" + ec.message() + ")";
    return false;
  }
  if (size > static_cast<uintmax_t>(kReplayMaxFileBytes)) {
    *why = "file of " + std::to_string(size) + " bytes, more than the " + std::to_string(kReplayMaxFileBytes >> 20) +
           " MiB one may hold";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot be read";
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken yields fewer bytes than expected and is refused.
  if (static_cast<uintmax_t>(in.gcount()) != size) {
    *why = "cannot be read (it changed while being read)";
    return false;
  }
  // An empty file passes the count above, as 0 bytes were wanted and 0 read, so it needs its own
  // test.
  if (bytes->empty()) {
    *why = "empty file";
    return false;
  }
  return true;
}

}  // namespace

// The length test covers signature, chunk head and the 13 header bytes (8 + 8 + 13 = 29), so every
// fixed offset read below, up to bytes[28], is in range. header is written only when all checks
// pass.
bool ReadPngHeader(const unsigned char* bytes, size_t size, PngHeader* header, std::string* why) {
  // Signature (8), chunk length (4), "IHDR" (4), width, height (4 each), depth, colour type,
  // compression, filter, interlace (1 each).
  if (size < 29 || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0) {
    *why = "not a PNG image (no PNG signature)";
    return false;
  }
  if (BigEndian32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
    *why = "not a PNG image (no header chunk first)";
    return false;
  }
  const uint32_t w = BigEndian32(bytes + 16);
  const uint32_t h = BigEndian32(bytes + 20);
  const int depth = bytes[24];
  const int colour = bytes[25];
  bool known = false;
  // The depths a PNG may combine with each colour type: grey (0) takes all five, palette (3) stops
  // at 8 bits, and RGB (2), grey with alpha (4) and RGBA (6) take 8 or 16.
  switch (colour) {
    case 0:
      known = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      break;
    case 3:
      known = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      break;
    case 2:
    case 4:
    case 6:
      known = depth == 8 || depth == 16;
      break;
    default:
      break;
  }
  if (!known || bytes[26] != 0 || bytes[27] != 0 || bytes[28] > 1) {
    *why = "not a PNG image (header with colour type " + std::to_string(colour) + ", depth " + std::to_string(depth) +
           " or a method no decoder knows)";
    return false;
  }
  // Compared while still unsigned: a side of 2^31 or more would turn negative in the casts to int
  // below.
  if (w < 1 || h < 1 || w > static_cast<uint32_t>(kReplayMaxSide) || h > static_cast<uint32_t>(kReplayMaxSide)) {
    *why = "image of " + std::to_string(w) + "x" + std::to_string(h) + ": each side must be 1 to " +
           std::to_string(kReplayMaxSide);
    return false;
  }
  const int64_t pixels = int64_t{w} * int64_t{h};
  // The side limit alone is not enough: 16384x16384 passes it but holds 256 Mpixel, while
  // 16384x1024 is exactly 16 Mpixel and is accepted.
  if (pixels > kReplayMaxImagePixels) {
    *why = "image of " + std::to_string(w) + "x" + std::to_string(h) + " (" + Mpixel(pixels) + "), more than the " +
           Mpixel(kReplayMaxImagePixels) + " one image may hold";
    return false;
  }
  header->width = static_cast<int>(w);
  header->height = static_cast<int>(h);
  header->bitDepth = depth;
  header->colourType = colour;
  return true;
}

int64_t DecodeBudget(const PngHeader& header, size_t fileBytes) {
  // Four channels of two bytes per pixel, plus one filter byte per row. For 1000x1000 that is
  // 8001000 bytes, so a file of 2000000 bytes gets 2000000 + 24003000 + 1048576 = 27051576.
  const int64_t widest = int64_t{header.width} * header.height * 4 * 2 + header.height;
  return static_cast<int64_t>(fileBytes) + 3 * widest + (int64_t{1} << 20);
}

// Checks the header, puts the allowance in force for this thread, decodes, then copies the result
// into 16-bit samples. After a failure image->samples may already have been resized, while width,
// height, channels and file are set only on success.
bool DecodePng(const std::vector<unsigned char>& png, const std::string& name, ReplayImage* image, std::string* why) {
  PngHeader header;
  if (!ReadPngHeader(png.data(), png.size(), &header, why)) return false;
  DecodeAllowance allowance;
  allowance.limit = DecodeBudget(header, png.size());
  // Clears the thread's pointer on every way out, before allowance itself goes out of scope. It
  // resets to null rather than to an earlier value, so decodes must not be nested on one thread.
  struct Scope {
    explicit Scope(DecodeAllowance* a) { t_allowance = a; }
    ~Scope() { t_allowance = nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  } scope(&allowance);
  // When the budget ran out, the decoder itself sees only a failed allocation, so its own reason
  // is replaced by one that names the limit.
  auto failed = [&](const char* reason) {
    if (allowance.exceeded) {
      *why = "cannot be decoded (its data inflates past the " + std::to_string(allowance.limit >> 20) + " MiB its " +
             std::to_string(header.width) + "x" + std::to_string(header.height) + " header allows)";
    } else {
      *why = std::string("cannot be decoded (") + reason + ")";
    }
  };
  if (png.size() > 0x7FFFFFFF) {
    *why = "file too large";
    return false;
  }
  const int len = static_cast<int>(png.size());
  const int w = header.width;
  const int h = header.height;
  // Grey with or without alpha becomes one channel; everything else, palette images included,
  // becomes RGB.
  const int want = (header.colourType == 0 || header.colourType == 4) ? 1 : 3;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(want);
  int rw = 0;
  int rh = 0;
  int rn = 0;
  try {
    // This buffer comes from the vector's allocator, not the decoder's, so it does not count
    // against the allowance.
    image->samples.resize(count);
  } catch (const std::bad_alloc&) {
    *why = "no memory to decode it";
    return false;
  }
  if (header.bitDepth == 16) {
    stbi_us* p = stbi_load_16_from_memory(png.data(), len, &rw, &rh, &rn, want);
    // The decoder reads the dimensions again for itself. They must match the checked header,
    // because count was computed from it and the copy below reads that many samples.
    if (p == nullptr || rw != w || rh != h) {
      failed(p == nullptr ? stbi_failure_reason() : "size differs from its header");
      stbi_image_free(p);
      return false;
    }
    std::copy(p, p + count, image->samples.begin());
    stbi_image_free(p);
  } else {
    stbi_uc* p = stbi_load_from_memory(png.data(), len, &rw, &rh, &rn, want);
    if (p == nullptr || rw != w || rh != h) {
      failed(p == nullptr ? stbi_failure_reason() : "size differs from its header");
      stbi_image_free(p);
      return false;
    }
    // Multiplying by 257 repeats the byte in both halves, so the full range is reached: 255
    // becomes 65535 and 128 becomes 32896. All depths below 16 bits come this way.
    for (size_t i = 0; i < count; ++i) image->samples[i] = static_cast<uint16_t>(p[i] * 257u);
    stbi_image_free(p);
  }
  image->width = w;
  image->height = h;
  image->channels = want;
  image->file = name;
  return true;
}

namespace {
std::atomic<int64_t> g_processKeptSamples{0};
std::atomic<int64_t> g_processFileBytes{0};

// Takes `amount` from a process budget when it fits.
bool Reserve(std::atomic<int64_t>& used, int64_t amount, int64_t limit) {
  int64_t now = used.load();
  do {
    // A failed exchange reloads now, so the limit is tested again against the fresh value and two
    // threads cannot both take the last of the budget.
    if (now + amount > limit) return false;
  } while (!used.compare_exchange_weak(now, now + amount));
  return true;
}
}  // namespace

int64_t ProcessKeptSamples() { return g_processKeptSamples.load(); }
int64_t ProcessReplayFileBytes() { return g_processFileBytes.load(); }

// Only adds up the files' bytes and does not reserve them: the caller must already have counted
// them in g_processFileBytes, because the destructor subtracts them.
ReplaySet::ReplaySet(std::vector<File> files) : files_(std::move(files)) {
  for (const File& f : files_) fileBytes_ += static_cast<int64_t>(f.png.size());
  where_.assign(files_.size(), kept_.end());
}

ReplaySet::~ReplaySet() {
  // Images handed out earlier live on through their shared_ptr, but are no longer counted once the
  // set is gone.
  g_processKeptSamples -= keptSamples_;
  g_processFileBytes -= fileBytes_;
}

std::shared_ptr<const ReplayImage> ReplaySet::Image(size_t index) const {
  std::string why;
  return Decoded(index, &why);
}

// The caller holds mu_ and kept_ is not empty. where_ is reset before the entry goes, since the
// entry's index is needed for it; a frame still using the image keeps it alive.
void ReplaySet::DropOldest() const {
  const auto samples = static_cast<int64_t>(kept_.back().second->samples.size());
  keptSamples_ -= samples;
  g_processKeptSamples -= samples;
  where_[kept_.back().first] = kept_.end();
  kept_.pop_back();
}

// The lock is held while decoding, so two threads asking for the same image do not both decode it,
// but requests for other images of this set wait too. An index out of range returns null and
// leaves why untouched.
std::shared_ptr<const ReplayImage> ReplaySet::Decoded(size_t index, std::string* why) const {
  if (index >= files_.size()) return nullptr;
  std::lock_guard<std::mutex> lk(mu_);
  if (where_[index] != kept_.end()) {
    // splice moves the list node without invalidating iterators, so where_[index] still points to
    // it at its new place in front.
    kept_.splice(kept_.begin(), kept_, where_[index]);
    return kept_.front().second;
  }
  auto image = std::make_shared<ReplayImage>();
  if (!DecodePng(files_[index].png, files_[index].name, image.get(), why)) return nullptr;
  const auto samples = static_cast<int64_t>(image->samples.size());
  // The least recently shown images make room, in this folder's cache and in the process's; the one
  // just decoded is given out even when it is not kept.
  if (samples > kReplayCacheSamples || samples > kReplayProcessCacheSamples) return image;
  while (!kept_.empty() && keptSamples_ + samples > kReplayCacheSamples) DropOldest();
  // Only this set's own images can be dropped to make room. If another set keeps 48 Mi samples and
  // this one 16 Mi, a new image of 12 Mi evicts here until at most 4 Mi of the old ones remain.
  while (!Reserve(g_processKeptSamples, samples, kReplayProcessCacheSamples)) {
    if (kept_.empty()) return image;  // other cameras' images fill the process's cache
    DropOldest();
  }
  // The samples are already reserved in the process's budget at this point; the list, where_ and
  // keptSamples_ must now follow together, as DropOldest relies on all three.
  kept_.emplace_front(index, image);
  where_[index] = kept_.begin();
  keptSamples_ += samples;
  return image;
}

int64_t ReplaySet::KeptSamples() const {
  std::lock_guard<std::mutex> lk(mu_);
  return keptSamples_;
}

// Works in stages, cheapest first: list the names, read the files and check headers and totals,
// then build the set and decode each image once.
std::shared_ptr<const ReplaySet> LoadReplayFolder(const std::string& folder, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(fs::u8path(folder), ec)) {
    *why = "not a folder";
    return nullptr;
  }
  std::vector<fs::path> paths;
  for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = it->path().extension().string();
    // Lowers ASCII letters only, independent of the locale, so ".PNG" is accepted as well.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; });
    if (ext == ".png" && it->is_regular_file(ec)) paths.push_back(it->path());
    // Tested inside the loop, so a huge folder is given up at the first file too many instead of
    // being listed to its end.
    if (paths.size() > kReplayMaxFiles) {
      *why = "holds more than the " + std::to_string(kReplayMaxFiles) + " PNG files a folder may hold";
      return nullptr;
    }
  }
  if (ec) {
    *why = "cannot be listed";
    return nullptr;
  }
  if (paths.empty()) {
    *why = "holds no PNG file";
    return nullptr;
  }
  // A directory is listed in no particular order; sorting fixes which image a frame number shows.
  // The order is by text, so "10.png" comes before "2.png".
  std::sort(paths.begin(), paths.end());
  // Every header and the totals first: nothing is decoded for a folder that holds too much.
  std::vector<ReplaySet::File> files;
  int64_t pixels = 0;
  int64_t bytes = 0;
  // The files' bytes count in the process's budget from here on; given back unless a set holds them.
  struct Reservation {
    int64_t bytes = 0;
    // Covers every early return below. bytes grows only after a Reserve has succeeded, so no more
    // is given back than was taken.
    ~Reservation() { g_processFileBytes -= bytes; }
  } reserved;
  for (const fs::path& path : paths) {
    ReplaySet::File file;
    file.name = path.filename().u8string();
    std::string reason;
    PngHeader header;
    if (!ReadPngFile(path, &file.png, &reason) || !ReadPngHeader(file.png.data(), file.png.size(), &header, &reason)) {
      *why = file.name + ": " + reason;
      return nullptr;
    }
    file.pixels = int64_t{header.width} * header.height;
    pixels += file.pixels;
    bytes += static_cast<int64_t>(file.png.size());
    if (bytes > kReplayMaxFolderBytes) {
      *why =
          "its PNG files hold more than the " + std::to_string(kReplayMaxFolderBytes >> 20) + " MiB a folder may hold";
      return nullptr;
    }
    if (!Reserve(g_processFileBytes, static_cast<int64_t>(file.png.size()), kReplayProcessFileBytes)) {
      *why = "its PNG files and those of the other replay folders would hold more than the " +
             std::to_string(kReplayProcessFileBytes >> 20) + " MiB all of them may hold";
      return nullptr;
    }
    reserved.bytes += static_cast<int64_t>(file.png.size());
    files.push_back(std::move(file));
  }
  if (pixels > kReplayMaxFolderPixels) {
    *why = "its images hold " + Mpixel(pixels) + " together, more than the " + Mpixel(kReplayMaxFolderPixels) +
           " a folder may hold";
    return nullptr;
  }
  auto set = std::make_shared<ReplaySet>(std::move(files));
  // Done only after the set exists: from here its destructor returns the bytes, also when a decode
  // below fails, and leaving them in both places would give them back twice.
  reserved.bytes = 0;  // the set holds them now
  // Decoding in order leaves the last images in the cache. With four grey images of 16 Mpixel and
  // room in the process's cache, the fourth pushes out the first and 48 Mi samples stay.
  for (size_t i = 0; i < set->size(); ++i) {
    // Decoded once here so that a bad file is reported now; kept when the cache has room.
    std::string reason;
    if (set->Decoded(i, &reason) == nullptr) {
      *why = set->file(i).name + ": " + reason;
      return nullptr;
    }
  }
  return set;
}

}  // namespace qmsim
