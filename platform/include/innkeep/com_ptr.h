#pragma once
// ComPtr<T>: owns one reference to an interface and releases it when it goes away.
#include <utility>

#include "unknown.h"

namespace innkeep {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `pointer`; use Attach to adopt one the caller already owns.
  explicit ComPtr(T* pointer) : pointer_(pointer) { add_ref(); }
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) { add_ref(); }
  ComPtr(ComPtr&& other) noexcept : pointer_(other.Detach()) {}
  ~ComPtr() { release(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For out-parameters: releases what is held and hands out the slot to fill.
  T** operator&() {
    Reset();
    return &pointer_;
  }
  // The same slot typed for QueryInterface-style calls.
  void** ReleaseAndGetVoidAddress() {
    Reset();
    return reinterpret_cast<void**>(&pointer_);
  }

  // Adopts a reference the caller owns, releasing what was held.
  void Attach(T* pointer) {
    release();
    pointer_ = pointer;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(pointer_, nullptr); }
  void Reset() { release(); }
  void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

  // QueryInterface for U into `target` (released first); E_POINTER when nothing is held.
  template <class U>
  HRESULT As(ComPtr<U>& target) const {
    void** slot = target.ReleaseAndGetVoidAddress();
    return pointer_ != nullptr ? pointer_->QueryInterface(interface_id<U>::value, slot) : E_POINTER;
  }
  HRESULT As(REFIID iid, void** target) const {
    if (target == nullptr) return E_POINTER;
    *target = nullptr;
    return pointer_ != nullptr ? pointer_->QueryInterface(iid, target) : E_POINTER;
  }

  // A new reference for an out-parameter.
  HRESULT CopyTo(T** target) const {
    if (target == nullptr) return E_POINTER;
    *target = pointer_;
    add_ref();
    return S_OK;
  }

 private:
  T* pointer_ = nullptr;

  void add_ref() const {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  void release() {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) {
  return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) {
  return a.Get() == nullptr;
}

}  // namespace innkeep
