// An in-process server without the frame: the relay and the thrower of relay_server.h.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "relay_server.h"
#include "test_counter.h"

namespace {

// Helper threads still running: the module stays loaded until they are done.
std::atomic<int> helpers{0};

struct Answer {
  HRESULT result = E_FAIL;
  void* object = nullptr;
};

}  // namespace

// Answers for the relay with the class object of CLSID_TestCounter, fetched by a helper thread in
// the multithreaded apartment while the calling thread blocks, for up to 20 seconds.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** object) {
  *object = nullptr;
  if (clsid == CLSID_Thrower) throw std::runtime_error("the thrower's class object cannot be made");
  if (clsid != CLSID_Relay) return CLASS_E_CLASSNOTAVAILABLE;
  // Shared with the helper, which may still set the value after a timeout has ended this call.
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answered = answer->get_future();
  // Counted before the thread starts, so DllCanUnloadNow answers S_FALSE from the moment the
  // helper can run.
  ++helpers;
  // Captures a copy of the interface id, since the caller's riid need not outlive a call that
  // timed out.
  std::thread([answer, iid = riid] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Answer found;
    found.result = CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, iid, &found.object);
    CoUninitialize();
    answer->set_value(found);
    --helpers;
  }).detach();
  if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return RPC_E_TIMEOUT;
  Answer found = answered.get();
  *object = found.object;
  return found.result;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return helpers == 0 ? S_OK : S_FALSE; }
