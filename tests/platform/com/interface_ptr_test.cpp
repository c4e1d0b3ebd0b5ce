// The clients' interface pointer: how it creates its object for each context, and what it
// raises. The objects are fakes served by an activator of the test's own, which log every step
// creation takes.
#include <innkeep/activator.h>
#include <innkeep/apartment.h>
#include <innkeep/interface_ptr.h>
#include <innkeep/runnable_object.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks innkeep::InterfacePtr against a class registered here, comparing both its results and the
// exact order of calls made on the object. find_fake hands out a static factory, the factory
// builds a FakeObject from the global fake, and both append to steps as they are called. A test
// therefore sets fake before it creates, and clears steps before a creation whose steps it
// compares. The object's constructor and destructor keep live_objects, which the fixture expects
// to be zero after each of its tests.
INNKEEP_GUID(IID_IGreeting, 0x5E2D7A10, 0x93C4, 0x4F0B, 0xA7, 0x66, 0x1B, 0x2E, 0x8C, 0x40, 0x5D, 0x19);
INNKEEP_GUID(CLSID_FakeGreeting, 0x5E2D7A11, 0x93C4, 0x4F0B, 0xA7, 0x66, 0x1B, 0x2E, 0x8C, 0x40, 0x5D, 0x19);

struct IGreeting : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Greet() = 0;
};

}  // namespace

INNKEEP_INTERFACE_ID(IGreeting, IID_IGreeting);

namespace {

// How the next fake object is made.
struct Fake {
  HRESULT creation = S_OK;  // what the class factory answers
  bool runnable = true;     // answers IRunnableObject
  HRESULT run = S_OK;       // what IRunnableObject::Run answers
  bool greets = true;       // answers IGreeting
};

// Read when the factory makes an object, which keeps a copy, so a change here affects only objects
// made later.
Fake fake;
std::vector<std::string> steps;  // what creation did, in order
int live_objects = 0;

std::string name_of(REFIID iid) {
  if (iid == IID_IUnknown) return "IUnknown";
  if (iid == IID_IGreeting) return "IGreeting";
  if (iid == IID_IRunnableObject) return "IRunnableObject";
  return "another interface";
}

class FakeObject final : public IGreeting, public IRunnableObject {
 public:
  explicit FakeObject(const Fake& how) : how_(how) { ++live_objects; }
  ~FakeObject() { --live_objects; }
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // Logged before the answer, so a refused query shows too: with greets false, creation under
    // CLSCTX_ALL still ends in "query IGreeting".
    steps.push_back("query " + name_of(riid));
    return answer(riid, object);
  }
  // QueryInterface without its step, for the factory's own query.
  HRESULT answer(REFIID riid, void** object) {
    *object = nullptr;
    // FakeObject has two IUnknown bases, so the cast must name one. It is the same one each time
    // because COM tells objects apart by this pointer.
    if (riid == IID_IUnknown)
      *object = static_cast<IGreeting*>(this);
    else if (riid == IID_IGreeting && how_.greets)
      *object = static_cast<IGreeting*>(this);
    else if (riid == IID_IRunnableObject && how_.runnable)
      *object = static_cast<IRunnableObject*>(this);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Greet() override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(IBindCtx*) override {
    steps.push_back("run");
    return how_.run;
  }
  BOOL STDMETHODCALLTYPE IsRunning() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

 private:
  Fake how_;
  ULONG references_ = 0;
};

class FakeFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IClassFactory ? this : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as the process
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** object) override {
    // Logged ahead of the check on fake.creation, so a refused creation leaves exactly this one
    // step.
    steps.push_back("create for " + name_of(riid));
    *object = nullptr;
    if (FAILED(fake.creation)) return fake.creation;
    auto* made = new FakeObject(fake);
    // Holds the object, whose count starts at zero, while it is queried. If answer succeeds the
    // count goes 1, 2, 1 and the caller owns what is left; if it fails, Release takes it to 0 and
    // deletes the object.
    made->AddRef();
    HRESULT hr = made->answer(riid, object);
    made->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
FakeFactory factory;

HRESULT find_fake(const innkeep::ClassQuery& query, innkeep::FoundClass& found) {
  if (query.clsid != CLSID_FakeGreeting) return S_FALSE;
  found.model = innkeep::ThreadingModel::both;
  return factory.QueryInterface(query.iid, &found.object);
}
const innkeep::Activator kFakes{innkeep::ActivatorRank::stand_in, CLSCTX_ALL, &find_fake};
// Runs during static initialization, after kFakes, which is defined above it in the same file.
const bool installed = innkeep::add_activator(kFakes);

class InterfacePtrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(installed);
    // S_OK exactly: S_FALSE would mean that this thread was still initialized from before.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    fake = Fake{};
    steps.clear();
  }
  void TearDown() override {
    // The test body's locals are destroyed before TearDown, so an object still counted here has a
    // reference nobody released.
    EXPECT_EQ(live_objects, 0) << "every reference creation took was given back";
    CoUninitialize();
  }
};

