/*
 * Checks how ComPtr counts references, using a fake stream that lives on the stack and records its
 * count. The fake starts with one reference owned by the test: constructing a ComPtr from a raw
 * pointer adds another, while Attach takes over the one that exists. The expected counts in each
 * test follow from that difference.
 */
#include <innkeep/com_ptr.h>
#include <innkeep/stream.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

using innkeep::ComPtr;

// Counts its references and answers IUnknown and ISequentialStream only.
struct Counted final : ISequentialStream {
  ULONG references = 1;
  // Set instead of deleting the object, so a test can still read the count after the last release.
  bool destroyed = false;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_ISequentialStream) {
      *object = static_cast<ISequentialStream*>(this);
      // A successful query hands the caller a reference of its own, which is why As raises the
      // count.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (--references == 0) destroyed = true;  // the test owns the storage
    return references;
  }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

TEST(ComPtr, CopiesCountAndMovesDoNot) {
  Counted object;
  {
    ComPtr<ISequentialStream> a(&object);  // takes its own reference
    EXPECT_EQ(object.references, 2u);
    ComPtr<ISequentialStream> b = a;
    EXPECT_EQ(object.references, 3u);
    ComPtr<ISequentialStream> c = std::move(b);
    EXPECT_EQ(object.references, 3u);
    // The move leaves its source empty, so b releases nothing when the scope ends.
    EXPECT_EQ(b.Get(), nullptr);
    c = c;  // self-assignment keeps the reference
    EXPECT_EQ(object.references, 3u);
    a = nullptr;
    EXPECT_EQ(object.references, 2u);
  }
  EXPECT_EQ(object.references, 1u);
  EXPECT_FALSE(object.destroyed);
}

TEST(ComPtr, AttachAdoptsAndDetachGivesUp) {
  Counted first, second;
  ComPtr<ISequentialStream> p;
  p.Attach(&first);  // adopts the caller's reference
  EXPECT_EQ(first.references, 1u);
  p.Attach(&second);  // releases what it held
  EXPECT_TRUE(first.destroyed);
  ISequentialStream* raw = p.Detach();
  EXPECT_EQ(raw, &second);
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_EQ(second.references, 1u);
  EXPECT_FALSE(second.destroyed);
}

TEST(ComPtr, AddressOfReleasesAndHandsOutTheSlot) {
  // Declared before the pointer, so that both objects outlive it and its destructor never touches
  // a dead one.
  Counted held, incoming;
  ComPtr<ISequentialStream> p;
  p.Attach(&held);
  // The overloaded & releases the held object first; otherwise the out-parameter write would
  // overwrite the pointer and leak its reference.
  ISequentialStream** slot = &p;
  EXPECT_TRUE(held.destroyed);
  EXPECT_EQ(*slot, nullptr);
  *slot = &incoming;  // as an out-parameter would fill it
  EXPECT_EQ(p.Get(), &incoming);
  // The raw write added no reference, so this release takes the count from 1 to 0.
  p.Reset();
  EXPECT_TRUE(incoming.destroyed);
}

TEST(ComPtr, AsQueriesAndReleasesWhatTheTargetHeld) {
  Counted object, old;
  ComPtr<IUnknown> unknown;
  unknown.Attach(&object);
  ComPtr<ISequentialStream> sequential;
  sequential.Attach(&old);
  ASSERT_EQ(unknown.As(sequential), S_OK);
  EXPECT_TRUE(old.destroyed);
  EXPECT_EQ(sequential.Get(), &object);
  // One reference was adopted by unknown, and one was added by the query for sequential.
  EXPECT_EQ(object.references, 2u);

  ComPtr<IStream> stream;
  EXPECT_EQ(unknown.As(stream), E_NOINTERFACE);
  EXPECT_EQ(stream.Get(), nullptr);
  EXPECT_EQ(object.references, 2u);

  ComPtr<IUnknown> empty;
  // A failed As still clears its target, which drops the count from 2 to 1.
  EXPECT_EQ(empty.As(sequential), E_POINTER);
  EXPECT_EQ(sequential.Get(), nullptr);
  EXPECT_EQ(object.references, 1u);
}

TEST(ComPtr, CopyToHandsOutANewReference) {
  Counted object;
  ComPtr<ISequentialStream> p;
  p.Attach(&object);
  ISequentialStream* out = nullptr;
  ASSERT_EQ(p.CopyTo(&out), S_OK);
  EXPECT_EQ(out, &object);
  EXPECT_EQ(object.references, 2u);
  out->Release();
  EXPECT_EQ(p.CopyTo(nullptr), E_POINTER);
  ComPtr<ISequentialStream> empty;
  // Starts out non-null so that the check below proves an empty pointer writes null.
  out = &object;
  EXPECT_EQ(empty.CopyTo(&out), S_OK);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
