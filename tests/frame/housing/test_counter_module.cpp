// A small in-process server housed by the frame, for the housing and activation tests.
#include <frame/class_factory.h>
#include <frame/inproc_server.h>
#include <frame/object.h>

#include <innkeep/module.h>

#include "test_counter.h"

namespace {

// Shared by every object in the module: one object sets it, and the next one constructed uses it
// up.
HRESULT next_construction = S_OK;

class CTestCounter : public frame::ObjectRoot<frame::SingleThreaded>, public ITestCounter {
 public:
  static const char* class_name() { return "CTestCounter"; }
  static const frame::InterfaceEntry* interfaces() {
    // Both identifiers lead to the ITestCounter base, so a query for either gives the same
    // interface pointer.
    static const frame::InterfaceEntry map[] = {
        frame::entry<CTestCounter, ITestCounter>(IID_IUnknown),
        frame::entry<CTestCounter, ITestCounter>(IID_ITestCounter),
        frame::end_of_interfaces(),
    };
    return map;
  }
  // Resets the stored result before returning it, so a failure hits one object only: after
  // FailNextConstruction(E_FAIL) the next construction fails and the one after it succeeds.
  HRESULT final_construct() {
    HRESULT hr = next_construction;
    next_construction = S_OK;
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Increment() override {
    ++value_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Get(LONG* value) override {
    if (value == nullptr) return E_POINTER;
    *value = value_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FailNextConstruction(HRESULT result) override {
    next_construction = result;
    return S_OK;
  }

 private:
  LONG value_ = 0;
};

// Succeeds without writing anything, whether registering or unregistering, which leaves the type
// library to decide the outcome.
HRESULT no_script(bool) { return S_OK; }

// CLSID_NotHoused is deliberately absent from this table.
frame::ClassEntry classes[] = {
    {&CLSID_TestCounter, &no_script, &frame::ClassFactory::create, &frame::create_instance<CTestCounter>, nullptr, 0,
     nullptr, nullptr, &frame::no_object_main},
    frame::end_of_classes(),
};

}  // namespace

FRAME_INPROC_SERVER(classes, LIBID_TestCounterLib, (frame::ModuleTraits{.trace_queries = true}))
