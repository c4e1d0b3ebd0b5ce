// Calls delivered into an apartment: queued to an STA's thread as a work item, which its thread
// runs where it pumps, or handed to the MTA's workers. Every call admitted and not yet answered
// is known to the apartment, so that tearing it down fails each at once instead of leaving its
// caller waiting.
#include <innkeep/entry_guard.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/internal/queue_signal.h>
#include <innkeep/internal/worker_pool.h>
#include <innkeep/message_queue.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "apartment_key.h"
#include "causality.h"

namespace innkeep {
namespace {

std::atomic<uint64_t> next_apartment_id{1};

// Enough threads for calls that wait on other calls to leave room for those they wait on.
constexpr WorkerPool::Limits kMtaWorkers{64, std::chrono::seconds(10)};

CallReply served(const CallRequest& request, const CallServer& serve) {
  com::ServingCausality scope(request.causality);
  try {
    return serve(request);
  } catch (...) {
    return CallReply{escaped_failure(RPC_E_SERVERFAULT).result, {}};
  }
}

}  // namespace

struct Apartment::PendingCall {
  // A call whose caller waits on its own thread's queue for the reply.
  PendingCall(CallRequest made_request, CallServer made_serve)
      : request(std::move(made_request)), serve(std::move(made_serve)), signal(std::make_unique<QueueSignal>()) {}
  // A call whose reply goes to `answered`.
  PendingCall(CallRequest made_request, CallServer made_serve, Answered made_answered)
      : request(std::move(made_request)), serve(std::move(made_serve)), answered(std::move(made_answered)) {}

  const CallRequest request;
  const CallServer serve;
  const std::unique_ptr<QueueSignal> signal;  // made on, and waited for by, the caller's thread
  const Answered answered;
  std::atomic<bool> finished{false};
  CallReply reply;

  // The first answer wins: a late reply to a call already failed is dropped.
  void finish(CallReply answer) {
    if (finished.exchange(true, std::memory_order_acq_rel)) return;
    if (answered) return answered(std::move(answer));
    reply = std::move(answer);
    signal->set();
  }
};

Apartment::Apartment(const Key&, ApartmentKind kind, DWORD thread)
    : kind_(kind), id_(next_apartment_id.fetch_add(1)), thread_(thread) {
  if (kind_ == ApartmentKind::multi_threaded) {
    workers_ = std::make_unique<WorkerPool>(kMtaWorkers, [this] {
      if (auto self = weak_from_this().lock()) com::enter_as_worker(self);
    });
  }
}

Apartment::~Apartment() = default;

bool Apartment::torn_down() const {
  std::lock_guard lock(mutex_);
  return torn_down_;
}

size_t Apartment::unanswered_calls() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool Apartment::admit(const std::shared_ptr<PendingCall>& call) {
  std::lock_guard lock(mutex_);
  if (torn_down_) return false;
  pending_.insert(call);
  return true;
}

void Apartment::withdraw(const std::shared_ptr<PendingCall>& call) {
  std::lock_guard lock(mutex_);
  pending_.erase(call);
}

void Apartment::serve(const std::shared_ptr<PendingCall>& call) {
  if (call->finished.load(std::memory_order_acquire)) return;  // failed while it was queued
  CallReply reply = served(call->request, call->serve);
  withdraw(call);
  call->finish(std::move(reply));
}

CallReply Apartment::call(CallRequest request, CallServer serve) {
  std::shared_ptr<Apartment> caller = apartment_of_this_thread();
  if (!caller) return CallReply{CO_E_NOTINITIALIZED, {}};
  if (request.causality == GUID_NULL) request.causality = outgoing_causality();
  if (caller.get() == this) return torn_down() ? CallReply{RPC_E_DISCONNECTED, {}} : served(request, serve);

  auto pending = std::make_shared<PendingCall>(std::move(request), std::move(serve));
  queue(pending);
  wait_for(*pending->signal, caller->kind() == ApartmentKind::single_threaded ? WhileWaiting::serve_all_but_input
                                                                              : WhileWaiting::wait_only);
  return std::move(pending->reply);
}

void Apartment::deliver(CallRequest request, CallServer serve, Answered answered) {
  if (request.causality == GUID_NULL) request.causality = outgoing_causality();
  queue(std::make_shared<PendingCall>(std::move(request), std::move(serve), std::move(answered)));
}

void Apartment::queue(const std::shared_ptr<PendingCall>& pending) {
  if (!admit(pending)) return pending->finish(CallReply{RPC_E_DISCONNECTED, {}});
  auto work = [self = shared_from_this(), pending] { self->serve(pending); };
  bool delivered =
      kind_ == ApartmentKind::single_threaded ? post_work(thread_, std::move(work)) : workers_->submit(std::move(work));
  if (!delivered) {
    withdraw(pending);
    pending->finish(CallReply{RPC_E_DISCONNECTED, {}});
  }
}

bool Apartment::on_teardown(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  if (torn_down_) return false;
  teardown_hooks_.push_back(std::move(hook));
  return true;
}

void Apartment::tear_down(const Key&) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (torn_down_) return;
    torn_down_ = true;
    hooks.swap(teardown_hooks_);
  }
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "innkeep: tearing an apartment down: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "innkeep: tearing an apartment down: an unknown exception\n");
    }
  }
  std::unordered_set<std::shared_ptr<PendingCall>> unanswered;
  {
    std::lock_guard lock(mutex_);
    unanswered.swap(pending_);
  }
  for (auto& call : unanswered) call->finish(CallReply{RPC_E_DISCONNECTED, {}});
  if (workers_) workers_->shutdown();
}

}  // namespace innkeep
