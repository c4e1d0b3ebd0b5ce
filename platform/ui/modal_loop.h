#pragma once
// The loop a modal window runs on its thread until it is answered: it keeps dispatching the
// thread's messages and work items, so posted messages and incoming calls still run, and boxes
// opened meanwhile nest inside it.
#include <functional>

namespace innkeep::ui {

// Pumps until `done()` holds. A WM_QUIT taken meanwhile is posted again once the loop ends, so
// the thread's own loop still sees it.
void run_modal_loop(const std::function<bool()>& done);

}  // namespace innkeep::ui
