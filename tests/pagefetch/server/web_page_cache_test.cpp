// WebPageCache as its server makes it, in the test's own process: what it answers to queries,
// alone and aggregated, and the module lock each live object holds.
#include <frame/module.h>
#include <frame/object.h>
#include <innkeep/async_call.h>
#include <innkeep/class_factory.h>

#include <gtest/gtest.h>

#include "web_page_cache.h"

namespace {

// Makes `module_` the current module before a test creates an object, so that the locks taken by
// objects are counted there.
class WebPageCache : public ::testing::Test {
 protected:
  void SetUp() override { frame::set_this_module(module_); }

  // gtest builds a new fixture for each test, so the count starts afresh and the tests can expect
  // exact values such as 1 and 0.
  frame::Module module_;
};

// Creates a stand-alone object, with no outer unknown, and passes its single reference to the
// caller. A failure is only recorded here, so callers check for null before they use the pointer.
IWebPageCache* make_page_cache() {
  IWebPageCache* cache = nullptr;
  EXPECT_EQ(frame::create_instance<CWebPageCache>(nullptr, IID_IWebPageCache, reinterpret_cast<void**>(&cache)), S_OK);
  return cache;
}

TEST_F(WebPageCache, AnswersIUnknownAndIWebPageCacheWithOnePointerAndHoldsALockWhileAlive) {
  IWebPageCache* cache = make_page_cache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(module_.lock_count(), 1);
  IUnknown* identity = nullptr;
  ASSERT_EQ(cache->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Both are cast to void* so that the bare addresses are compared, whatever the pointer types.
  EXPECT_EQ(static_cast<void*>(identity), static_cast<void*>(cache));
  // Creation gave one reference and the query a second, so this release leaves 1 and the next
  // leaves 0.
  EXPECT_EQ(identity->Release(), 1u) << "the query added a reference";
  EXPECT_EQ(cache->Release(), 0u);
  EXPECT_EQ(module_.lock_count(), 0) << "the last release gives the lock back";
}

TEST_F(WebPageCache, RefusesEveryOtherInterfaceWithANullPointer) {
  IWebPageCache* cache = make_page_cache();
  ASSERT_NE(cache, nullptr);
  for (const IID* refused : {&IID_ICallFactory, &IID_IDispatch, &IID_AsyncIWebPageCache, &IID_IClassFactory}) {
    // Starts out non-null, so finding null afterwards proves that the refusal cleared it.
    void* result = cache;
    EXPECT_EQ(cache->QueryInterface(*refused, &result), E_NOINTERFACE) << innkeep::guid_to_string(*refused);
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_EQ(cache->QueryInterface(IID_IWebPageCache, nullptr), E_POINTER);
  // Reaching 0 with one release shows that none of the refused queries left a reference behind.
  EXPECT_EQ(cache->Release(), 0u);
}

// An outer object that answers only IUnknown itself and counts the references it is given.
class Outer final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
    // Counts refused queries too, which is how the test tells that the outer object was asked at
    // all.
    ++queries;
    *result = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *result = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Never deletes, because the object lives on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  // The test's own reference, so a balanced run ends at 1 and not 0.
  ULONG references = 1;
  int queries = 0;
};

TEST_F(WebPageCache, AggregatedItsInterfaceAsksTheOuterFirstAndFallsBackToItsOwnTable) {
  Outer outer;
  IUnknown* inner = nullptr;
  // COM requires an aggregated object to be created through IUnknown. The pointer returned is the
  // inner object's own unknown, with a count separate from the outer's.
  ASSERT_EQ(frame::create_instance<CWebPageCache>(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(module_.lock_count(), 1);
  IUnknown* self = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, inner) << "the inner unknown answers IUnknown with itself";
  self->Release();

  IWebPageCache* cache = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IWebPageCache, reinterpret_cast<void**>(&cache)), S_OK);
  // Only the interface handed out counts here: 1 for the test plus 1 for `cache`. Creating the
  // inner object added nothing to the outer, which avoids a cycle that would keep both alive.
  EXPECT_EQ(outer.references, 2u) << "the contained interface counts on the outer object";
  EXPECT_EQ(outer.queries, 0) << "the inner unknown answers from its table";

  IWebPageCache* again = nullptr;
  ASSERT_EQ(cache->QueryInterface(IID_IWebPageCache, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(outer.queries, 1) << "asked the outer object first";
  EXPECT_EQ(again, cache) << "which refused, so its own table answered";
  IUnknown* identity = nullptr;
  ASSERT_EQ(cache->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer)) << "the outer object answered first";
  void* refused = cache;
  EXPECT_EQ(cache->QueryInterface(IID_ICallFactory, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, nullptr);
  // With `cache`, `again` and `identity` held, the outer count is 4; these three releases bring it
  // back to 1. They come before the inner release, which destroys the object that `cache` and
  // `again` point into.
  identity->Release();
  again->Release();
  cache->Release();
  EXPECT_EQ(outer.references, 1u);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(module_.lock_count(), 0);
}

}  // namespace
