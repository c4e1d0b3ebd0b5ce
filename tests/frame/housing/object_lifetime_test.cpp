// A frame object that is asked for itself while it is destroyed: the reference it takes and
// drops then must not destroy it a second time.
#include <frame/interface_map.h>
#include <frame/module.h>
#include <frame/object.h>

#include <gtest/gtest.h>

namespace {

int destructions = 0;

class CSelfQuerying : public frame::ObjectRoot<frame::SingleThreaded>, public IUnknown {
 public:
  ~CSelfQuerying() { ++destructions; }

  static const char* class_name() { return "CSelfQuerying"; }
  static const frame::InterfaceEntry* interfaces() {
    static const frame::InterfaceEntry map[] = {
        frame::entry<CSelfQuerying, IUnknown>(IID_IUnknown),
        frame::end_of_interfaces(),
    };
    return map;
  }

  // What a release hook that hands itself to someone else does.
  void final_release() {
    IUnknown* self = nullptr;
    if (QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)) == S_OK) self->Release();
  }
};

TEST(ObjectLifetime, AReferenceTakenAndDroppedWhileTheObjectIsDestroyedLeavesItDestroyedOnce) {
  frame::Module module;
  frame::set_this_module(module);
  IUnknown* object = nullptr;
  ASSERT_EQ(frame::create_instance<CSelfQuerying>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  destructions = 0;
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destructions, 1);
  EXPECT_EQ(module.lock_count(), 0);
}

}  // namespace
