#pragma once
// A configured object as its clients hold it: the component's object, the context it works in,
// and the interceptors handed out for its interfaces. Its last reference deactivates it: its
// IObjectControl is told, its vote settles its transaction, and the object goes back to its
// component's pool or is released.
#include <innkeep/com_ptr.h>
#include <innkeep/object_context.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "call_context.h"
#include "call_interception.h"

namespace innkeep::services {

struct Activated {
  CLSID clsid{};
  std::shared_ptr<Context> context;
  ComPtr<IUnknown> object;
  ComPtr<IObjectControl> control;  // null when the services do not call it
  bool poolable = false;           // may go back to the pool when it says it can
  uint32_t pool_maximum = 0;
};

class ConfiguredObject {
 public:
  // Wraps an activated object and answers `iid` on it; the object is deactivated at once when
  // that fails.
  static HRESULT wrap(Activated activated, REFIID iid, void** object);

  HRESULT query(REFIID iid, void** object);
  ULONG add_ref() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG release();
  const std::shared_ptr<Context>& context() const { return activated_.context; }

 private:
  explicit ConfiguredObject(Activated activated);
  ~ConfiguredObject();
  void deactivate() noexcept;

  std::atomic<ULONG> references_{1};
  Activated activated_;
  std::mutex lock_;
  struct Kept {
    IID iid;
    Interceptor interceptor;
  };
  std::vector<std::unique_ptr<Kept>> interceptors_;
};

}  // namespace innkeep::services
