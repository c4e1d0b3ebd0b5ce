// The main routine's run on the test's own thread: a registration switch runs only the scripts,
// the class objects are offered to clients before the program's own start-up step and withdrawn
// once the quit message has ended the loop, and what a request made after the monitor's
// decision is served until it goes.
#include <frame/class_factory.h>
#include <frame/dual_interface.h>
#include <frame/local_server.h>
#include <frame/object.h>

#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

#include <gtest/gtest.h>

#include <chrono>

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
  HRESULT STDMETHODCALLTYPE ProcessId(LONG*) override { return E_NOTIMPL; }
};

HRESULT no_script(bool) { return S_OK; }

frame::ClassEntry classes[] = {
    {&CLSID_TestTally, &no_script, &frame::ClassFactory::create, &frame::create_instance<CProbe>, nullptr, 0, nullptr,
     nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

// Runs the routine as a program runs: in a root where the platform's classes are registered,
// among them the proxy/stub its class objects are offered through.
class RunRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const HRESULT registered = innkeep::register_builtin_classes();
    CoUninitialize();
    ASSERT_EQ(registered, S_OK);
  }
};

HRESULT seen_before_loop = E_UNEXPECTED;

enum class ScriptRun { none, registered, unregistered };
ScriptRun script_run = ScriptRun::none;
bool started_up = false;

HRESULT recorded_script(bool registering) {
  script_run = registering ? ScriptRun::registered : ScriptRun::unregistered;
  return S_OK;
}

frame::ClassEntry recorded_classes[] = {
    {&CLSID_TestTally, &recorded_script, &frame::ClassFactory::create, &frame::create_instance<CProbe>, nullptr, 0,
     nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

TEST_F(RunRoutine, ARegistrationSwitchRunsTheClassScriptsAndNeverTheServer) {
  struct Case {
    const char* line;
    ScriptRun script;
  } cases[] = {{"/opt/inn-keep/TestServer -RegServer", ScriptRun::registered},
               {"/opt/inn-keep/TestServer /UNREGSERVER", ScriptRun::unregistered}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    script_run = ScriptRun::none;
    started_up = false;
    frame::ServerModule module;
    frame::set_this_module(module);
    // A start-up step that would end the loop at once, so that a wrong run still returns.
    const frame::LocalServer program{recorded_classes, LIBID_TESTSERVERLib, frame::MessageLoop::plain, [] {
                                       started_up = true;
                                       PostQuitMessage(0);
                                     }};
    const HRESULT result = frame::run_local_server(module, program, c.line);
    EXPECT_EQ(script_run, c.script);
    EXPECT_FALSE(started_up) << "no class objects, no loop";
    // The test's own file carries no type library: registering answers that load's failure,
    // unregistering never fails.
    EXPECT_EQ(FAILED(result), c.script == ScriptRun::registered) << std::hex << result;
  }
}

// What a program with a window does before its loop; here it asks for the class object the
// frame has just registered, and then ends the loop as a Close command would.
void look_and_quit() {
  IClassFactory* factory = nullptr;
  seen_before_loop = CoGetClassObject(CLSID_TestTally, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory));
  if (factory != nullptr) factory->Release();
  PostQuitMessage(0);
}

TEST_F(RunRoutine, RegistersTheClassObjectsBeforeTheLoopAndRevokesThemAfterIt) {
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

using Clock = std::chrono::steady_clock;

// Far beyond the idle time, so that only a monitor that never posts misses it.
constexpr std::chrono::milliseconds kPatience{30000};

// Waits, without taking it, for a quit message in the calling thread's queue; false past `limit`.
bool quit_waiting(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    MSG message;
    if (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
  }
}

struct LateRequest {
  HRESULT found = E_UNEXPECTED;  // the class object the frame registered
  bool quit_waited = false;
  HRESULT made = E_UNEXPECTED;
  ITestTally* object = nullptr;
  HRESULT served = E_UNEXPECTED;  // the call on the object once the quit had ended the loop
};
LateRequest late;

// An object is made and released at once, so that the monitor runs out the idle time and posts
// its quit; with the quit waiting in the queue, a request makes a new object, and work queued
// behind the quit calls and releases it.
void request_after_the_monitors_decision() {
  IClassFactory* factory = nullptr;
  late.found = CoGetClassObject(CLSID_TestTally, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(late.found)) {
    // Nothing moves the lock count then, so no monitor would ever end the loop.
    PostQuitMessage(0);
    return;
  }
  ITestTally* first = nullptr;
  if (SUCCEEDED(factory->CreateInstance(nullptr, IID_ITestTally, reinterpret_cast<void**>(&first)))) first->Release();
  late.quit_waited = quit_waiting(kPatience);
  late.made = factory->CreateInstance(nullptr, IID_ITestTally, reinterpret_cast<void**>(&late.object));
  factory->Release();
  innkeep::post_work(GetCurrentThreadId(), [] {
    if (late.object == nullptr) return;
    LONG total = 0;
    late.served = late.object->Total(&total);
    late.object->Release();
    late.object = nullptr;
  });
}

TEST_F(RunRoutine, ServesWhatARequestAfterTheMonitorsDecisionMadeUntilItGoes) {
  frame::ServerModule module;
  frame::set_this_module(module);
  const frame::LocalServer program{classes, LIBID_TESTSERVERLib, frame::MessageLoop::plain,
                                   &request_after_the_monitors_decision};
  EXPECT_EQ(frame::run_local_server(module, program, "/opt/innkeep/TestServer -Embedding"), S_OK);
  ASSERT_EQ(late.found, S_OK);
  ASSERT_TRUE(late.quit_waited) << "the monitor posted no quit";
  EXPECT_EQ(late.made, S_OK) << "a late request reaches the class factory as usual";
  EXPECT_EQ(late.served, S_OK) << "the object it made is served after the quit";
  EXPECT_EQ(late.object, nullptr);
  EXPECT_EQ(module.lock_count(), 0);
}

}  // namespace
