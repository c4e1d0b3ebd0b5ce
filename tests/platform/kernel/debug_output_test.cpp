/*
 * Tests where debugger output goes: to the DebugOutputCapture objects alive at the time, and to
 * the sink that INNKEEP_DEBUG_OUTPUT names, which is standard error, a file that is appended to,
 * or nothing. A capture gives the same output as separate writes, as one joined text, or as lines.
 * The sink tests set the variable before they write, and put standard error into a file of their
 * own so that what reaches it can be compared.
 */
#include <fcntl.h>
#include <innkeep/debug_output.h>
#include <innkeep/thread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_root.h"

namespace {

using innkeep::DebugOutputCapture;

// A file that cannot be opened reads as an empty string. The cases that expect no file output rely
// on this, since nothing need have created the file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Sends this process's standard error to a file while it lives.
class StderrToFile {
 public:
  // Works on the descriptor, not on a stream object, so output is caught whichever library call
  // writes it. The original descriptor is duplicated first, because dup2 closes the one it
  // replaces.
  explicit StderrToFile(const std::string& path) : path_(path), saved_(::dup(STDERR_FILENO)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() { restore(); }
  // Restores before reading, so the text holds what was written up to the first call, and later
  // output goes to the real standard error again.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  std::string path_;
  int saved_;
  void restore() {
    // -1 marks standard error as already put back. The destructor runs after text() has restored
    // it, and without this check would use a closed descriptor.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
};

TEST(DebugOutput, CaptureKeepsEachWriteExactly) {
  DebugOutputCapture capture;
  OutputDebugStringA("ATL: no line end");
  OutputDebugStringA("CReservation - IDispatch\n");
  OutputDebugStringA("");
  OutputDebugStringA(nullptr);  // nothing to write
  OutputDebugStringW(u"H\u00f4tel \U0001F3E8\n");
  // Five calls give four entries: the empty string counts as a write, the null pointer does not.
  // The wide text arrives as UTF-8, so the surrogate pair for U+1F3E8 becomes the four bytes f0 9f
  // 8f a8.
  std::vector<std::string> expected = {"ATL: no line end", "CReservation - IDispatch\n", "",
                                       "H\xc3\xb4tel \xf0\x9f\x8f\xa8\n"};
  EXPECT_EQ(capture.writes(), expected);
  EXPECT_EQ(capture.text(), "ATL: no line endCReservation - IDispatch\nH\xc3\xb4tel \xf0\x9f\x8f\xa8\n");
  // Lines are cut from the joined text, not from each write, so the first two writes form one
  // line.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"ATL: no line endCReservation - IDispatch", "H\xc3\xb4tel \xf0\x9f\x8f\xa8"}));
}

TEST(DebugOutput, LinesKeepALastPieceWithoutLineEnd) {
  DebugOutputCapture capture;
  OutputDebugStringA("a\n\nb");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"a", "", "b"}));
}

TEST(DebugOutput, CapturesSeeOnlyWritesMadeWhileTheyLive) {
  OutputDebugStringA("before\n");
  DebugOutputCapture outer;
  OutputDebugStringA("one\n");
  {
    DebugOutputCapture inner;
    OutputDebugStringA("two\n");
    EXPECT_EQ(inner.lines(), (std::vector<std::string>{"two"}));
  }
  OutputDebugStringA("three\n");
  // The inner capture takes nothing away from the outer one: "two" reached both.
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "two", "three"}));
}

constexpr int kWriters = 4;
constexpr int kWritesEach = 200;

// The writer's number travels in the pointer value itself, so no storage has to outlive the
// thread's start. Each line goes out in a single call, which is the unit that must stay whole.
DWORD WINAPI write_numbered(LPVOID parameter) {
  int writer = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  for (int i = 0; i < kWritesEach; ++i)
    OutputDebugStringA(("writer " + std::to_string(writer) + " line " + std::to_string(i) + "\n").c_str());
  return 0;
}

