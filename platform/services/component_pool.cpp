#include "component_pool.h"

#include <innkeep/root.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace innkeep::services {
namespace {

struct Pool {
  bool filled = false;
  std::vector<ComPtr<IUnknown>> idle;
};

// A component of one root: another root's catalog may configure the same class otherwise.
struct Key {
  std::string root;
  CLSID clsid;
  bool operator<(const Key& other) const {
    if (root != other.root) return root < other.root;
    return std::memcmp(&clsid, &other.clsid, sizeof clsid) < 0;
  }
};

struct Pools {
  std::mutex lock;
  std::map<Key, Pool> by_class;
};

Pools& pools() {
  static auto* kept = new Pools;  // idle objects are never released during static destruction
  return *kept;
}

}  // namespace

ComPtr<IUnknown> take_pooled(const CLSID& clsid, uint32_t minimum, const std::function<ComPtr<IUnknown>()>& make) {
  Pools& all = pools();
  const Key key{root_path(), clsid};
  std::unique_lock guard(all.lock);
  Pool& pool = all.by_class[key];
  if (!pool.filled) {
    pool.filled = true;
    // Made outside the lock: a component's constructor may activate others.
    guard.unlock();
    std::vector<ComPtr<IUnknown>> made;
    for (uint32_t i = 0; i < minimum; ++i)
      if (ComPtr<IUnknown> object = make()) made.push_back(std::move(object));
    guard.lock();
    for (ComPtr<IUnknown>& object : made) pool.idle.push_back(std::move(object));
  }
  std::vector<ComPtr<IUnknown>>& idle = pool.idle;
  if (idle.empty()) return nullptr;
  ComPtr<IUnknown> taken = std::move(idle.back());
  idle.pop_back();
  return taken;
}

void give_pooled(const CLSID& clsid, ComPtr<IUnknown> object, uint32_t maximum) {
  Pools& all = pools();
  const Key key{root_path(), clsid};
  {
    std::lock_guard guard(all.lock);
    std::vector<ComPtr<IUnknown>>& idle = all.by_class[key].idle;
    if (idle.size() < maximum) {
      idle.push_back(std::move(object));
      return;
    }
  }
  object.Reset();  // outside the lock: its destructor may release others
}

}  // namespace innkeep::services
