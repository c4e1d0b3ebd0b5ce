// Which apartment each thread is in, and the process-wide ones: the MTA, shared by every thread
// that joins it, and the host STA, on a thread of the platform's own. The process's last
// CoUninitialize ends both, so that no thread of the platform outlives the last user.
#include <innkeep/entry_guard.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

#include <future>
#include <thread>

#include "apartment_key.h"

namespace innkeep::com {
namespace {

void leave();

// One thread's membership. The platform's own threads (the MTA's workers, the host STA's
// thread) are members for their whole life and are not among the process's users.
struct Membership {
  std::shared_ptr<Apartment> apartment;
  unsigned count = 0;
  bool platform_thread = false;

  // A thread that ends inside an apartment leaves it, so that nobody waits on it for ever.
  ~Membership() {
    if (count > 0 && !platform_thread) leave();
  }
};
thread_local Membership membership;

// Never destroyed: a thread may leave its apartment while the process exits.
struct Process {
  std::mutex mutex;
  unsigned users = 0;  // threads of the process's own that are in an apartment
  std::shared_ptr<Apartment> mta;
  unsigned mta_members = 0;
  bool mta_on_need = false;  // asked for from outside it: lasts until the last user leaves
  std::shared_ptr<Apartment> host;
  std::thread host_thread;
};
Process& process() {
  static Process* instance = new Process;
  return *instance;
}

std::shared_ptr<Apartment> make_apartment(ApartmentKind kind) {
  DWORD thread = kind == ApartmentKind::single_threaded ? GetCurrentThreadId() : 0;
  return std::make_shared<Apartment>(Apartment::Key{}, kind, thread);
}

void join(ApartmentKind kind) {
  if (kind == ApartmentKind::single_threaded) {
    ensure_thread_queue();  // calls can be queued to it from now on
    membership.apartment = make_apartment(kind);
  }
  std::lock_guard lock(process().mutex);
  if (kind == ApartmentKind::multi_threaded) {
    if (!process().mta) process().mta = make_apartment(kind);
    ++process().mta_members;
    membership.apartment = process().mta;
  }
  ++process().users;
  membership.count = 1;
}

void stop_host(std::shared_ptr<Apartment> host, std::thread thread) {
  if (!thread.joinable()) return;
  post_work(host->thread(), [] { PostQuitMessage(0); });
  thread.join();
}

void leave() {
  // Room for the thread's apartment and the MTA, made before anything changes: leaving short of
  // memory fails with the thread still in, and never stops half-way.
  std::vector<std::shared_ptr<Apartment>> ending;
  ending.reserve(2);
  std::shared_ptr<Apartment> apartment = std::move(membership.apartment);
  membership.count = 0;
  std::shared_ptr<Apartment> host;
  std::thread host_thread;
  {
    std::lock_guard lock(process().mutex);
    auto& state = process();
    if (apartment->kind() == ApartmentKind::single_threaded) {
      ending.push_back(apartment);
    } else if (--state.mta_members == 0 && !state.mta_on_need) {
      ending.push_back(std::move(state.mta));
    }
    if (--state.users == 0) {
      if (state.mta && state.mta_members == 0) ending.push_back(std::move(state.mta));
      state.mta_on_need = false;
      host = std::move(state.host);
      host_thread = std::move(state.host_thread);
    }
  }
  for (auto& ended : ending) ended->tear_down(Apartment::Key{});
  stop_host(std::move(host), std::move(host_thread));
}

void run_host(const std::shared_ptr<std::promise<std::shared_ptr<Apartment>>>& made) {
  try {
    ensure_thread_queue();
    membership.apartment = make_apartment(ApartmentKind::single_threaded);
  } catch (...) {
    made->set_exception(std::current_exception());
    return;
  }
  membership.count = 1;
  membership.platform_thread = true;
  made->set_value(membership.apartment);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  std::shared_ptr<Apartment> self = std::move(membership.apartment);
  membership.count = 0;
  self->tear_down(Apartment::Key{});
}

}  // namespace

void enter_as_worker(const std::shared_ptr<Apartment>& mta) {
  membership.apartment = mta;
  membership.count = 1;
  membership.platform_thread = true;
}

}  // namespace innkeep::com

namespace innkeep {

ApartmentKind current_apartment() {
  return com::membership.apartment ? com::membership.apartment->kind() : ApartmentKind::none;
}

std::shared_ptr<Apartment> apartment_of_this_thread() { return com::membership.apartment; }

std::shared_ptr<Apartment> multi_threaded_apartment() {
  auto& state = com::process();
  std::lock_guard lock(state.mutex);
  if (state.users == 0) return nullptr;
  if (!state.mta) state.mta = com::make_apartment(ApartmentKind::multi_threaded);
  // Whoever asked may hold objects there now: it outlives its members until the last user goes.
  state.mta_on_need = true;
  return state.mta;
}

std::shared_ptr<Apartment> host_apartment() {
  auto& state = com::process();
  std::lock_guard lock(state.mutex);
  if (state.users == 0) return nullptr;
  if (!state.host) {
    // Shared with the thread, which may still be inside set_value when the answer is read here.
    auto made = std::make_shared<std::promise<std::shared_ptr<Apartment>>>();
    auto ready = made->get_future();
    std::thread thread([made] { com::run_host(made); });
    try {
      state.host = ready.get();
    } catch (...) {
      thread.join();
      throw;
    }
    state.host_thread = std::move(thread);
  }
  return state.host;
}

}  // namespace innkeep

using innkeep::com::membership;

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) {
  if (reserved != nullptr) return E_INVALIDARG;
  return innkeep::guarded([&]() -> HRESULT {
    auto wanted = (flags & COINIT_APARTMENTTHREADED) ? innkeep::ApartmentKind::single_threaded
                                                     : innkeep::ApartmentKind::multi_threaded;
    if (membership.count > 0) {
      if (membership.apartment->kind() != wanted) return RPC_E_CHANGED_MODE;
      ++membership.count;
      return S_FALSE;
    }
    innkeep::com::join(wanted);
    return S_OK;
  });
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// Returns nothing: a failure shows only in the last error.
void CoUninitialize() {
  innkeep::guarded_void(ERROR_INTERNAL_ERROR, [] {
    if (membership.count == 0) return;
    // The platform's own threads stay members for as long as they run.
    if (membership.platform_thread && membership.count == 1) return;
    if (membership.count == 1)
      innkeep::com::leave();  // which ends the membership, or fails with the thread still in
    else
      --membership.count;
  });
}
