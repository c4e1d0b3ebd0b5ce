// IObjectControl around activations and the pool: an object that says it can be pooled serves
// the next activation, one that says no, or that is bound to its apartment, does not.
#include <innkeep/activation.h>

#include "services_fixture.h"

namespace {

using innkeep::ComPtr;
using innkeep::catalog::Pooling;
using innkeep::catalog::SettingsChange;

struct Seen {
  LONG serial = 0, activations = 0, deactivations = 0;
};

Seen seen(IServiceProbe* probe) {
  Seen got;
  EXPECT_EQ(probe->Identity(&got.serial, &got.activations, &got.deactivations), S_OK);
  return got;
}

class Pooled : public innkeep::test::ServicesTest {
 protected:
  static void pool(REFCLSID clsid, uint32_t maximum) {
    SettingsChange change;
    change.pooling = Pooling{true, 0, maximum};
    innkeep::catalog::configure_component(clsid, change);
  }
};

TEST_F(Pooled, AnObjectThatCanBePooledServesTheNextActivation) {
  pool(CLSID_Poolable, 1);
  Seen first = seen(make(CLSID_Poolable).Get());
  EXPECT_EQ(first.activations, 1);
  EXPECT_EQ(first.deactivations, 0);
  ComPtr<IServiceProbe> again = make(CLSID_Poolable);
  Seen second = seen(again.Get());
  EXPECT_EQ(second.serial, first.serial);
  EXPECT_EQ(second.activations, 2);
  EXPECT_EQ(second.deactivations, 1);
  // Both notifications ran in the object's context.
  LONG at_activate = 0, at_deactivate = 0;
  ASSERT_EQ(again->ContextAtActivation(&at_activate, &at_deactivate), S_OK);
  EXPECT_EQ(at_activate, TRUE);
  EXPECT_EQ(at_deactivate, TRUE);
}

TEST_F(Pooled, ThePoolKeepsNoMoreThanItsMaximum) {
  pool(CLSID_Poolable, 1);
  ComPtr<IServiceProbe> one = make(CLSID_Poolable), two = make(CLSID_Poolable);
  LONG kept[] = {seen(one.Get()).serial, seen(two.Get()).serial};
  EXPECT_NE(kept[0], kept[1]);
  one.Reset();
  two.Reset();  // the pool is full: this one goes
  ComPtr<IServiceProbe> three = make(CLSID_Poolable), four = make(CLSID_Poolable);
  EXPECT_EQ(seen(three.Get()).serial, kept[0]);
  EXPECT_GT(seen(four.Get()).serial, kept[1]);
}

TEST_F(Pooled, ObjectsThatMayNotBePooledAreMadeAgain) {
  pool(CLSID_Supported, 4);  // its objects say no to CanBePooled
  pool(CLSID_Poolable, 4);
  ASSERT_NO_FATAL_FAILURE(innkeep::test::set_threading_model(CLSID_Poolable, "Apartment"));
  for (const CLSID* clsid : {&CLSID_Supported, &CLSID_Poolable}) {
    LONG first = seen(make(*clsid).Get()).serial;
    Seen second = seen(make(*clsid).Get());
    EXPECT_NE(second.serial, first);
    EXPECT_EQ(second.activations, 1);
  }
}

TEST_F(Pooled, ObjectControlIsCalledOnlyWhenTheComponentSaysSo) {
  EXPECT_EQ(seen(make(CLSID_Supported).Get()).activations, 0);
  SettingsChange change;
  change.object_control = true;
  innkeep::catalog::configure_component(CLSID_Supported, change);
  EXPECT_EQ(seen(make(CLSID_Supported).Get()).activations, 1);
}

}  // namespace