TEST(DebugOutput, CaptureCollectsEveryWriteOfConcurrentThreadsWhole) {
  DebugOutputCapture capture;
  std::vector<HANDLE> threads;
  for (intptr_t w = 0; w < kWriters; ++w)
    threads.push_back(CreateThread(nullptr, 0, write_numbered, reinterpret_cast<LPVOID>(w), 0, nullptr));
  // All writers must have ended before the lines are read, or the counts below would depend on
  // timing.
  ASSERT_EQ(WaitForMultipleObjects(kWriters, threads.data(), TRUE, 30000), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);

  std::vector<int> next(kWriters, 0);  // each writer's lines arrive whole and in its order
  for (const std::string& line : capture.lines()) {
    int writer = -1, number = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &writer, &number), 2) << line;
    ASSERT_GE(writer, 0);
    ASSERT_LT(writer, kWriters);
    EXPECT_EQ(number, next[writer]) << line;
    next[writer] = number + 1;
  }
  // The loop finds gaps and reordering, but not lines missing at a writer's end. Only this total
  // of 200 for each writer shows those.
  EXPECT_EQ(next, std::vector<int>(kWriters, kWritesEach));
}

struct SinkCase {
  const char* name;
  const char* setting;  // null: unset; "@file": a file in the test root
  bool to_stderr;
  bool to_file;
};

// Test names say which case this is; the listing need not dump its bytes.
void PrintTo(const SinkCase& c, std::ostream* out) { *out << c.name; }

class Sinks : public ::testing::TestWithParam<SinkCase> {};

TEST_P(Sinks, WriteGoesWhereTheSettingSays) {
  const SinkCase& c = GetParam();
  std::string file = innkeep::test::temp_root() + "/debug.txt";
  // The null setting is tested first, because building a std::string from a null pointer is
  // undefined. "@file" is swapped for the real path here, as the test root is known only at run
  // time.
  std::string setting = c.setting == nullptr ? "" : std::string(c.setting) == "@file" ? file : c.setting;
  if (c.setting == nullptr)
    unsetenv("INNKEEP_DEBUG_OUTPUT");
  else
    setenv("INNKEEP_DEBUG_OUTPUT", setting.c_str(), 1);

  StderrToFile err(innkeep::test::temp_root() + "/stderr.txt");
  OutputDebugStringA("first, no line end;");
  OutputDebugStringA("second\n");
  // Two writes and one line end: the sink must add no line break of its own between them.
  const std::string written = "first, no line end;second\n";
  EXPECT_EQ(err.text(), c.to_stderr ? written : "");
  EXPECT_EQ(read_file(file), c.to_file ? written : "");
}

INSTANTIATE_TEST_SUITE_P(Settings, Sinks,
                         ::testing::Values(SinkCase{"Unset", nullptr, false, false},
                                           SinkCase{"Empty", "", false, false},
                                           SinkCase{"Stderr", "stderr", true, false},
                                           SinkCase{"File", "@file", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DebugOutput, FileSinkAppendsToWhatIsThere) {
  std::string file = innkeep::test::temp_root() + "/appended.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the debugger output is appended.
  std::ofstream(file) << "kept\n";
  setenv("INNKEEP_DEBUG_OUTPUT", file.c_str(), 1);
  OutputDebugStringA("added\n");
  EXPECT_EQ(read_file(file), "kept\nadded\n");
}

TEST(DebugOutput, UnopenableFileIsReportedOnceAndWritesStillReachCaptures) {
  // The parent folders do not exist, so opening fails even for a user whom file permissions would
  // not stop.
  std::string file = innkeep::test::temp_root() + "/no/such/folder/debug.txt";
  setenv("INNKEEP_DEBUG_OUTPUT", file.c_str(), 1);
  DebugOutputCapture capture;
  StderrToFile err(innkeep::test::temp_root() + "/stderr.txt");
  OutputDebugStringA("one\n");
  OutputDebugStringA("two\n");
  std::string report = err.text();
  EXPECT_NE(report.find("cannot open the debugger output file " + file), std::string::npos) << report;
  // Searches again from one past the first match, so a second report would be found. With no
  // report at all, npos + 1 wraps to 0 and the search still finds nothing, leaving the check above
  // to fail.
  EXPECT_EQ(report.find("cannot open", report.find("cannot open") + 1), std::string::npos) << report;
  EXPECT_EQ(report.find("one"), std::string::npos);  // not sent to stderr instead
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
