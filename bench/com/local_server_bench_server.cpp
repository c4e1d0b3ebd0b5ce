// The local server of the local-server benchmark: registers the class object of
// CLSID_BenchLocalServer, serves it from its STA's message loop until its last object and lock
// are gone, then revokes it and ends.
#include <innkeep/apartment.h>
#include <innkeep/class_registration.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/error_info.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

#include <atomic>

#include "local_server_bench_class.h"

namespace {

DWORD main_thread = 0;
// Counts live Answerers plus LockServer locks. It starts at zero, but the quit is posted on a drop
// to zero, so the server waits for its first client.
std::atomic<long> locks{0};

void lock() { ++locks; }
void unlock() {
  // Posted by thread id, so the quit reaches main's loop whichever thread drops the count. One
  // object and one lock count 2, 1, 0, and only 0 posts.
  if (--locks == 0) PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
}

class Answerer final : public innkeep::ComObject<ISupportErrorInfo> {
 public:
  Answerer() { lock(); }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_ISupportErrorInfo ? S_OK : S_FALSE;
  }

 private:
  ~Answerer() override { unlock(); }
};

class Factory final : public innkeep::ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    innkeep::ComPtr<Answerer> made;
    // Attach takes over the new object's first reference, so if QueryInterface refuses riid,
    // made's release destroys the object and its count is given back.
    made.Attach(new Answerer);
    return made->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL locking) override {
    locking ? lock() : unlock();
    return S_OK;
  }
};

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  // Set before the class is registered, since unlock posts to this id.
  main_thread = GetCurrentThreadId();
  innkeep::ComPtr<IClassFactory> factory;
  factory.Attach(new Factory);
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_BenchLocalServer, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie)))
    return 1;
  // GetMessageA returns 0 for WM_QUIT and -1 on failure; either ends the loop.
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}
