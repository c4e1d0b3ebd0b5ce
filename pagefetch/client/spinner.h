#pragma once
// The spinner of Grintovel: an odometer of up to four positions, each stepping through
// backslash, bar, slash and hyphen, printed over itself on one console line. Every 156 turns,
// when all four positions wrap, it ends the line and asks whether to cancel the call.
#include <innkeep/hresult.h>

#include <cstdio>

namespace grintovel {

// What a turn answers when the person has just asked to cancel the call.
constexpr HRESULT kCancelRequest = static_cast<HRESULT>(0x8004FFFF);

// Asks the person whether to cancel; answers the box's result (IDYES to cancel).
using CancelQuestion = int (*)();

struct Spinner {
  char text[5] = " ";  // the positions shown, at most four
  int index[4] = {};   // per position, 0 to 4 into the sequence
  int length = 1;
};

// One turn: advances the odometer, asking `ask` when four positions wrap, and prints the line to
// `out`. Answers kCancelRequest when the question was asked in this turn and answered Yes, else 0.
HRESULT turn(Spinner& spinner, std::FILE* out, CancelQuestion ask);

// The question as a Yes/No box on the desktop.
int ask_to_cancel();

}  // namespace grintovel
