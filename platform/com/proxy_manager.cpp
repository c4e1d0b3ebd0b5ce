#include "proxy_manager.h"

#include <innkeep/async_call.h>
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/marshal.h>
#include <innkeep/proxy_stub.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "call_target.h"
#include "object_exporter.h"
#include "proxy_stub_factory.h"
#include "remote_exporter.h"
#include "rpc_channel.h"

namespace innkeep::com {
namespace {

class ProxyManager;

// The proxy managers of the process by importing apartment and object; a manager leaves when its
// last reference goes.
struct ImportKey {
  uint64_t apartment = 0;
  uint64_t exporter = 0;
  uint64_t object = 0;
  auto operator<=>(const ImportKey&) const = default;
};

class Imports {
 public:
  // The manager of `key` with a new reference, made when there is none (or the one there is
  // going).
  ProxyManager* find_or_make(const ImportKey& key, const std::shared_ptr<CallTarget>& target);
  // A manager whose last reference went leaves, unless another took its place meanwhile.
  void remove(const ImportKey& key, ProxyManager* manager) {
    std::lock_guard lock(mutex_);
    auto found = managers_.find(key);
    if (found != managers_.end() && found->second == manager) managers_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<ImportKey, ProxyManager*> managers_;
};

Imports& imports() {
  static Imports* instance = new Imports;  // never destroyed: proxies may go at exit
  return *instance;
}

// A call on the remote unknown of the apartment that exports `ipid`.
HRESULT call_remote_unknown(CallTarget& target, const GUID& ipid, uint16_t method, const byte_writer& arguments,
                            OrpcReply& reply) {
  return target.call(remote_unknown_ipid(ipid), method, arguments.bytes(), reply);
}

// RemAddRef of one interface: `added` new references and `moved` ones that a reference carried.
HRESULT remote_add_ref(CallTarget& target, const GUID& ipid, uint32_t added, uint32_t moved) {
  byte_writer arguments;
  encode_rem_refs(arguments, {rem_interface_ref{ipid, added, moved}});
  OrpcReply reply;
  if (HRESULT hr = call_remote_unknown(target, ipid, remote_unknown_method::add_ref, arguments, reply); FAILED(hr))
    return hr;
  auto answer = decode_rem_results_reply(reply.body, reply.results, true);
  if (FAILED(answer.result)) return answer.result;
  if (answer.results.size() != 1) throw remote_unknown_error("RemAddRef answered another number of results");
  return answer.results[0];
}

HRESULT remote_release(CallTarget& target, const GUID& ipid, uint32_t held, uint32_t carried) {
  byte_writer arguments;
  encode_rem_refs(arguments, {rem_interface_ref{ipid, held, carried}});
  // A thread in no apartment cannot wait for the answer; the release still has to arrive.
  if (!apartment_of_this_thread()) {
    target.post(remote_unknown_ipid(ipid), remote_unknown_method::release, arguments.bytes());
    return S_OK;
  }
  OrpcReply reply;
  return call_remote_unknown(target, ipid, remote_unknown_method::release, arguments, reply);
}

class ProxyManager final : public IProxyManager, public ICallFactory {
 public:
  ProxyManager(const ImportKey& key, std::shared_ptr<CallTarget> target) : key_(key), target_(std::move(target)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return guarded([&]() -> HRESULT {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      if (riid == IID_IUnknown || riid == IID_IProxyManager) {
        *object = static_cast<IProxyManager*>(this);
        AddRef();
        return S_OK;
      }
      if (riid == IID_ICallFactory) {
        if (!has_asynchronous_twin()) return E_NOINTERFACE;
        *object = static_cast<ICallFactory*>(this);
        AddRef();
        return S_OK;
      }
      void* pointer = nullptr;
      if (HRESULT hr = interface_for(riid, pointer); FAILED(hr)) return hr;
      static_cast<IUnknown*>(pointer)->AddRef();
      *object = pointer;
      return S_OK;
    });
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      imports().remove(key_, this);
      delete this;
    }
    return left;
  }

