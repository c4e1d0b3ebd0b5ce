#pragma once
// ComError: a failed HRESULT turned into an exception, the way the console clients handle
// failures. It carries the code, the error object the failing object left when it says it
// leaves them, and the code's display text as its message.
#include <string>

#include "com_ptr.h"
#include "error_info.h"
#include "failure.h"

namespace innkeep {

class PLATFORM_API ComError : public Failure {
 public:
  // `info` is adopted: the error keeps the reference it is given.
  explicit ComError(HRESULT code, IErrorInfo* info = nullptr);
  // Takes the thread's error object only when `object` answers ISupportErrorInfo and says its
  // methods of `iid` leave one; otherwise the thread's error object stays where it is.
  ComError(HRESULT code, IUnknown* object, REFIID iid);

  // The HRESULT error text of the code; the error object does not change it.
  std::string message() const { return what(); }
  // The failing object's error object, when it left one (borrowed).
  IErrorInfo* error_info() const { return info_.Get(); }

 private:
  ComPtr<IErrorInfo> info_;
};

[[noreturn]] PLATFORM_API void raise_com_error(HRESULT code, IErrorInfo* info = nullptr);
// Raises the error of a failed call of `iid` on `object`, with its error object as above.
[[noreturn]] PLATFORM_API void raise_com_error(HRESULT code, IUnknown* object, REFIID iid);

}  // namespace innkeep
