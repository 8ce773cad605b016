// Message boxes: what the platform's MessageBoxA shows (Windows: the system's box, seen through the
// test-side capture; Linux: one line on standard error in UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "module/win32/win32.h"
#include "tests/support/test_support.h"

namespace {

using qmtest::CapturedMessageBox;

// Checks MessageBoxA by its return value and by what MessageBoxCapture, or standard error,
// receives. On Windows a table of calls is compared field by field with the captured records;
// elsewhere the line on standard error is compared, after conversion from the code page set with
// SetMessageBoxCodePage. That code page stays in force between calls, so the tests that change it
// set it back to 0. The last test is built on both platforms and shows boxes from several threads.
// The four constants hold the same word in two legacy encodings and in UTF-8, which lets a table
// pair input with expected output.
const std::string kGbkError = "\xB4\xED\xCE\xF3";   // "error" in Simplified Chinese, GBK
const std::string kBig5Error = "\xBF\xF9\xBB\x7E";  // "error" in Traditional Chinese, Big5
const std::string kUtf8GbkError = "\xE9\x94\x99\xE8\xAF\xAF";
const std::string kUtf8Big5Error = "\xE9\x8C\xAF\xE8\xAA\xA4";

#if defined(_WIN32)

// One call's arguments and the record it must leave. The text pointers are borrowed, so the
// strings behind them have to outlive the table.
struct BoxCase {
  const char* what;
  HWND owner;
  const char* text;
  const char* title;
  UINT type;
  CapturedMessageBox expected;
};

// The capture the other tests rely on sees the exact bytes, owner and type of every box.
TEST(MessageBox, CaptureSeesTheExactBytesOfEveryBox) {
  qmtest::MessageBoxCapture capture;
  // Nothing here uses the window: the records tell just whether the owner was null, so a non-null
  // number is enough.
  HWND someWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  const std::string path =
      "Failed to load file[C:\\sdk\\\\QMCAMSDK_X64.dll] ,put the file on the directory or "
      "re-install the platform and try again!  Err 126";
  const std::vector<BoxCase> cases = {
      {"English failure, titled", nullptr, path.c_str(), "Error", MB_OK, {path, "Error", MB_OK, true}},
      {"GBK text and title", nullptr, kGbkError.c_str(), kGbkError.c_str(), MB_OK, {kGbkError, kGbkError, MB_OK, true}},
      {"empty title",
       nullptr,
       "External trigger is not surpported by this camera",
       "",
       MB_OK,
       {"External trigger is not surpported by this camera", "", MB_OK, true}},
      {"null texts read as empty", nullptr, nullptr, nullptr, MB_OK, {"", "", MB_OK, true}},
      {"owner window and type kept", someWindow, "t", "c", MB_ICONERROR, {"t", "c", MB_ICONERROR, false}},
  };
  for (const BoxCase& c : cases) EXPECT_EQ(MessageBoxA(c.owner, c.text, c.title, c.type), IDOK) << c.what;
  std::vector<CapturedMessageBox> got = capture.Records();
  // A fatal check, because the loop below indexes the records by case number.
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].text, cases[i].expected.text);
    EXPECT_EQ(got[i].title, cases[i].expected.title);
    EXPECT_EQ(got[i].type, cases[i].expected.type);
    EXPECT_EQ(got[i].owner_null, cases[i].expected.owner_null);
  }
  capture.Clear();
  EXPECT_TRUE(capture.Records().empty());
}

#else

// The expected string is the converted form of one text; the test passes that text as both title
// and body, so it must appear twice in the line.
struct Utf8Case {
  const char* what;
  std::string text;
  unsigned codePage;
  std::string expected;
};

