#pragma once
// The IUnknown of the platform's own objects. An object derives from ComObject<I1, I2, ...>,
// implements the methods of those interfaces and nothing of IUnknown: QueryInterface answers
// IUnknown (through I1) and each listed IID in order; the count starts at 1, the reference of
// whoever made the object, and the object deletes itself when the last reference goes.
// An entry AlsoAnswers<B> answers the IID of B, a base of a listed interface, without deriving
// from B again (IStream's object answers ISequentialStream too). An object that counts in its
// own way derives from ComInterfaces<...> and writes AddRef and Release itself.
#include <atomic>
#include <type_traits>

#include "unknown.h"

namespace innkeep {

template <class Base>
struct AlsoAnswers {};

namespace com_object_detail {

// What an entry adds to the object's bases: the interface itself, or nothing for AlsoAnswers.
template <class Entry>
struct Implemented {
  using type = Entry;
};
template <class Base>
struct NoBase {};
template <class Base>
struct Implemented<AlsoAnswers<Base>> {
  using type = NoBase<Base>;
};

// The interface whose IID an entry answers.
template <class Entry>
struct Answered {
  using type = Entry;
};
template <class Base>
struct Answered<AlsoAnswers<Base>> {
  using type = Base;
};

template <class First, class...>
struct FirstOf {
  using type = First;
};

}  // namespace com_object_detail

template <class... Entries>
class ComInterfaces : public com_object_detail::Implemented<Entries>::type... {
  using Identity = typename com_object_detail::FirstOf<Entries...>::type;
  static_assert(std::is_base_of_v<IUnknown, Identity>, "the first entry is an interface the object derives from");

 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) final {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown)
      *object = static_cast<IUnknown*>(static_cast<Identity*>(this));
    else
      (answer<typename com_object_detail::Answered<Entries>::type>(riid, object) || ...);
    if (*object == nullptr) return E_NOINTERFACE;
    static_cast<Identity*>(this)->AddRef();
    return S_OK;
  }

 protected:
  ComInterfaces() = default;
  virtual ~ComInterfaces() = default;
  ComInterfaces(const ComInterfaces&) = delete;
  ComInterfaces& operator=(const ComInterfaces&) = delete;

 private:
  template <class Interface>
  bool answer(REFIID riid, void** object) {
    if (riid != interface_id<Interface>::value) return false;
    *object = static_cast<Interface*>(this);
    return true;
  }
};

template <class... Entries>
class ComObject : public ComInterfaces<Entries...> {
 public:
  ULONG STDMETHODCALLTYPE AddRef() final { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() final {
    // acq_rel: every earlier use of the object happens before its deletion.
    ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() override = default;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace innkeep
