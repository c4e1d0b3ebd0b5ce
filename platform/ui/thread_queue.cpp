/*
 * Gives each thread that asks a message queue, which other threads find by thread id in a shared
 * registry. A post appends under the queue's mutex and then writes to an eventfd. The owner looks
 * for a message and, finding none, polls that eventfd together with its watched descriptors, whose
 * handlers run on the owner's thread. Since a poll drains the wake-up, the owner must look again
 * after each one. The registry drops the queue when its thread ends, but a shared pointer taken
 * earlier keeps the object alive.
 */
#include "thread_queue.h"

#include <innkeep/internal/queue_watch.h>
#include <innkeep/thread.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "window_table.h"

namespace innkeep::ui {
namespace {

DWORD tick_count() {
  using namespace std::chrono;
  // Cut to 32 bits, so the time stamp wraps after about 49.7 days.
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool passes(const MSG& message, HWND window, UINT first, UINT last) {
  // Both zero means no range; otherwise both ends are included. A first of 0x100 with a last of 0
  // lets nothing through.
  if (first != 0 || last != 0) {
    if (message.message < first || message.message > last) return false;
  }
  if (window == reinterpret_cast<HWND>(-1)) return message.hwnd == nullptr;
  return window == nullptr || message.hwnd == window;
}

// Queues by thread. Never destroyed: threads may post while the process exits.
struct Registry {
  // Guards the map alone; each queue protects its contents with its own mutex.
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// Owns the calling thread's queue and removes it from the registry when the thread ends; the
// thread's windows go with it, as nothing could dispatch their messages any more.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    try {
      // The windows go while the queue is still registered, and only afterwards is it removed.
      for (auto& window : top_windows_of(queue->thread())) window->vanish();
    } catch (const std::exception& error) {
      // Nobody is left to tell: what could not go stays in the table, unused, and the thread ends.
      std::fprintf(stderr, "innkeep: the windows of an ended thread could not all go: %s\n", error.what());
    }
    std::lock_guard lock(registry().mutex);
    registry().queues.erase(queue->thread());
  }
};
thread_local QueueHolder holder;

}  // namespace

DWORD current_thread() { return GetCurrentThreadId(); }

// Non-blocking, so that drain() returns at once when nothing was written.
ThreadQueue::ThreadQueue(DWORD thread) : thread_(thread), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot make a thread's message queue");
}

ThreadQueue::~ThreadQueue() { ::close(wake_fd_); }

namespace {
// The queue whose watched handlers this thread is running inside its poll: what they post needs
// no wake-up, as the poll returns next and every wait looks at what it waits for before it polls.
thread_local const ThreadQueue* handling = nullptr;
}  // namespace

void ThreadQueue::wake() {
  // `handling` is per thread, so a post from another thread still writes, as does a handler's post
  // to a different queue.
  if (handling == this) return;
  uint64_t one = 1;
  // The counter only saturates after 2^64 - 2 posts without a drain; EAGAIN then still wakes.
  [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void ThreadQueue::push(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool input) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(Entry{MSG{window, message, wparam, lparam, tick_count(), POINT{0, 0}}, input});
  }
  // Woken only after the entry is in and the lock released, so the owner finds the message and
  // does not block on the mutex.
  wake();
}

void ThreadQueue::post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  push(window, message, wparam, lparam, false);
}

void ThreadQueue::post_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  push(window, message, wparam, lparam, true);
}

void ThreadQueue::post_work(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // The work and its message go in under one lock, so the owner cannot see a ticket whose work
    // is not stored yet. Tickets count up from 1.
    uint64_t ticket = next_ticket_++;
    work_.emplace(ticket, std::move(work));
    messages_.push_back(
        Entry{MSG{nullptr, WM_INNKEEP_WORK, 0, static_cast<LPARAM>(ticket), tick_count(), POINT{0, 0}}, false});
  }
  wake();
}

void ThreadQueue::post_quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    // There is one slot for a quit: posting code 1 and then 2 before it is taken leaves only 2.
    quit_ = exit_code;
  }
  wake();
}

std::optional<MSG> ThreadQueue::peek(HWND window, UINT first, UINT last, bool remove, bool take_input) {
  std::lock_guard lock(mutex_);
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    // Entries passed over keep their place, so a later call with a wider filter still gets them in
    // order.
    if ((it->input && !take_input) || !passes(it->message, window, first, last)) continue;
    MSG found = it->message;
    if (remove) messages_.erase(it);
    return found;
  }
  MSG quit{nullptr, WM_QUIT, 0, 0, tick_count(), POINT{0, 0}};
  // A quit is reported only when no queued message passes. It ignores the window filter but not
  // the range: asking for 0x100 to 0x109 leaves WM_QUIT, 0x12, pending.
  if (quit_ && passes(quit, nullptr, first, last)) {
    quit.wParam = static_cast<WPARAM>(*quit_);
    if (remove) quit_.reset();
    return quit;
  }
  return std::nullopt;
}