  // The interface proxy of the interface whose twin `riid` is makes the call object.
  HRESULT STDMETHODCALLTYPE CreateCall(REFIID riid, IUnknown* outer, REFIID riid2, IUnknown** object) override {
    return guarded([&]() -> HRESULT {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      ComPtr<IRpcProxyBuffer> buffer;
      {
        std::lock_guard lock(mutex_);
        for (const auto& proxy : proxies_)
          if (proxy.buffer && proxy.twin == riid) buffer = proxy.buffer;
      }
      if (!buffer) return E_NOINTERFACE;
      ComPtr<ICallFactory> factory;
      if (FAILED(buffer->QueryInterface(IID_ICallFactory, factory.ReleaseAndGetVoidAddress()))) return E_NOINTERFACE;
      return factory->CreateCall(riid, outer, riid2, object);
    });
  }

  HRESULT STDMETHODCALLTYPE MarshalOnward(REFIID iid, std_objref* reference, std::string* address) override {
    return guarded([&]() -> HRESULT {
      void* pointer = nullptr;
      if (HRESULT hr = interface_for(iid, pointer); FAILED(hr)) return hr;
      GUID ipid = ipid_of(iid);
      // The reference's own, which its importer moves; until then this process's session holds it.
      if (HRESULT hr = remote_add_ref(*target_, ipid, 1, 0); FAILED(hr)) return hr;
      *reference = std_objref{0, 1, key_.exporter, key_.object, ipid};
      *address = target_->address();
      return S_OK;
    });
  }

  // Called with a new reference: counts what the reference brings (moved into this process's
  // session when it comes from another process), and makes its interface's proxy when there is
  // none.
  HRESULT adopt(const std_objref& reference, REFIID iid) {
    if (reference.public_refs == 0) {
      if (HRESULT hr = remote_add_ref(*target_, reference.ipid, 1, 0); FAILED(hr)) return hr;
      count(1);
    } else if (target_->context() == MSHCTX_LOCAL) {
      HRESULT hr = remote_add_ref(*target_, reference.ipid, 0, reference.public_refs);
      if (FAILED(hr)) return hr;
      count(reference.public_refs);
    } else {
      count(reference.public_refs);
    }
    return proxy_for(iid, reference.ipid);
  }

  // Only the import table may take a reference to a manager it holds, and only while one lasts.
  bool revive() {
    ULONG held = count_.load(std::memory_order_relaxed);
    while (held != 0)
      if (count_.compare_exchange_weak(held, held + 1, std::memory_order_relaxed)) return true;
    return false;
  }

 private:
  struct InterfaceProxy {
    IID iid{};
    GUID ipid{};
    ComPtr<IRpcProxyBuffer> buffer;
    void* pointer = nullptr;  // holds no reference: it counts on this manager
    std::optional<IID> twin;  // its registered asynchronous interface
  };

  bool has_asynchronous_twin() {
    std::lock_guard lock(mutex_);
    return std::any_of(proxies_.begin(), proxies_.end(), [](const auto& proxy) { return proxy.twin.has_value(); });
  }

  ~ProxyManager() {
    std::vector<InterfaceProxy> proxies;
    uint32_t strong;
    {
      std::lock_guard lock(mutex_);
      proxies.swap(proxies_);
      strong = strong_;
    }
    for (auto& proxy : proxies)
      if (proxy.buffer) proxy.buffer->Disconnect();
    proxies.clear();
    if (strong == 0 || !any_ipid_) return;
    // Nothing to do when it fails: the object's apartment or process is gone, and the object with it.
    try {
      remote_release(*target_, *any_ipid_, strong, 0);
    } catch (...) {
    }
  }

  void count(uint32_t added) {
    std::lock_guard lock(mutex_);
    strong_ += added;
  }

  const InterfaceProxy* find(REFIID iid) const {
    auto found = std::find_if(proxies_.begin(), proxies_.end(), [&](const auto& p) { return p.iid == iid; });
    return found == proxies_.end() ? nullptr : &*found;
  }
  GUID ipid_of(REFIID iid) {
    std::lock_guard lock(mutex_);
    return find(iid)->ipid;
  }

