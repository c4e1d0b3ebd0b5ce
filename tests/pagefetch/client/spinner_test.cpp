// Grintovel's spinner run for a number of turns into a memory stream, the cancel question
// answered by the test: the line each turn prints, where the positions are added, and when the
// question comes and what its answer makes the turn return.
#include <innkeep/message_box.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spinner.h"

namespace {

int questions = 0;
int next_answer = IDNO;

int answer_question() {
  ++questions;
  return next_answer;
}

// Everything `turns` turns print, and what each turn returned.
struct Turns {
  std::string output;
  std::vector<HRESULT> results;

  // The line the last turn left on the console: what follows the last carriage return.
  std::string last_line() const { return output.substr(output.rfind('\r')); }
};

Turns spin(int turns, int answer = IDNO) {
  questions = 0;
  next_answer = answer;
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  Turns run;
  grintovel::Spinner spinner;
  for (int i = 0; i < turns; ++i) run.results.push_back(grintovel::turn(spinner, out, &answer_question));
  std::fclose(out);
  run.output.assign(buffer, size);
  std::free(buffer);
  return run;
}

std::string line_of(const std::string& text) { return "\r::::::::     " + text + "     ::::::::"; }

TEST(GrintovelSpinner, TheFirstTurnsStepThroughTheSequenceOnOneLine) {
  const Turns run = spin(4);
  EXPECT_EQ(run.output, line_of("   \\") + line_of("   |") + line_of("   /") + line_of("   -"));
}

TEST(GrintovelSpinner, AfterTenTurnsTheLineShowsTwoBackslashesAndNoQuestionCame) {
  const Turns run = spin(10);
  EXPECT_EQ(run.last_line(), line_of("  \\\\"));
  EXPECT_EQ(run.output.find('\n'), std::string::npos);
  EXPECT_EQ(questions, 0);
}

// The turn on which a position is added shows it as a backslash after hyphens; the turn before
// shows one position fewer, every one a hyphen.
TEST(GrintovelSpinner, PositionsAreAddedOnTurnsFiveTwentyNineAndOneHundredFiftyThree) {
  struct Case {
    int turn;
    const char* before;
    const char* at;
  };
  for (const Case& c : {Case{5, "   -", "  -\\"}, Case{29, "  --", " --\\"}, Case{153, " ---", "---\\"}}) {
    SCOPED_TRACE(c.turn);
    EXPECT_EQ(spin(c.turn - 1).last_line(), line_of(c.before));
    EXPECT_EQ(spin(c.turn).last_line(), line_of(c.at));
    EXPECT_EQ(questions, 0);
  }
}

TEST(GrintovelSpinner, TurnOneHundredFiftySevenEndsTheLineAsksAndStartsOver) {
  const Turns before = spin(156);
  EXPECT_EQ(before.last_line(), line_of("----")) << "the last line before the question";
  EXPECT_EQ(questions, 0);

  const Turns run = spin(157);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(run.output, before.output + "\n" + line_of("   \\"));
  EXPECT_EQ(run.results.back(), S_OK) << "answered No";
}

TEST(GrintovelSpinner, TheQuestionComesEveryOneHundredFiftySixTurnsAndOnlyYesRequestsTheCancel) {
  const Turns run = spin(313, IDYES);
  EXPECT_EQ(questions, 2);
  for (size_t i = 0; i < run.results.size(); ++i) {
    const bool asked = i + 1 == 157 || i + 1 == 313;
    EXPECT_EQ(run.results[i], asked ? grintovel::kCancelRequest : S_OK) << "turn " << i + 1;
  }
  EXPECT_EQ(run.last_line(), line_of("   \\"));
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << "one line feed per question";
}

}  // namespace