// Title and text go to standard error as "[title] text", converted to UTF-8 from the code page.
TEST(MessageBox, BoxesGoToStandardErrorInUtf8) {
  // The invalid rows pin the replacement: a bad or cut-off byte becomes EF BF BD (U+FFFD), and the
  // "b" after FF survives. That literal is split before "b" because b is a hex digit and would
  // otherwise join the escape.
  const std::vector<Utf8Case> cases = {
      {"GBK", kGbkError, 936, kUtf8GbkError},
      {"Big5", kBig5Error, 950, kUtf8Big5Error},
      {"ASCII in GBK", "Err 126", 936, "Err 126"},
      {"ASCII in Big5", "Err 126", 950, "Err 126"},
      {"mixed GBK and ASCII", "[" + kGbkError + "] 5", 936, "[" + kUtf8GbkError + "] 5"},
      {"no code page: bytes as they are", kGbkError, 0, kGbkError},
      {"other code page: bytes as they are", kGbkError, 1252, kGbkError},
      {"invalid GBK lead byte",
       "a\xFF"
       "b",
       936,
       "a\xEF\xBF\xBD"
       "b"},
      {"cut-off GBK character", "a\xB4", 936, "a\xEF\xBF\xBD"},
      {"empty", "", 936, ""},
  };
  for (const Utf8Case& c : cases) {
    SetMessageBoxCodePage(c.codePage);
    testing::internal::CaptureStderr();
    int rc = MessageBoxA(nullptr, c.text.c_str(), c.text.c_str(), MB_OK);
    // Ends the capture; GoogleTest allows one standard error capture at a time, so the next round
    // depends on this.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, IDOK) << c.what;
    EXPECT_EQ(err, "[" + c.expected + "] " + c.expected + "\n") << c.what;
  }
  SetMessageBoxCodePage(0);
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr, nullptr, nullptr, MB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[] \n") << "null texts read as empty";
}

// The capture the other tests rely on reads the boxes back from standard error, and passes every
// other line on.
TEST(MessageBox, CaptureReadsTheBoxesFromStandardError) {
  // This outer capture starts first and is read after the inner block ends, so it receives just
  // what MessageBoxCapture lets through.
  testing::internal::CaptureStderr();
  {
    qmtest::MessageBoxCapture capture;
    SetMessageBoxCodePage(936);
    MessageBoxA(nullptr, kGbkError.c_str(), "", MB_OK);
    SetMessageBoxCodePage(0);
    std::fputs("not a box\n", stderr);
    MessageBoxA(nullptr, "plain", "Error", MB_OK);
    std::vector<CapturedMessageBox> got = capture.Records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, kUtf8GbkError);
    EXPECT_EQ(got[0].title, "");
    EXPECT_EQ(got[1].text, "plain");
    EXPECT_EQ(got[1].title, "Error");
    capture.Clear();
    EXPECT_TRUE(capture.Records().empty());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "not a box\n");
}

#endif

// Boxes shown from several threads at once each arrive whole.
TEST(MessageBox, ConcurrentBoxesArriveWhole) {
  qmtest::MessageBoxCapture capture;
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied, since the loop variable changes while earlier threads run. The
    // lambda reads kEach as a constant and needs no capture for it.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // The long tail makes a box mixed with another thread's output show up in the full
        // comparison below.
        std::string text = "thread " + std::to_string(t) + " box " + std::to_string(i) + std::string(200, 'x');
        MessageBoxA(nullptr, text.c_str(), "T", MB_OK);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<CapturedMessageBox> got = capture.Records();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> perThread(kThreads, 0);
  for (const CapturedMessageBox& b : got) {
    EXPECT_EQ(b.title, "T");
    int t = -1, i = -1;
    // Recovers the sender from the text; %d stops at the first x of the tail, as it reads decimal
    // digits.
    ASSERT_EQ(std::sscanf(b.text.c_str(), "thread %d box %d", &t, &i), 2) << b.text;
    // The range is checked before the number indexes perThread.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // The counter holds how many boxes of this thread came before: the first must be 0, the next
    // 1. Order between threads is left open.
    EXPECT_EQ(i, perThread[t]++) << "one thread's boxes stay in order";
    EXPECT_EQ(b.text, "thread " + std::to_string(t) + " box " + std::to_string(i) + std::string(200, 'x'));
  }
}

}  // namespace
