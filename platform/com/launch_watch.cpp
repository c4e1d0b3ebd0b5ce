/*
 * Puts an inotify descriptor, a timer and the caller's own descriptors behind one epoll
 * descriptor. Folder events queue from construction on, so a change between the caller's look and
 * its wait still ends that wait. The caller then looks again.
 */
#include "launch_watch.h"

#include <innkeep/apartment.h>
#include <innkeep/internal/queue_signal.h>

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <system_error>

namespace innkeep::com {
namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Needs a non-blocking descriptor: the loop ends when read fails on the emptied queue.
void drain(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

LaunchWatch::LaunchWatch(const std::string& folder, std::chrono::steady_clock::time_point deadline)
    : deadline_(deadline),
      poller_(::epoll_create1(EPOLL_CLOEXEC)),
      folder_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!poller_ || !folder_ || !timer_) fail("cannot watch for a local server");
  // A rendezvous is renamed into place; a launch lock is let go when its holder closes it.
  if (::inotify_add_watch(folder_.get(), folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE) < 0)
    fail("cannot watch the classes folder");
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
  // A zero time would disarm the timer, so a deadline already passed becomes one nanosecond. With
  // 2.5 seconds left, tv_sec is 2 and tv_nsec 500000000.
  if (left.count() <= 0) left = std::chrono::nanoseconds(1);
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(left.count() % 1000000000);
  if (::timerfd_settime(timer_.get(), 0, &when, nullptr) != 0) fail("cannot time the wait for a local server");
  add(folder_.get());
  add(timer_.get());
}

void LaunchWatch::add(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (::epoll_ctl(poller_.get(), EPOLL_CTL_ADD, fd, &event) != 0) fail("cannot watch for a local server");
}

bool LaunchWatch::wait() {
  WhileWaiting pumping = current_apartment() == ApartmentKind::single_threaded ? WhileWaiting::serve_all_but_input
                                                                               : WhileWaiting::wait_only;
  wait_readable(poller_.get(), pumping, [] { return false; });
  // Unread events would keep the level-triggered poller readable and end the next wait at once.
  // The timer stays unread, so the poller remains readable after the deadline.
  drain(folder_.get());
  return std::chrono::steady_clock::now() < deadline_;
}

}  // namespace innkeep::com
