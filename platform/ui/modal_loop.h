#pragma once
// The loop a modal window runs on its thread until it is answered: it keeps dispatching the
// thread's messages and work items, so posted messages and incoming calls still run, and boxes
// opened meanwhile nest inside it. A thread waiting on an outgoing call runs the same loop but
// leaves user input queued.
#include <functional>

namespace innkeep::ui {

// Pumps until `done()` holds; without `take_input`, user input stays queued, in order, for a
// later loop. A WM_QUIT taken meanwhile is posted again once the loop ends, so the thread's own
// loop still sees it.
void pump_until(const std::function<bool()>& done, bool take_input);
// The same for at most `timeout` milliseconds; false when they passed before `done()` held.
bool pump_until(const std::function<bool()>& done, bool take_input, int timeout);

// Pumps as pump_until does (without user input) until `fd` is readable or has hung up, or
// `done()` holds; a message being dispatched never hides a readable socket for longer than that
// one message.
void pump_until_readable(int fd, const std::function<bool()>& done);

inline void run_modal_loop(const std::function<bool()>& done) { pump_until(done, true); }

}  // namespace innkeep::ui
