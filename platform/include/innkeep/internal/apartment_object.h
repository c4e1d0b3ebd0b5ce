#pragma once
// An apartment as an object that others hold: calls from other apartments are delivered to it
// and served on its thread (an STA, when that thread pumps its queue) or on its worker pool (the
// MTA). Marshaling sends its frames through here.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "innkeep/apartment.h"
#include "innkeep/internal/apartment_call.h"

namespace innkeep {

class WorkerPool;

class PLATFORM_API Apartment : public std::enable_shared_from_this<Apartment> {
 public:
  // Only the platform makes apartments.
  struct Key;
  Apartment(const Key&, ApartmentKind kind, DWORD thread);
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  ApartmentKind kind() const { return kind_; }
  // Unique within the process and never reused.
  uint64_t id() const { return id_; }
  // An STA's thread; 0 for the MTA.
  DWORD thread() const { return thread_; }
  bool torn_down() const;
  // Calls admitted and not yet answered: queued, or being served.
  size_t unanswered_calls() const;

  // Has `serve` answer `request` in this apartment and waits for the reply. An STA caller keeps
  // serving its own incoming calls and posted messages meanwhile and holds its user input; a
  // caller in the MTA just waits. The reply is RPC_E_DISCONNECTED when this apartment is torn
  // down (or its thread ends) before it answers, CO_E_NOTINITIALIZED when the caller is in no
  // apartment. A call into the caller's own apartment is served at once on its thread.
  CallReply call(CallRequest request, CallServer serve);

  // Has `serve` answer `request` in this apartment without waiting: `answered` gets the reply,
  // once, on the thread that serves it (or RPC_E_DISCONNECTED on the one that tears the
  // apartment down, or at once when it already is). For a caller in no apartment: the thread
  // that reads another process's calls.
  using Answered = std::function<void(CallReply)>;
  void deliver(CallRequest request, CallServer serve, Answered answered);

  // Runs `hook` when the apartment is torn down, on the thread that tears it down and before the
  // calls still waiting for it fail: what the apartment exported is disconnected there. False
  // (and `hook` is not run) when it already is torn down.
  bool on_teardown(std::function<void()> hook);

  // The platform's: refuses new calls, runs the hooks, then fails every call not yet answered.
  void tear_down(const Key&);

 private:
  struct PendingCall;

  const ApartmentKind kind_;
  const uint64_t id_;
  const DWORD thread_;
  std::unique_ptr<WorkerPool> workers_;  // the MTA's
  mutable std::mutex mutex_;
  bool torn_down_ = false;
  std::vector<std::function<void()>> teardown_hooks_;
  std::unordered_set<std::shared_ptr<PendingCall>> pending_;

  bool admit(const std::shared_ptr<PendingCall>& call);
  void withdraw(const std::shared_ptr<PendingCall>& call);
  void serve(const std::shared_ptr<PendingCall>& call);
  void queue(const std::shared_ptr<PendingCall>& call);
};

// The calling thread's apartment; null when it is in none.
PLATFORM_API std::shared_ptr<Apartment> apartment_of_this_thread();
// The process's MTA, made on first need when no thread has joined it. Once asked for, it lasts
// until the process's last CoUninitialize, even when its members leave before. Null when no
// thread of the process is in an apartment.
PLATFORM_API std::shared_ptr<Apartment> multi_threaded_apartment();
// The process's host STA, on a thread of its own, made on first need: "Apartment" objects that
// a thread of the MTA creates live there. It ends with the process's last CoUninitialize. Null
// when no thread of the process is in an apartment; std::system_error when its thread cannot
// start.
PLATFORM_API std::shared_ptr<Apartment> host_apartment();

}  // namespace innkeep
