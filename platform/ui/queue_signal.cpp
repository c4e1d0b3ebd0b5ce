#include <innkeep/internal/queue_signal.h>

#include "modal_loop.h"
#include "thread_queue.h"

namespace innkeep {

QueueSignal::QueueSignal() : queue_(ui::shared_current_queue()) {}

QueueSignal::~QueueSignal() = default;

void QueueSignal::set() {
  // Held while waking, so that the queue outlives the wake even if the waiter has gone on.
  std::shared_ptr<ui::ThreadQueue> queue = queue_;
  set_.store(true, std::memory_order_release);
  queue->wake();
}

void wait_for(const QueueSignal& signal, WhileWaiting pumping) {
  if (pumping == WhileWaiting::serve_all_but_input) {
    ui::pump_until([&] { return signal.is_set(); }, false);
    return;
  }
  auto& queue = ui::current_queue();
  while (!signal.is_set()) queue.wait(-1);
}

}  // namespace innkeep
