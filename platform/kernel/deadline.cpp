/*
 * Turns a relative time-out into one absolute monotonic end at construction; later checks only
 * compare the clock with it.
 */
#include "deadline.h"

namespace innkeep::kernel {
namespace {

timespec now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

}  // namespace

Deadline::Deadline(DWORD milliseconds) : infinite_(milliseconds == INFINITE) {
  if (infinite_) return;
  end_ = now();
  end_.tv_sec += milliseconds / 1000;
  end_.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  // Keeps tv_nsec below a second: 1,500 ms from 0.7 s gives 2 s and 200,000,000 ns.
  if (end_.tv_nsec >= 1000000000) {
    end_.tv_sec += 1;
    end_.tv_nsec -= 1000000000;
  }
}

bool Deadline::passed() const {
  if (infinite_) return false;
  timespec t = now();
  return t.tv_sec > end_.tv_sec || (t.tv_sec == end_.tv_sec && t.tv_nsec >= end_.tv_nsec);
}

}  // namespace innkeep::kernel
