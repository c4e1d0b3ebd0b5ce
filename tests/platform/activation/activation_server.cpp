// A local server for the activation tests. It registers the class object of
// CLSID_TestLocalServer and serves it from its main STA's message loop until its last object and
// lock are gone, then revokes it and ends with 0. Options before the "-Embedding" the platform
// appends: "--single-use" registers with REGCLS_SINGLEUSE; "--exit" ends at once; "--idle" runs
// without registering anything, so that its client waits in vain; "--register" writes the class's
// LocalServer32 as a program's registration script does, with %MODULE% its own path, and ends. A server that never gets
// an object or a lock ends by itself after a minute, so that a failed test leaves no process behind.
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/class_registration.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/message_queue.h>
#include <innkeep/module.h>
#include <innkeep/registrar.h>
#include <innkeep/thread.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "local_server_test_class.h"
#include "marshal_test_interfaces.h"

namespace {

DWORD main_thread = 0;
std::atomic<long> locks{0};
std::atomic<bool> used{false};
constexpr std::chrono::minutes kUnusedLife{1};

void lock() {
  used = true;
  ++locks;
}
void unlock() {
  if (--locks == 0) PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
}

class Combiner final : public innkeep::ComObject<ITestCombiner> {
 public:
  Combiner() { lock(); }
  HRESULT STDMETHODCALLTYPE Combine(LONG a, LONG b, BSTR, LONG* sum, BSTR* joined) override {
    if (sum == nullptr || joined == nullptr) return E_POINTER;
    *sum = a + b;
    std::u16string pid;
    for (char c : std::to_string(::getpid())) pid += static_cast<char16_t>(c);
    *joined = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(pid.data()), static_cast<UINT>(pid.size()));
    return *joined != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~Combiner() override { unlock(); }
};

class Factory final : public innkeep::ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    innkeep::ComPtr<Combiner> made;
    made.Attach(new Combiner);
    return made->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL locking) override {
    locking ? lock() : unlock();
    return S_OK;
  }
};

// The script a program's registration runs for the class, quotes in the path doubled.
int register_itself() {
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return 1;
  std::string quoted;
  for (char c : std::string(path, length)) quoted += c == '\'' ? "''" : std::string(1, c);
  std::string script = "HKCR { NoRemove CLSID { ForceRemove " + innkeep::guid_to_string(CLSID_TestLocalServer) +
                       " { LocalServer32 = s '%MODULE%' } } }";
  auto result =
      innkeep::run_registry_script(script, {{"Module", quoted}}, innkeep::registry_script_mode::register_keys);
  if (FAILED(result.code))
    std::fprintf(stderr, "activation_server: registration: 0x%08X\n", static_cast<unsigned>(result.code));
  return FAILED(result.code) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool single_use = false, idle = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--exit") return 0;
    if (option == "--register") return register_itself();
    if (option == "--single-use") single_use = true;
    if (option == "--idle") idle = true;
  }
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return 1;
  main_thread = GetCurrentThreadId();
  DWORD cookie = 0;
  if (!idle) {
    innkeep::ComPtr<IClassFactory> factory;
    factory.Attach(new Factory);
    HRESULT hr = CoRegisterClassObject(CLSID_TestLocalServer, factory.Get(), CLSCTX_LOCAL_SERVER,
                                       single_use ? REGCLS_SINGLEUSE : REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
      std::fprintf(stderr, "activation_server: CoRegisterClassObject: 0x%08X\n", static_cast<unsigned>(hr));
      return 1;
    }
  }
  std::thread([] {
    std::this_thread::sleep_for(kUnusedLife);
    if (!used) PostThreadMessageA(main_thread, WM_QUIT, 0, 0);
  }).detach();
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  if (!idle) CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}