// The item is moved out for the caller to run after the lock is released, so it can itself post to
// this queue without deadlock.
std::function<void()> ThreadQueue::take_work(LPARAM ticket) {
  std::lock_guard lock(mutex_);
  auto it = work_.find(static_cast<uint64_t>(ticket));
  if (it == work_.end()) return {};
  std::function<void()> work = std::move(it->second);
  work_.erase(it);
  return work;
}

// Applies no filter, so user input counts too.
bool ThreadQueue::has_message() {
  std::lock_guard lock(mutex_);
  return !messages_.empty() || quit_.has_value();
}

void ThreadQueue::drain() {
  uint64_t count = 0;
  // One read resets the counter to zero, however many posts were written to it.
  [[maybe_unused]] ssize_t got = ::read(wake_fd_, &count, sizeof count);
}

bool ThreadQueue::wait(int milliseconds) { return poll({}, milliseconds); }

bool ThreadQueue::poll(std::span<pollfd> extra, int milliseconds) {
  std::shared_ptr<const std::vector<Watched>> watched;
  {
    std::lock_guard lock(mutex_);
    // The snapshot keeps the handlers alive even if one of them calls watch() or unwatch() while
    // running.
    watched = watched_;
  }
  // Most waits watch the wake-up alone, or one more: no allocation for them.
  constexpr size_t kInPlace = 4;
  // Slot 0 is the wake-up, then come `extra` and the watched descriptors. One extra and two
  // watched make 4, which still fits in place, with the watched ones in slots 2 and 3.
  size_t count = 1 + extra.size() + watched->size();
  pollfd in_place[kInPlace];
  std::vector<pollfd> allocated(count > kInPlace ? count : 0);
  pollfd* fds = count > kInPlace ? allocated.data() : in_place;
  fds[0] = pollfd{wake_fd_, POLLIN, 0};
  for (size_t i = 0; i < extra.size(); ++i) fds[1 + i] = pollfd{extra[i].fd, extra[i].events, 0};
  for (size_t i = 0; i < watched->size(); ++i) fds[1 + extra.size() + i] = pollfd{(*watched)[i].fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(fds, count, milliseconds)) < 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait on a message queue");
  // On a time-out the revents in `extra` are left untouched, so callers set them to 0 beforehand.
  if (ready == 0) return false;
  // Drained before the caller looks at the queue again, so a post arriving after this makes the
  // eventfd readable for the next poll.
  if (fds[0].revents != 0) drain();
  for (size_t i = 0; i < extra.size(); ++i) extra[i].revents = fds[1 + i].revents;
  // The previous value is kept because a handler may itself wait on a queue; it is restored on an
  // exception too, or later posts by this thread would skip their wake-up.
  const ThreadQueue* outer = std::exchange(handling, this);
  try {
    for (size_t i = 0; i < watched->size(); ++i)
      if (fds[1 + extra.size() + i].revents != 0) (*watched)[i].readable();
  } catch (...) {
    handling = outer;
    throw;
  }
  handling = outer;
  return true;
}

void ThreadQueue::watch(int fd, std::function<void()> readable) {
  {
    std::lock_guard lock(mutex_);
    auto changed = std::make_shared<std::vector<Watched>>(*watched_);
    changed->push_back(Watched{fd, std::move(readable)});
    watched_ = std::move(changed);
  }
  wake();  // a wait under way watches it from its next round
}

void ThreadQueue::unwatch(int fd) {
  std::lock_guard lock(mutex_);
  auto changed = std::make_shared<std::vector<Watched>>(*watched_);
  // Removes every entry for `fd`, if it was watched more than once.
  std::erase_if(*changed, [fd](const Watched& w) { return w.fd == fd; });
  watched_ = std::move(changed);
}

ThreadQueue& current_queue() {
  // Needs no lock, as the holder belongs to the calling thread; only the registry is shared.
  if (!holder.queue) {
    auto queue = std::make_shared<ThreadQueue>(current_thread());
    std::lock_guard lock(registry().mutex);
    registry().queues[queue->thread()] = queue;
    holder.queue = std::move(queue);
  }
  return *holder.queue;
}

std::shared_ptr<ThreadQueue> shared_current_queue() {
  current_queue();
  return holder.queue;
}

std::shared_ptr<ThreadQueue> find_queue(DWORD thread) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().queues.find(thread);
  // The pointer is copied under the lock, so the queue stays valid even if its thread ends right
  // after.
  return it == registry().queues.end() ? nullptr : it->second;
}

}  // namespace innkeep::ui

namespace innkeep {

// False means the thread has no queue and nothing is watched; watch_on_this_thread() makes one
// instead.
bool watch_on_thread(DWORD thread, int fd, std::function<void()> readable) {
  std::shared_ptr<ui::ThreadQueue> queue = ui::find_queue(thread);
  if (!queue) return false;
  queue->watch(fd, std::move(readable));
  return true;
}

void watch_on_this_thread(int fd, std::function<void()> readable) {
  ui::current_queue().watch(fd, std::move(readable));
}

void unwatch_on_thread(DWORD thread, int fd) {
  if (std::shared_ptr<ui::ThreadQueue> queue = ui::find_queue(thread)) queue->unwatch(fd);
}

}  // namespace innkeep
