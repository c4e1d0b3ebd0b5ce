#pragma once
// OwnedBstr: owns one BSTR and frees it when it goes away, for clients that handle failures as
// COM errors: a string the system has no memory for raises E_OUTOFMEMORY.
#include <utility>

#include "bstr.h"
#include "com_error.h"

namespace innkeep {

class OwnedBstr {
 public:
  OwnedBstr() = default;
  // A copy of the NUL-terminated `text`; null holds no string.
  explicit OwnedBstr(const OLECHAR* text) : text_(copy_of(text)) {}
  // Takes `text` over without copying it.
  static OwnedBstr adopt(BSTR text) {
    OwnedBstr owned;
    owned.text_ = text;
    return owned;
  }
  OwnedBstr(OwnedBstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  OwnedBstr& operator=(OwnedBstr&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { SysFreeString(text_); }

  // Holds a copy of `text` instead; the string held before is freed unread.
  OwnedBstr& operator=(const OLECHAR* text) {
    BSTR copy = copy_of(text);
    SysFreeString(std::exchange(text_, copy));
    return *this;
  }

  BSTR get() const { return text_; }
  UINT length() const { return SysStringLen(text_); }
  // The argument of an [in, out] BSTR*: the callee may free the string held and store another,
  // which this then owns.
  BSTR* in_out() { return &text_; }

 private:
  static BSTR copy_of(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    BSTR copy = SysAllocString(text);
    if (copy == nullptr) raise_com_error(E_OUTOFMEMORY);
    return copy;
  }

  BSTR text_ = nullptr;
};

}  // namespace innkeep