  // The interface's proxy, asked for remotely when there is none yet.
  HRESULT interface_for(REFIID iid, void*& pointer) {
    GUID known;
    {
      std::lock_guard lock(mutex_);
      if (auto* proxy = find(iid)) {
        pointer = proxy->pointer;
        return S_OK;
      }
      if (!any_ipid_) return E_UNEXPECTED;
      known = *any_ipid_;
    }
    byte_writer arguments;
    encode_rem_query_interface(arguments, rem_query_interface_args{known, 1, {iid}});
    OrpcReply reply;
    if (HRESULT hr = call_remote_unknown(*target_, known, remote_unknown_method::query_interface, arguments, reply);
        FAILED(hr))
      return hr;
    auto answer = decode_rem_query_interface_reply(reply.body, reply.results);
    if (FAILED(answer.result)) return answer.result;
    if (answer.results.size() != 1) throw remote_unknown_error("RemQueryInterface answered another number of results");
    const auto& result = answer.results[0];
    if (FAILED(result.result)) return result.result;
    {
      std::lock_guard lock(mutex_);
      strong_ += result.reference.public_refs;
    }
    if (HRESULT hr = proxy_for(iid, result.reference.ipid); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    pointer = find(iid)->pointer;
    return S_OK;
  }

  // Makes the proxy of `iid` at `ipid` unless there is one.
  HRESULT proxy_for(REFIID iid, const GUID& ipid) {
    {
      std::lock_guard lock(mutex_);
      if (!any_ipid_) any_ipid_ = ipid;
      if (find(iid)) return S_OK;
    }
    InterfaceProxy made{iid, ipid, {}, static_cast<IProxyManager*>(this)};
    if (iid != IID_IUnknown) {
      ComPtr<IPSFactoryBuffer> factory;
      if (HRESULT hr = proxy_stub_factory(iid, factory); FAILED(hr)) return hr;
      if (HRESULT hr = factory->CreateProxy(static_cast<IProxyManager*>(this), iid, &made.buffer, &made.pointer);
          FAILED(hr))
        return hr;
      if (!made.buffer || !made.pointer) return E_UNEXPECTED;
      Release();  // the interface counts on this manager, which does not count itself
      ComPtr<RpcChannel> channel;
      channel.Attach(new RpcChannel(target_, ipid));
      if (HRESULT hr = made.buffer->Connect(channel.Get()); FAILED(hr)) return hr;
      made.twin = asynchronous_interface(iid);
    }
    std::lock_guard lock(mutex_);
    if (find(iid)) {  // made meanwhile by another call: this one goes
      if (made.buffer) made.buffer->Disconnect();
      return S_OK;
    }
    proxies_.push_back(std::move(made));
    return S_OK;
  }

  const ImportKey key_;
  const std::shared_ptr<CallTarget> target_;
  std::atomic<ULONG> count_{1};
  std::mutex mutex_;
  std::vector<InterfaceProxy> proxies_;
  std::optional<GUID> any_ipid_;  // the interface remote queries go through
  uint32_t strong_ = 0;           // strong references held on the object
};

ProxyManager* Imports::find_or_make(const ImportKey& key, const std::shared_ptr<CallTarget>& target) {
  std::lock_guard lock(mutex_);
  ProxyManager*& held = managers_[key];
  if (held == nullptr || !held->revive()) held = new ProxyManager(key, target);
  return held;
}

}  // namespace

HRESULT import_reference(const std_objref& reference, const std::string& address, REFIID reference_iid, REFIID iid,
                         void** object) {
  std::shared_ptr<Apartment> here = apartment_of_this_thread();
  if (!here) return CO_E_NOTINITIALIZED;
  std::shared_ptr<CallTarget> target;
  if (reference.exporter_id == exporter_id()) {
    std::shared_ptr<Apartment> apartment = apartment_serving(reference.object_id);
    if (!apartment) return CO_E_OBJNOTCONNECTED;
    if (apartment == here) {
      HRESULT hr = exported_object(reference.object_id, iid, object);
      if (reference.public_refs > 0) give_back(reference);
      return hr;
    }
    target = apartment_target(apartment);
  } else {
    if (address.empty()) return RPC_E_INVALID_OBJREF;  // another process's object, and no way to it
    target = remote_exporter(address);
  }
  ImportKey key{here->id(), reference.exporter_id, reference.object_id};
  ComPtr<ProxyManager> manager;
  manager.Attach(imports().find_or_make(key, target));
  if (HRESULT hr = manager->adopt(reference, reference_iid); FAILED(hr)) return hr;
  return manager->QueryInterface(iid, object);
}

HRESULT release_remote_reference(const std_objref& reference, const std::string& address) {
  if (reference.public_refs == 0) return S_OK;  // a table entry, which only its own process holds
  if (address.empty()) return RPC_E_INVALID_OBJREF;
  return remote_release(*remote_exporter(address), reference.ipid, 0, reference.public_refs);
}

}  // namespace innkeep::com
