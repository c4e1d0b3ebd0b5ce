// The platform's one error boundary: what each kind of exception thrown inside an entry becomes,
// for the entries that return an HRESULT, a Win32 code, a value and the last error, or nothing.
#include <gtest/gtest.h>
#include <innkeep/entry_guard.h>
#include <innkeep/failure.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// Differs from every result named outright in kCases, so a row that returns it shows that the
// guard fell back to the caller's default and did not translate the exception.
constexpr HRESULT kOtherwise = hresult(0x8004F00D);  // stands for a family's "failed inside" result
constexpr LONG kOtherwiseWin32 = ERROR_REGISTRY_IO_FAILED;

// One row drives all four guards. The two expected codes can differ: TYPE_E_IOERROR wraps no Win32
// code, so an HRESULT entry returns it unchanged while a Win32 entry falls back to
// kOtherwiseWin32.
struct Case {
  const char* what;
  std::function<void()> raise;
  HRESULT result;  // what an HRESULT entry returns
  LONG win32;      // what a Win32 entry returns, and the last error a value entry leaves
};

// An HRESULT built from a Win32 code must be unwrapped again for Win32 callers: ERROR_BADDB is
// 1009, or 0x3F1, so 0x800703F1 has to come back as 1009.
const Case kCases[] = {
    {"a failure gives its own result", [] { throw innkeep::Failure(TYPE_E_IOERROR, "read"); }, TYPE_E_IOERROR,
     kOtherwiseWin32},
    {"a failure of a Win32 code gives that code",
     [] { throw innkeep::DecodeError(HRESULT_FROM_WIN32(ERROR_BADDB), "x"); }, HRESULT_FROM_WIN32(ERROR_BADDB),
     ERROR_BADDB},
    {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, ERROR_OUTOFMEMORY},
    {"a missing file",
     [] {
       // filesystem_error derives from std::system_error, so its error code, here a generic errno
       // value, is what gets mapped to a Win32 code.
       throw std::filesystem::filesystem_error("stat", std::make_error_code(std::errc::no_such_file_or_directory));
     },
     HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND},
    {"a refused system call", [] { throw std::system_error(EACCES, std::generic_category(), "open"); },
     HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), ERROR_ACCESS_DENIED},
    {"a system error of no Win32 meaning", [] { throw std::system_error(EDOM, std::generic_category(), "math"); },
     kOtherwise, kOtherwiseWin32},
    {"any other exception", [] { throw std::logic_error("oops"); }, kOtherwise, kOtherwiseWin32},
    {"something that is no exception", [] { throw 42; }, kOtherwise, kOtherwiseWin32},
};

TEST(EntryGuard, EachKindOfExceptionBecomesItsResult) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(innkeep::guarded(
                  [&]() -> HRESULT {
                    c.raise();
                    return S_OK;
                  },
                  kOtherwise),
              c.result);
    // Only compared with null below, because the exception that owns the text may be gone once
    // guarded_win32 has returned.
    const char* seen_text = nullptr;
    EXPECT_EQ(innkeep::guarded_win32(
                  [&]() -> LONG {
                    c.raise();
                    return ERROR_SUCCESS;
                  },
                  kOtherwiseWin32, [&](const innkeep::EscapedFailure& failure) noexcept { seen_text = failure.what; }),
              c.win32);
    EXPECT_NE(seen_text, nullptr) << "the Win32 entry is told of the failure";
    // Cleared so that the code read afterwards can only come from guarded_value.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(innkeep::guarded_value<int>(-1, kOtherwiseWin32,
                                          [&] {
                                            c.raise();
                                            return 7;
                                          }),
              -1);
    EXPECT_EQ(static_cast<LONG>(GetLastError()), c.win32);
    // Cleared again, since guarded_value has just left the same code and would hide a guarded_void
    // that sets nothing.
    SetLastError(ERROR_SUCCESS);
    innkeep::guarded_void(kOtherwiseWin32, c.raise);
    EXPECT_EQ(static_cast<LONG>(GetLastError()), c.win32) << "an entry that returns nothing";
  }
}

TEST(EntryGuard, ABodyThatReturnsIsLeftAlone) {
  EXPECT_EQ(innkeep::guarded([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(innkeep::guarded_win32([] { return ERROR_MORE_DATA; }, kOtherwiseWin32), ERROR_MORE_DATA);
  // A marker that no guard here would set, so finding it afterwards proves that success does not
  // touch the last error.
  SetLastError(ERROR_BADKEY);
  EXPECT_EQ(innkeep::guarded_value<int>(-1, kOtherwiseWin32, [] { return 7; }), 7);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BADKEY)) << "a success leaves the last error as it was";
}

TEST(EntryGuard, TheFailuresTextIsKept) {
  std::string text;
  // The handler copies the text into a std::string while the exception is still alive.
  innkeep::guarded_win32([]() -> LONG { throw innkeep::Failure(E_FAIL, "the key is gone"); }, kOtherwiseWin32,
                         [&](const innkeep::EscapedFailure& failure) noexcept { text = failure.what; });
  EXPECT_EQ(text, "the key is gone");
}

}  // namespace
