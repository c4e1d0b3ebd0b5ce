// The main routine's run on the test's own thread: the class objects are offered to clients
// before the program's own start-up step and withdrawn once the quit message has ended the loop.
#include <frame/class_factory.h>
#include <frame/dual_interface.h>
#include <frame/local_server.h>
#include <frame/object.h>

#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/message_queue.h>

#include <gtest/gtest.h>

#include "TestServer.h"

namespace {

class CProbe : public frame::ObjectRoot<frame::SingleThreaded>,
               public frame::DualInterface<ITestTally, IID_ITestTally, LIBID_TESTSERVERLib> {
 public:
  static const char* class_name() { return "CProbe"; }
  static const frame::InterfaceEntry* interfaces() {
    static const frame::InterfaceEntry map[] = {
        frame::entry<CProbe, ITestTally>(IID_IUnknown),
        frame::entry<CProbe, ITestTally>(IID_ITestTally),
        frame::end_of_interfaces(),
    };
    return map;
  }
  HRESULT STDMETHODCALLTYPE Add(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Total(LONG* total) override {
    *total = 7;
    return S_OK;
  }
};

HRESULT no_script(bool) { return S_OK; }

frame::ClassEntry classes[] = {
    {&CLSID_TestTally, &no_script, &frame::ClassFactory::create, &frame::create_instance<CProbe>, nullptr, 0, nullptr,
     nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

HRESULT seen_before_loop = E_UNEXPECTED;

// What a program with a window does before its loop; here it asks for the class object the
// frame has just registered, and then ends the loop as a Close command would.
void look_and_quit() {
  IClassFactory* factory = nullptr;
  seen_before_loop = CoGetClassObject(CLSID_TestTally, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory));
  if (factory != nullptr) factory->Release();
  PostQuitMessage(0);
}

TEST(RunRoutine, RegistersTheClassObjectsBeforeTheLoopAndRevokesThemAfterIt) {
  frame::ServerModule module;
  frame::set_this_module(module);
  const frame::LocalServer program{classes, LIBID_TESTSERVERLib, frame::MessageLoop::translate_keys, &look_and_quit};
  EXPECT_EQ(frame::run_local_server(module, program, "/opt/inn-keep/TestServer -Embedding"), S_OK);
  EXPECT_EQ(seen_before_loop, S_OK);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* after = nullptr;
  EXPECT_TRUE(FAILED(CoGetClassObject(CLSID_TestTally, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &after)))
      << "revoked once the loop ended";
  CoUninitialize();
}

}  // namespace
