/*
 * Advances the caller's Spinner one step per turn and prints it. A position past its last step
 * wraps and carries left; when the leftmost wraps, the line grows. A full line asks through the
 * callback and starts again.
 */
#include "spinner.h"

#include <innkeep/message_box.h>

namespace grintovel {

namespace {

constexpr char kSequence[] = "-\\|/-";
constexpr int kLastIndex = 4;
constexpr int kMostPositions = 4;

void restart(Spinner& spinner) {
  spinner.text[0] = ' ';
  spinner.text[1] = '\0';
  spinner.index[0] = 0;
  spinner.length = 1;
}

}  // namespace

HRESULT turn(Spinner& spinner, std::FILE* out, CancelQuestion ask) {
  bool asked = false;
  int answer = 0;
  int p = spinner.length - 1;
  while (spinner.index[p] >= kLastIndex) {
    spinner.index[p] = 0;
    spinner.text[p] = '-';
    // The fourth position runs only once: 4 + 24 + 124 + 4 = 156 turns fill the line, and the next
    // one asks, restarts and shows the first backslash.
    if (spinner.length == kMostPositions) {
      spinner.text[0] = '\0';
      std::fputc('\n', out);
      std::fflush(out);
      answer = ask();
      asked = true;
      restart(spinner);
      p = 0;
    } else if (p > 0) {
      --p;
    } else {
      // Every position has wrapped: a new one joins on the right.
      p = spinner.length++;
      spinner.text[p] = ' ';
      spinner.text[p + 1] = '\0';
      spinner.index[p] = 0;
    }
  }
  ++spinner.index[p];
  spinner.text[p] = kSequence[spinner.index[p]];
  std::fprintf(out, "\r::::::::     %4s     ::::::::", spinner.text);
  return asked && answer == IDYES ? kCancelRequest : S_OK;
}

int ask_to_cancel() { return MessageBoxA(nullptr, "Do you wish to cancel the call?", "Grintovel", MB_YESNO); }

}  // namespace grintovel
