/*
 * Both ways of ending a call go through finish, which lets only the first change the outcome under
 * the mutex, then sets the flag that waiters watch and runs the registered action.
 */
#include "sent_call.h"

namespace innkeep::com {

void SentCall::on_end(std::function<void()> ended) {
  std::unique_lock lock(mutex_);
  if (state_ == State::pending) {
    ended_action_ = std::move(ended);
    return;
  }
  // The call has already ended, so the action runs on the registering thread, unlocked so that it
  // may call back into this object.
  lock.unlock();
  if (ended) ended();
}

void SentCall::end(HRESULT result, OrpcReply reply) { finish(State::answered, result, std::move(reply)); }

bool SentCall::cancel() {
  if (state() != State::pending) return false;
  finish(State::cancelled, RPC_E_CALL_CANCELED, {});
  // A reply may arrive after the first check, so the final state tells who won.
  return state() == State::cancelled;
}

SentCall::State SentCall::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SentCall::finish(State state, HRESULT result, OrpcReply reply) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::pending) return;
    state_ = state;
    result_ = result;
    reply_ = std::move(reply);
    action.swap(ended_action_);
  }
  ended_.set();
  if (action) action();
}

HRESULT SentCall::take(OrpcReply& reply) {
  ended_.wait(INFINITE);
  std::lock_guard lock(mutex_);
  reply = std::move(reply_);
  return result_;
}

}  // namespace innkeep::com
