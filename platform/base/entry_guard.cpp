/*
 * Turns the exception now being handled into an HRESULT with a text, and an HRESULT back into a
 * Win32 code. A rethrow sorts the exception by type; system errors holding errno values also pass
 * through a table to a Win32 code. Both directions take a fallback from the caller for whatever
 * has no mapping.
 */
#include <innkeep/entry_guard.h>
#include <innkeep/failure.h>
#include <innkeep/win32_error.h>

#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

namespace innkeep {
namespace {

LONG win32_of_errno(int error, LONG otherwise) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return otherwise;
  }
}

}  // namespace

EscapedFailure escaped_failure(HRESULT otherwise) noexcept {
  try {
    // Rethrows the exception in flight, so this must be called from within a catch handler; with
    // none in flight, std::terminate runs.
    throw;
  } catch (const Failure& failure) {
    return {failure.code(), failure.what()};
  } catch (const std::bad_alloc&) {
    return {E_OUTOFMEMORY, "out of memory"};
  } catch (const std::system_error& error) {
    const std::error_category& category = error.code().category();
    bool is_errno = category == std::generic_category() || category == std::system_category();
    // Zero marks an errno without a mapping and selects the fallback below. ENOENT gives 2, which
    // becomes 0x80070002.
    LONG code = is_errno ? win32_of_errno(error.code().value(), 0) : 0;
    return {code != 0 ? HRESULT_FROM_WIN32(static_cast<DWORD>(code)) : otherwise, error.what()};
  } catch (const std::exception& error) {
    return {otherwise, error.what()};
  } catch (...) {
    return {otherwise, "an exception that is no std::exception"};
  }
}

LONG win32_code_of(HRESULT result, LONG otherwise) noexcept {
  if (result == E_OUTOFMEMORY) return ERROR_OUTOFMEMORY;
  // The low 16 bits carry the Win32 code: 0x80070005 gives 5.
  if (FAILED(result) && HRESULT_FACILITY(result) == FACILITY_WIN32) return HRESULT_CODE(result);
  return otherwise;
}

}  // namespace innkeep