// The object is made as plain IUnknown and asked for IGreeting only after it has been run.
const std::vector<std::string> kRunningSteps = {"create for IUnknown", "query IRunnableObject", "run",
                                                "query IGreeting"};

TEST_F(InterfacePtrTest, CreationRunsTheObjectWhenTheContextReachesOtherProcesses) {
  struct Case {
    const char* name;
    DWORD context;
    Fake how;
    HRESULT result;
    std::vector<std::string> steps;
  };
  // find_fake does not look at the context, so the difference in steps comes from the creating
  // side alone. CLSCTX_INPROC joins the in-process server and handler bits and still goes straight
  // for IGreeting. A missing IRunnableObject is no failure, but a failed Run ends creation before
  // IGreeting is queried.
  const Case cases[] = {
      {"all contexts", CLSCTX_ALL, {}, S_OK, kRunningSteps},
      {"local servers", CLSCTX_LOCAL_SERVER, {}, S_OK, kRunningSteps},
      {"remote servers", CLSCTX_REMOTE_SERVER, {}, S_OK, kRunningSteps},
      {"in-process servers only", CLSCTX_INPROC_SERVER, {}, S_OK, {"create for IGreeting"}},
      {"in-process servers and handlers", CLSCTX_INPROC, {}, S_OK, {"create for IGreeting"}},
      {"an object without a running state",
       CLSCTX_ALL,
       {.runnable = false},
       S_OK,
       {"create for IUnknown", "query IRunnableObject", "query IGreeting"}},
      {"an object that lacks the interface", CLSCTX_ALL, {.greets = false}, E_NOINTERFACE, kRunningSteps},
      {"an object that lacks it, in-process",
       CLSCTX_INPROC_SERVER,
       {.greets = false},
       E_NOINTERFACE,
       {"create for IGreeting"}},
      {"an object that fails to run",
       CLSCTX_ALL,
       {.run = E_ACCESSDENIED},
       E_ACCESSDENIED,
       {"create for IUnknown", "query IRunnableObject", "run"}},
      {"a class that refuses to make one",
       CLSCTX_ALL,
       {.creation = E_OUTOFMEMORY},
       E_OUTOFMEMORY,
       {"create for IUnknown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = c.how;
    steps.clear();
    // Lives for one pass, so its object is released before the next case; the live count of one
    // below depends on that.
    innkeep::InterfacePtr<IGreeting> greeting;
    EXPECT_EQ(greeting.CreateInstance(CLSID_FakeGreeting, nullptr, c.context), c.result);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(static_cast<bool>(greeting), SUCCEEDED(c.result));
    if (greeting) {
      EXPECT_EQ(greeting->Greet(), S_OK);
      EXPECT_EQ(live_objects, 1);
    }
  }
}

TEST_F(InterfacePtrTest, TheCreatingConstructorRaisesEveryFailureButAMissingInterface) {
  fake.creation = E_OUTOFMEMORY;
  try {
    innkeep::InterfacePtr<IGreeting> greeting(CLSID_FakeGreeting);
    ADD_FAILURE() << "nothing raised";
  } catch (const innkeep::ComError& error) {
    EXPECT_EQ(error.code(), E_OUTOFMEMORY);
  }
  // A fresh Fake also sets creation back to S_OK, so only the interface is missing. The
  // constructor then leaves the pointer empty, and using it through -> is what raises.
  fake = Fake{.greets = false};
  innkeep::InterfacePtr<IGreeting> lacking(CLSID_FakeGreeting);
  EXPECT_FALSE(lacking);
  try {
    lacking->Greet();
    ADD_FAILURE() << "nothing raised";
  } catch (const innkeep::ComError& error) {
    EXPECT_EQ(error.code(), E_POINTER);
    EXPECT_EQ(error.message(), "Invalid pointer");
  }
}

TEST_F(InterfacePtrTest, ReplacingTheObjectReleasesTheOldOne) {
  innkeep::InterfacePtr<IGreeting> greeting(CLSID_FakeGreeting);
  ASSERT_TRUE(greeting);
  // The object already held has its own copy of the plan; the next one is made and then fails in
  // Run. Zero live objects at the end means that both are gone and the old one was not kept.
  fake.run = E_FAIL;
  EXPECT_EQ(greeting.CreateInstance(CLSID_FakeGreeting), E_FAIL);
  EXPECT_FALSE(greeting);
  EXPECT_EQ(live_objects, 0);
}

TEST(CreateRunningInstance, FailsWithANullResult) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(innkeep::create_running_instance(CLSID_FakeGreeting, nullptr, CLSCTX_ALL, IID_IGreeting, nullptr),
            E_POINTER);
  // A non-null marker, never dereferenced: it proves that the failing call itself wrote the null
  // checked below.
  void* object = reinterpret_cast<void*>(1);
  fake = Fake{.greets = false};
  EXPECT_EQ(innkeep::create_running_instance(CLSID_FakeGreeting, nullptr, CLSCTX_ALL, IID_IGreeting, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();
}

}  // namespace
