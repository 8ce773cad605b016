// Recorded images replayed as camera frames: a folder of PNG files, checked by their headers against
// a pixel budget, held compressed and decoded when a frame shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qmsim {

// What a replay folder may hold, checked from the files' sizes and PNG headers before anything is
// decoded. Decoded images are kept while they fit kReplayCacheSamples; others are decoded again when
// a frame shows them.
constexpr int kReplayMaxSide = 16384;
constexpr int64_t kReplayMaxImagePixels = int64_t{16} << 20;   // one image: 16 Mpixel
constexpr int64_t kReplayMaxFolderPixels = int64_t{64} << 20;  // all images of a folder together
constexpr int64_t kReplayMaxFileBytes = int64_t{128} << 20;    // one PNG file
constexpr int64_t kReplayMaxFolderBytes = int64_t{256} << 20;  // all PNG files of a folder together
constexpr int64_t kReplayCacheSamples = int64_t{48} << 20;     // decoded samples kept (96 MiB)
constexpr size_t kReplayMaxFiles = 4096;                       // PNG files in one folder
// For the whole process, every camera's replay folder together: the PNG files held, and the decoded
// samples kept (beyond these, images are decoded again whenever a frame shows them).
constexpr int64_t kReplayProcessFileBytes = int64_t{512} << 20;
constexpr int64_t kReplayProcessCacheSamples = int64_t{64} << 20;  // 128 MiB

// One decoded image: grey (1 channel) or RGB (3 channels), samples scaled to 16 bits (v8 * 257).
struct ReplayImage {
  std::string file;
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<uint16_t> samples;
};

// What a PNG file's header (its IHDR chunk) says, read without decoding anything.
struct PngHeader {
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colourType = 0;
};

// Reads the signature and header of a PNG file held in memory. False with the reason when the bytes
// are no PNG file or the header describes no image that can be decoded.
bool ReadPngHeader(const unsigned char* bytes, size_t size, PngHeader* header, std::string* why);

// What decoding one image may allocate at once, counted while it inflates: the file's bytes, three
// buffers of the image at its widest (4 channels of 16 bits each) and 1 MiB of the decoder's own.
// A file whose data inflates past it is refused, whatever its header says.
int64_t DecodeBudget(const PngHeader& header, size_t fileBytes);

// Decodes one PNG file held in memory (8-bit or 16-bit; grey, grey+alpha, RGB or RGBA; alpha is
// dropped), after checking its header against kReplayMaxImagePixels.
bool DecodePng(const std::vector<unsigned char>& png, const std::string& name, ReplayImage* image, std::string* why);

// The images of a replay folder; frame n shows image n mod size(). Thread-safe.
class ReplaySet {
 public:
  struct File {
    std::string name;
    std::vector<unsigned char> png;  // the file's bytes as read
    int64_t pixels = 0;              // as its header says
  };

  explicit ReplaySet(std::vector<File> files);
  // Gives its files' bytes and its kept samples back to the process's budgets.
  ~ReplaySet();
  ReplaySet(const ReplaySet&) = delete;
  ReplaySet& operator=(const ReplaySet&) = delete;

  size_t size() const { return files_.size(); }
  const File& file(size_t index) const { return files_[index]; }
  // Image `index`, decoded now unless it is kept from before; null when it cannot be decoded.
  std::shared_ptr<const ReplayImage> Image(size_t index) const;
  // Decoded samples kept at present (never more than kReplayCacheSamples, beside the image in use).
  int64_t KeptSamples() const;

 private:
  friend std::shared_ptr<const ReplaySet> LoadReplayFolder(const std::string& folder, std::string* why);
  std::shared_ptr<const ReplayImage> Decoded(size_t index, std::string* why) const;

  using KeptList = std::list<std::pair<size_t, std::shared_ptr<const ReplayImage>>>;
  // Drops the least recently shown image kept.
  void DropOldest() const;

  std::vector<File> files_;
  int64_t fileBytes_ = 0;  // of files_, counted in the process's budget
  mutable std::mutex mu_;
  mutable KeptList kept_;                          // most recent first
  mutable std::vector<KeptList::iterator> where_;  // each file's place in kept_, kept_.end() when not kept
  mutable int64_t keptSamples_ = 0;
};

// The decoded samples that every replay folder of the process keeps at present, and the bytes of
// their PNG files (never more than kReplayProcessCacheSamples and kReplayProcessFileBytes).
int64_t ProcessKeptSamples();
int64_t ProcessReplayFileBytes();

// Reads every *.png of the folder (at most kReplayMaxFiles), sorted by name, checks each against the
// limits above and decodes it once, so that a bad file is reported at once; the time it takes grows
// with the number of files, no faster. Null with the reason when the folder cannot be used.
std::shared_ptr<const ReplaySet> LoadReplayFolder(const std::string& folder, std::string* why);

}  // namespace qmsim
