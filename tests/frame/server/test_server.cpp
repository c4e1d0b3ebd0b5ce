// The frame's own local-server program: it serves TestTally, a running sum that also tells which
// process keeps it, to other processes, with the message loop of a program that only serves
// objects.
#include <frame/class_factory.h>
#include <frame/dual_interface.h>
#include <frame/local_server.h>
#include <frame/object.h>
#include <frame/registration.h>

#include <unistd.h>

#include "TestServer.h"

namespace {

class CTestTally : public frame::ObjectRoot<frame::SingleThreaded>,
                   public frame::DualInterface<ITestTally, IID_ITestTally, LIBID_TESTSERVERLib> {
 public:
  static const char* class_name() { return "CTestTally"; }
  static const frame::InterfaceEntry* interfaces() {
    static const frame::InterfaceEntry map[] = {
        frame::entry<CTestTally, ITestTally>(IID_IUnknown),
        frame::entry<CTestTally, ITestTally>(IID_ITestTally),
        frame::entry<CTestTally, ITestTally>(IID_IDispatch),
        frame::end_of_interfaces(),
    };
    return map;
  }

  HRESULT STDMETHODCALLTYPE Add(LONG amount) override {
    total_ += amount;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Total(LONG* total) override {
    if (total == nullptr) return E_POINTER;
    *total = total_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessId(LONG* id) override {
    if (id == nullptr) return E_POINTER;
    *id = static_cast<LONG>(getpid());
    return S_OK;
  }

 private:
  LONG total_ = 0;
};

frame::ClassEntry classes[] = {
    {&CLSID_TestTally, &frame::registry_script<101>, &frame::ClassFactory::create, &frame::create_instance<CTestTally>,
     nullptr, 0, nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_LOCAL_SERVER((frame::LocalServer{classes, LIBID_TESTSERVERLib, frame::MessageLoop::plain}))
