// Replay folders against their budgets: what one decode may take while it inflates, what every
// folder of the process keeps together, and how many files a folder may hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "cameras/simulator/sim_replay.h"
#include "tests/support/test_support.h"

namespace {

std::string DataPath(const std::string& name) { return std::string(QM_TEST_DATA_DIR) + "/simcam/" + name; }

std::vector<unsigned char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fault caught: a small file whose data inflates far past what its header describes decoded whole
// (1.5 GiB resident from 1.5 MB): the decoder's allocations are counted while it inflates and the
// image is refused at its budget; the process's budgets are given back.
TEST(ReplayBudget, DataThatInflatesPastItsHeaderIsRefusedWhileInflating) {
  const std::vector<unsigned char> bomb = Bytes(DataPath("replay-inflation-bomb/bomb.png"));
  ASSERT_FALSE(bomb.empty());
  qmsim::PngHeader header;
  std::string why;
  ASSERT_TRUE(qmsim::ReadPngHeader(bomb.data(), bomb.size(), &header, &why)) << why;
  EXPECT_LT(qmsim::DecodeBudget(header, bomb.size()), int64_t{2} << 20) << "far below the 32 MiB it inflates to";
  qmsim::ReplayImage image;
  EXPECT_FALSE(qmsim::DecodePng(bomb, "bomb.png", &image, &why));
  EXPECT_EQ(why, "cannot be decoded (its data inflates past the 1 MiB its 64x64 header allows)");
  // A file as it should be decodes within its budget.
  const std::vector<unsigned char> good = Bytes(DataPath("replay-grey8-grey16-rgb/c_rgb.png"));
  EXPECT_TRUE(qmsim::DecodePng(good, "c_rgb.png", &image, &why)) << why;
  EXPECT_EQ(qmsim::LoadReplayFolder(DataPath("replay-inflation-bomb"), &why), nullptr);
  EXPECT_EQ(qmsim::ProcessReplayFileBytes(), 0) << "a refused folder keeps nothing of the budget";
  EXPECT_EQ(qmsim::ProcessKeptSamples(), 0);
}

// Fault caught: K cameras each keeping their decoded images with no bound on the total. Two folders
// of one 4096x4096 colour image (48 Mi samples, as much as one folder may keep): the first keeps it,
// the second cannot while the first does, and keeps it once the first is gone.
TEST(ReplayBudget, EveryFolderOfTheProcessKeepsWithinOneBudget) {
  std::string why;
  auto first = qmsim::LoadReplayFolder(DataPath("replay-large-colour"), &why);
  ASSERT_NE(first, nullptr) << why;
  auto second = qmsim::LoadReplayFolder(DataPath("replay-large-colour"), &why);
  ASSERT_NE(second, nullptr) << why;
  const int64_t samples = int64_t{4096} * 4096 * 3;
  EXPECT_EQ(first->KeptSamples(), samples);
  EXPECT_EQ(second->KeptSamples(), 0);
  EXPECT_EQ(qmsim::ProcessKeptSamples(), samples);
  EXPECT_LE(qmsim::ProcessKeptSamples(), qmsim::kReplayProcessCacheSamples);
  EXPECT_EQ(qmsim::ProcessReplayFileBytes(), 2 * static_cast<int64_t>(first->file(0).png.size()));
  // The second shows its image all the same, decoded for the frame.
  auto shown = second->Image(0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(static_cast<int64_t>(shown->samples.size()), samples);
  EXPECT_EQ(second->KeptSamples(), 0);
  first.reset();
  EXPECT_EQ(qmsim::ProcessKeptSamples(), 0);
  ASSERT_NE(second->Image(0), nullptr);
  EXPECT_EQ(second->KeptSamples(), samples);
  second.reset();
  EXPECT_EQ(qmsim::ProcessKeptSamples(), 0);
  EXPECT_EQ(qmsim::ProcessReplayFileBytes(), 0);
}

// Fault caught: a folder of any number of files, loaded in a time that grows with its square. A
// folder may hold kReplayMaxFiles files; one more is refused before any is read.
TEST(ReplayBudget, AFolderHoldsABoundedNumberOfFiles) {
  const std::string source = DataPath("replay-grey8-grey16-rgb/a_grey8.png");
  for (size_t count : {qmsim::kReplayMaxFiles, qmsim::kReplayMaxFiles + 1}) {
    SCOPED_TRACE(count);
    qmtest::TempDir dir;
    for (size_t i = 0; i < count; ++i) {
      std::filesystem::copy_file(source, dir.File("f" + std::to_string(100000 + i) + ".png"));
    }
    std::string why;
    auto set = qmsim::LoadReplayFolder(dir.path(), &why);
    if (count <= qmsim::kReplayMaxFiles) {
      ASSERT_NE(set, nullptr) << why;
      EXPECT_EQ(set->size(), count);
      EXPECT_EQ(set->file(count - 1).name, "f" + std::to_string(100000 + count - 1) + ".png");
    } else {
      EXPECT_EQ(set, nullptr);
      EXPECT_EQ(why, "holds more than the 4096 PNG files a folder may hold");
    }
  }
  EXPECT_EQ(qmsim::ProcessReplayFileBytes(), 0);
}

}  // namespace
