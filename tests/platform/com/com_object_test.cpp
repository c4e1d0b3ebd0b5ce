/*
 * Checks the COM plumbing that ComObject and ComInterfaces supply from a list of interface types:
 * QueryInterface for both, and for ComObject also the reference count and the deletion at zero.
 * Sample has two vtables, so the tests can tell which pointer an answer holds, and it reports its
 * destruction through an int that outlives it. ask and count_of do the repeated work: ask passes
 * on the reference that a successful query took, which the caller must release, and count_of
 * leaves the count as it found it. SelfCounted shows the same lookup working over a count the
 * object keeps itself.
 */
#include <innkeep/com_object.h>
#include <innkeep/dispatch.h>
#include <innkeep/stream.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The four ids differ only in their last byte, so a lookup that compared less than the whole id
// would confuse them. No class here lists IID_IUnlisted.
INNKEEP_GUID(IID_IFront, 0x3b0f5c10, 0x7d2e, 0x4a61, 0x9c, 0x55, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x01);
INNKEEP_GUID(IID_IBack, 0x3b0f5c10, 0x7d2e, 0x4a61, 0x9c, 0x55, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x02);
INNKEEP_GUID(IID_IBack2, 0x3b0f5c10, 0x7d2e, 0x4a61, 0x9c, 0x55, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x03);
INNKEEP_GUID(IID_IUnlisted, 0x3b0f5c10, 0x7d2e, 0x4a61, 0x9c, 0x55, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x04);

struct IFront : IUnknown {
  virtual int STDMETHODCALLTYPE front() = 0;
};
struct IBack : IUnknown {
  virtual int STDMETHODCALLTYPE back() = 0;
};
// Deriving from IBack puts both on one vtable, so a single pointer serves either interface.
struct IBack2 : IBack {
  virtual int STDMETHODCALLTYPE back2() = 0;
};

}  // namespace

// These ties let the classes below name interface types alone and still answer for their ids. They
// stand at global scope, which is why the unnamed namespace closes above and opens again below.
INNKEEP_INTERFACE_ID(IFront, IID_IFront);
INNKEEP_INTERFACE_ID(IBack, IID_IBack);
INNKEEP_INTERFACE_ID(IBack2, IID_IBack2);

namespace {

using innkeep::AlsoAnswers;

// Two interfaces on separate vtables, one of them also answering for its base; it records its
// destruction in a counter the test owns.
class Sample final : public innkeep::ComObject<IFront, IBack2, AlsoAnswers<IBack>> {
 public:
  explicit Sample(int& destroyed) : destroyed_(destroyed) {}
  ~Sample() override { ++destroyed_; }

  // The three methods return different numbers, so a call that lands in the wrong vtable slot is
  // noticed.
  int STDMETHODCALLTYPE front() override { return 1; }
  int STDMETHODCALLTYPE back() override { return 2; }
  int STDMETHODCALLTYPE back2() override { return 3; }

