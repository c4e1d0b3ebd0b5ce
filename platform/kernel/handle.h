#pragma once
// The process's table of kernel handles. A handle packs a slot index and the slot's generation,
// which changes when the slot is freed, so a closed handle never names the slot's next object.
#include <innkeep/sync.h>
#include <innkeep/win32_error.h>

#include <memory>

namespace innkeep::kernel {

class Event;

struct KernelObject {
  virtual ~KernelObject() = default;
  // The signal a wait on this object waits for.
  virtual Event& signal() = 0;
};

HANDLE add_handle(std::shared_ptr<KernelObject> object);
// The object behind an open handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> find_handle(HANDLE handle);
// False (last error ERROR_INVALID_HANDLE) when the handle is not open.
bool remove_handle(HANDLE handle);

// The object behind a handle when it is of kind T, else null (last error ERROR_INVALID_HANDLE).
template <class T>
std::shared_ptr<T> find_object(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(find_handle(handle));
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace innkeep::kernel
