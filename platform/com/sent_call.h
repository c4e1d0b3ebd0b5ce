#pragma once
// A call sent without waiting for its reply (IAsyncRpcChannelBuffer::Send). The target that
// carries it ends it with the reply or the failure, or a cancel ends it first: the first end
// wins, a later one is dropped, and whoever waits for it is woken.
#include <functional>
#include <mutex>

#include "call_target.h"
#include "waitable_flag.h"

namespace innkeep::com {

class PLATFORM_API SentCall {
 public:
  enum class State { pending, answered, cancelled };

  // What runs once, on the thread that ends the call (the ISynchronize to signal); replaced or
  // cleared by whoever stops caring.
  void on_end(std::function<void()> ended);

  // From any thread, the target's: the call's result and, for a success, its reply.
  void end(HRESULT result, OrpcReply reply);
  // Ends it as cancelled; false when it had ended already.
  bool cancel();
  State state() const;

  // True once it ended; false when `milliseconds` (INFINITE: no limit) passed first. Pumps as a
  // call's wait does.
  bool wait(DWORD milliseconds) { return ended_.wait(milliseconds); }
  // Its outcome, waiting for it first: RPC_E_CALL_CANCELED for a cancelled one. Once.
  HRESULT take(OrpcReply& reply);

 private:
  mutable std::mutex mutex_;
  State state_ = State::pending;
  HRESULT result_ = S_OK;
  OrpcReply reply_;
  std::function<void()> ended_action_;
  WaitableFlag ended_;

  void finish(State state, HRESULT result, OrpcReply reply);
};

}  // namespace innkeep::com