 private:
  int& destroyed_;
};

// Asks `object` for `iid`; answers the pointer it gave, or null after a refusal.
IUnknown* ask(IUnknown* object, REFIID iid, HRESULT expected) {
  void* answer = reinterpret_cast<void*>(0x1);  // a refusal must clear what was there
  EXPECT_EQ(object->QueryInterface(iid, &answer), expected);
  return static_cast<IUnknown*>(answer);
}

// Release returns the count it leaves, which is the count before the AddRef. The caller must hold
// a reference, and the number means little while other threads use the object.
ULONG count_of(IFront* object) {
  object->AddRef();
  return object->Release();
}

TEST(ComObject, AnswersEachListedInterfaceWithItsOwnPointer) {
  int destroyed = 0;
  auto* sample = new Sample(destroyed);
  IFront* front = sample;
  IBack2* back2 = sample;
  ASSERT_NE(static_cast<void*>(front), static_cast<void*>(back2));  // the fixture needs two vtables

  struct Case {
    const char* name;
    REFIID iid;
    void* expected;
  };
  // IUnknown is expected at the front pointer even when asked through back2: COM compares objects
  // by that pointer, so it has to be the same from each interface.
  const Case cases[] = {
      {"IUnknown", IID_IUnknown, static_cast<IUnknown*>(front)},
      {"IFront", IID_IFront, front},
      {"IBack2", IID_IBack2, back2},
      {"IBack through IBack2", IID_IBack, static_cast<IBack*>(back2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (IUnknown* through : {static_cast<IUnknown*>(front), static_cast<IUnknown*>(back2)}) {
      // Counting around the query shows that a successful answer carries exactly one new
      // reference, which the Release below gives back.
      ULONG before = count_of(sample);
      IUnknown* answer = ask(through, c.iid, S_OK);
      EXPECT_EQ(static_cast<void*>(answer), c.expected);
      EXPECT_EQ(count_of(sample), before + 1);
      answer->Release();
    }
  }
  // The pointers reach the right methods.
  IBack* back = nullptr;
  ASSERT_EQ(front->QueryInterface(IID_IBack, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back->back(), 2);
  back->Release();
  IBack2* back2_again = nullptr;
  ASSERT_EQ(front->QueryInterface(IID_IBack2, reinterpret_cast<void**>(&back2_again)), S_OK);
  EXPECT_EQ(back2_again->back2(), 3);
  back2_again->Release();

  EXPECT_EQ(count_of(sample), 1u);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, RefusesOtherInterfacesAndNullResults) {
  int destroyed = 0;
  auto* sample = new Sample(destroyed);
  const IID* refused[] = {&IID_IUnlisted, &IID_IDispatch, &IID_ISequentialStream, &GUID_NULL};
  for (const IID* iid : refused) {
    SCOPED_TRACE(innkeep::guid_to_string(*iid));
    EXPECT_EQ(ask(static_cast<IBack2*>(sample), *iid, E_NOINTERFACE), nullptr);
  }
  // The interface is one Sample supports, so the null result pointer alone causes this refusal.
  EXPECT_EQ(static_cast<IFront*>(sample)->QueryInterface(IID_IFront, nullptr), E_POINTER);
  EXPECT_EQ(count_of(sample), 1u);  // no refusal took a reference
  sample->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, CountsFromOneAndDeletesOnceAtZero) {
  int destroyed = 0;
  auto* sample = new Sample(destroyed);
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_EQ(sample->AddRef(), 3u);
  EXPECT_EQ(sample->Release(), 2u);
  EXPECT_EQ(sample->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  // After this Release the object is gone, so the check that follows reads the test's own counter
  // and not the object.
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, CountsExactlyUnderConcurrentUse) {
  int destroyed = 0;
  auto* sample = new Sample(destroyed);
  // Eight threads make 160000 AddRef and Release pairs on one object, so a count that was not
  // atomic would very likely drift.
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    sample->AddRef();  // each thread's own reference, given back by the thread
    threads.emplace_back([sample] {
      for (int i = 0; i < kRounds; ++i) {
        sample->AddRef();
        sample->Release();
      }
      sample->Release();
    });
  }
  // The count is read only after the joins. The test's first reference has kept it at one or more
  // throughout, so nothing has been destroyed yet.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(count_of(sample), 1u);
  sample->Release();
  EXPECT_EQ(destroyed, 1);
}

// An object that keeps its own count answers through the same table and takes its references
// through its own AddRef.
class SelfCounted final : public innkeep::ComInterfaces<IBack2, AlsoAnswers<IBack>> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Reaching zero deletes nothing, because the object is a local variable of the test.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  int STDMETHODCALLTYPE back() override { return 2; }
  int STDMETHODCALLTYPE back2() override { return 3; }

  // Starts at zero, unlike ComObject's count of one, so after a query it equals the references
  // handed out.
  ULONG references = 0;
};

TEST(ComInterfaces, AnswersThroughTheObjectsOwnCount) {
  SelfCounted object;
  IBack2* back2 = &object;
  IUnknown* answer = ask(back2, IID_IBack, S_OK);
  EXPECT_EQ(static_cast<void*>(answer), static_cast<void*>(static_cast<IBack*>(back2)));
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(ask(back2, IID_IFront, E_NOINTERFACE), nullptr);
  // Still one: the refused query did not call AddRef.
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(answer->Release(), 0u);
}

}  // namespace
