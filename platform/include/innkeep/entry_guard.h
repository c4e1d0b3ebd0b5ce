#pragma once
// The platform's one error boundary. Every entry that outside code calls (an extern "C" function,
// a method of an interface the platform implements) runs its body through a guard, so that an
// exception thrown inside becomes the entry's result and never crosses the interface. Only an
// entry that cannot throw goes without: it allocates nothing and calls nothing that throws.
#include "hresult.h"
#include "win32_error.h"

namespace innkeep {

// What the exception being handled stands for; call only inside a catch block. A Failure gives
// its code, std::bad_alloc E_OUTOFMEMORY, a system or file-system error the Win32 code of its
// errno (as an HRESULT), and anything else `otherwise`, the entry's "it failed inside" result.
struct EscapedFailure {
  HRESULT result;
  const char* what;
};
PLATFORM_API EscapedFailure escaped_failure(HRESULT otherwise) noexcept;

// The Win32 code a FACILITY_WIN32 result carries; `otherwise` for any other failure.
PLATFORM_API LONG win32_code_of(HRESULT result, LONG otherwise) noexcept;

// An entry that returns an HRESULT.
template <class Body>
HRESULT guarded(Body&& body, HRESULT otherwise = E_UNEXPECTED) noexcept {
  try {
    return body();
  } catch (...) {
    return escaped_failure(otherwise).result;
  }
}

// An entry that returns a Win32 code. `seen` learns of each failure (the registry keeps its text
// for the caller to ask); it must not throw.
template <class Body, class Seen>
LONG guarded_win32(Body&& body, LONG otherwise, Seen&& seen) noexcept {
  try {
    return body();
  } catch (...) {
    EscapedFailure failure = escaped_failure(HRESULT_FROM_WIN32(static_cast<DWORD>(otherwise)));
    seen(failure);
    return win32_code_of(failure.result, otherwise);
  }
}
template <class Body>
LONG guarded_win32(Body&& body, LONG otherwise) noexcept {
  return guarded_win32(body, otherwise, [](const EscapedFailure&) noexcept {});
}

// An entry that tells of a failure by its value (a null handle, FALSE, 0) and the thread's last
// error, which becomes the failure's Win32 code.
template <class Result, class Body>
Result guarded_value(Result failed, LONG otherwise, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    SetLastError(static_cast<DWORD>(
        win32_code_of(escaped_failure(HRESULT_FROM_WIN32(static_cast<DWORD>(otherwise))).result, otherwise)));
    return failed;
  }
}

// An entry that returns nothing: a failure leaves only the thread's last error, as above.
template <class Body>
void guarded_void(LONG otherwise, Body&& body) noexcept {
  guarded_value(false, otherwise, [&] {
    body();
    return true;
  });
}

}  // namespace innkeep
