// Interpreted proxies. A library's proxy table is filled once per load: each slot marked -1
// gets a libffi closure that runs the interpreter for its method, shared by every proxy of the
// interface, which learns its proxy from the interface pointer it is called on. When the last
// proxy of a table goes, the marks are put back and the closures freed, so a library loaded
// again (at the same address or not) is filled afresh.
//
// The proxy of an interface whose record names an asynchronous twin answers ICallFactory: its
// call objects implement the twin through the twin's own proxy table, filled the same way, each
// Begin_ sending the request of its synchronous method and each Finish_ taking the reply.
#include <innkeep/async_call.h>
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/proxy_buffer.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "ndr_call.h"
#include "ndr_objects.h"

namespace innkeep::rpc {
namespace {

void* const kFillMark = reinterpret_cast<void*>(~uintptr_t{0});

constexpr size_t kFirstMethod = 3;  // after IUnknown's

// What the routines of a filled table call: a proxy, or a call object of an asynchronous twin.
class ndr_caller {
 public:
  virtual HRESULT call(const ndr_interface& plan, const ndr_procedure& proc, void** arguments) = 0;
  // Where the table's IUnknown routines go.
  virtual IUnknown* controlling() = 0;

 protected:
  ~ndr_caller() = default;
};

// What the caller holds: the library's vtable, and what it belongs to.
struct proxy_face {
  void* const* vtable;
  ndr_caller* owner;
};

struct method_closure {
  const ndr_interface* plan;
  const ndr_procedure* proc;
  size_t slot;
  ffi_closure* closure;
  void* code;
};

std::mutex& tables_mutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: proxies may go at exit
  return *mutex;
}

void** vtable_of(CInterfaceProxyHeader* table) { return reinterpret_cast<void**>(table + 1); }

// One library table as filled: the plan its closures run and the closures themselves.
class filled_table {
 public:
  explicit filled_table(CInterfaceProxyHeader* table) : table_(table) {}
  filled_table(const filled_table&) = delete;
  ~filled_table() {
    if (written_) {
      std::lock_guard lock(tables_mutex());
      void** vtable = vtable_of(table_);
      for (const method_closure& m : methods_)
        if (vtable[m.slot] == m.code) vtable[m.slot] = kFillMark;  // unless a newer fill took it
    }
    for (const method_closure& m : methods_) ffi_closure_free(m.closure);
  }

  // Reads the interface and makes its closures; the table is written only once all are made.
  // `written` is what fills of this table wrote into each slot: a slot that still holds that is
  // the engine's to fill again, even while the fill that wrote it is still going.
  void fill(const proxy_file_entry& entry, std::vector<void*>& written);
  const ndr_interface& plan() const { return *plan_; }

 private:
  static void method_entry(ffi_cif*, void* result, void** arguments, void* data);

  CInterfaceProxyHeader* table_;
  std::unique_ptr<ndr_interface> plan_;
  std::vector<method_closure> methods_;
  bool written_ = false;  // into the library's table
};

struct table_record {
  std::weak_ptr<filled_table> live;
  std::vector<void*> written;  // by slot
};

std::map<CInterfaceProxyHeader*, table_record>& filled_tables() {
  static auto* tables = new std::map<CInterfaceProxyHeader*, table_record>;
  return *tables;
}

std::shared_ptr<filled_table> filled(const proxy_file_entry& entry) {
  std::lock_guard lock(tables_mutex());
  table_record& known = filled_tables()[entry.proxy_table()];
  if (auto live = known.live.lock()) return live;
  auto made = std::make_shared<filled_table>(entry.proxy_table());
  made->fill(entry, known.written);  // a fill that fails wrote nothing, and its end takes no lock
  known.live = made;
  return made;
}

// A call object of an asynchronous twin: one call at a time, whose end the platform's call
// completion (ISynchronize, ICancelMethodCalls, aggregated) tells. Released with a call still out,
// it drops the call.
class ndr_async_call final : public IUnknown, public ndr_caller {
 public:
  ndr_async_call(const proxy_file_entry& twin, std::shared_ptr<filled_table> table,
                 ComPtr<IAsyncRpcChannelBuffer> channel, IPSFactoryBuffer* factory)
      : table_(std::move(table)), iid_(twin.iid()), channel_(std::move(channel)), factory_(factory) {
    factory_->AddRef();
    face_ = {vtable_of(twin.proxy_table()), this};
  }
  ndr_async_call(const ndr_async_call&) = delete;
  HRESULT init() { return create_call_completion(this, &completion_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_ISynchronize || riid == IID_ICancelMethodCalls) return completion_->QueryInterface(riid, out);
    if (riid == IID_IUnknown)
      *out = static_cast<IUnknown*>(this);
    else if (riid == iid_)
      *out = &face_;
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  IUnknown* controlling() override { return this; }

  // The twin's methods come in pairs, Begin_ then Finish_, one pair per synchronous method.
  HRESULT call(const ndr_interface& plan, const ndr_procedure& proc, void** arguments) override {
    size_t half = proc.number - kFirstMethod;
    if (half % 2 == 1) {
      HRESULT hr = ndr_finish_call(plan, proc, channel_.Get(), message_, arguments);
      pending_ = false;
      return hr;
    }
    if (pending_.exchange(true)) return RPC_S_CALLPENDING;
    ComPtr<ISynchronize> sync;
    HRESULT hr = completion_->QueryInterface(IID_ISynchronize, sync.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr))
      hr = ndr_begin_call(plan, proc, static_cast<ULONG>(kFirstMethod + half / 2), channel_.Get(), sync.Get(), message_,
                          arguments);
    if (FAILED(hr)) pending_ = false;
    return hr;
  }

 private:
  ~ndr_async_call() {
    channel_->FreeBuffer(&message_);  // a call still out is dropped
    completion_.Reset();
    table_.reset();  // while the factory still keeps its library loaded
    factory_->Release();
  }

  std::shared_ptr<filled_table> table_;
  const IID iid_;
  const ComPtr<IAsyncRpcChannelBuffer> channel_;
  IPSFactoryBuffer* factory_;
  ComPtr<IUnknown> completion_;
  RPCOLEMESSAGE message_{};
  std::atomic<bool> pending_{false};
  std::atomic<ULONG> references_{1};
  proxy_face face_{};
};

class ndr_proxy final : public proxy_buffer, public ndr_caller {
 public:
  // `twin`: the interface's asynchronous twin, if it has one.
  ndr_proxy(const proxy_file_entry& entry, std::optional<proxy_file_entry> twin, std::shared_ptr<filled_table> table,
            IUnknown* outer, IPSFactoryBuffer* factory)
      : proxy_buffer(outer),
        table_(std::move(table)),
        iid_(entry.iid()),
        factory_(factory),
        twin_(std::move(twin)),
        calls_(*this) {
    face_ = {vtable_of(entry.proxy_table()), this};
  }

  void* object() { return &face_; }
  IUnknown* controlling() override { return outer(); }

  HRESULT call(const ndr_interface& plan, const ndr_procedure& proc, void** arguments) override {
    ComPtr<IRpcChannelBuffer> through = channel();
    if (!through) return RPC_E_DISCONNECTED;
    return ndr_client_call(plan, proc, through.Get(), arguments);
  }

 private:
  // Counted on the outer unknown, as the interface is.
  class call_factory final : public ICallFactory {
   public:
    explicit call_factory(ndr_proxy& proxy) : proxy_(proxy) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
      return proxy_.outer()->QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return proxy_.outer()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return proxy_.outer()->Release(); }
    HRESULT STDMETHODCALLTYPE CreateCall(REFIID riid, IUnknown* outer, REFIID riid2, IUnknown** object) override {
      return guarded([&] { return proxy_.create_call(riid, outer, riid2, object); });
    }

   private:
    ndr_proxy& proxy_;
  };

  HRESULT create_call(REFIID riid, IUnknown* outer, REFIID riid2, IUnknown** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!twin_ || riid != twin_->iid()) return E_NOINTERFACE;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<IRpcChannelBuffer> through = channel();
    if (!through) return RPC_E_DISCONNECTED;
    ComPtr<IAsyncRpcChannelBuffer> async;
    if (HRESULT hr = through->QueryInterface(IID_IAsyncRpcChannelBuffer, async.ReleaseAndGetVoidAddress()); FAILED(hr))
      return hr;
    ComPtr<ndr_async_call> made;
    made.Attach(new ndr_async_call(*twin_, filled(*twin_), std::move(async), factory_));
    if (HRESULT hr = made->init(); FAILED(hr)) return hr;
    return made->QueryInterface(riid2, reinterpret_cast<void**>(object));
  }

  // The table goes first, while the factory still keeps its library loaded.
  ~ndr_proxy() override {
    table_.reset();
    factory_->Release();
  }
  void* served(REFIID riid) override {
    if (riid == iid_) return &face_;
    if (riid == IID_ICallFactory && twin_) return &calls_;
    return nullptr;
  }

  std::shared_ptr<filled_table> table_;
  const IID iid_;
  IPSFactoryBuffer* factory_;
  const std::optional<proxy_file_entry> twin_;
  proxy_face face_{};
  call_factory calls_;
};

void filled_table::method_entry(ffi_cif*, void* result, void** arguments, void* data) {
  auto& method = *static_cast<const method_closure*>(data);
  auto* self = *static_cast<proxy_face**>(arguments[0]);
  *static_cast<ffi_sarg*>(result) = self->owner->call(*method.plan, *method.proc, arguments);
}

void filled_table::fill(const proxy_file_entry& entry, std::vector<void*>& written) {
  const MIDL_STUBLESS_PROXY_INFO* info = table_->pStublessProxyInfo;
  if (!info) throw ndr_format_error("a proxy table without its proxy record");
  plan_ = read_interface(entry.iid(), entry.slots(), info->pStubDesc, info->ProcFormatString, info->FormatStringOffset);
  void** vtable = vtable_of(table_);
  for (size_t slot = 0; slot < 3; ++slot)
    if (!vtable[slot]) throw ndr_format_error("a proxy table without IUnknown's routines");
  methods_.reserve(plan_->slots);
  written.resize(plan_->slots, nullptr);
  for (size_t slot = 3; slot < plan_->slots; ++slot) {
    if (vtable[slot] != kFillMark && (!written[slot] || vtable[slot] != written[slot])) {
      if (!vtable[slot]) throw ndr_format_error("a proxy table with an empty slot " + std::to_string(slot));
      continue;  // the library's own routine
    }
    void* code = nullptr;
    auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    if (!closure) throw Failure(E_OUTOFMEMORY, "NDR: no memory for a proxy routine");
    methods_.push_back({plan_.get(), &plan_->method(slot), slot, closure, code});
    method_closure& m = methods_.back();
    if (ffi_prep_closure_loc(closure, const_cast<ffi_cif*>(&m.proc->cif), &method_entry, &m, code) != FFI_OK)
      throw ndr_format_error("a proxy routine libffi cannot make");
  }
  for (const method_closure& m : methods_) vtable[m.slot] = written[m.slot] = m.code;
  written_ = true;
}

ndr_caller& owner_of(IUnknown* self) { return *reinterpret_cast<proxy_face*>(self)->owner; }

std::optional<proxy_file_entry> twin_of(const proxy_file_entry& entry) {
  const IID* twin = entry.asynchronous_twin();
  if (!twin) return std::nullopt;
  const ProxyFileInfo* const files[] = {entry.file, nullptr};
  std::optional<proxy_file_entry> found = find_interface(files, *twin);
  if (!found || !found->asynchronous())
    throw ndr_format_error("an asynchronous twin that is no asynchronous interface of its record");
  return found;
}

}  // namespace

HRESULT make_ndr_proxy(const proxy_file_entry& entry, IUnknown* outer, IPSFactoryBuffer* factory,
                       IRpcProxyBuffer** proxy, void** object) {
  std::optional<proxy_file_entry> twin = twin_of(entry);
  std::shared_ptr<filled_table> table = filled(entry);
  factory->AddRef();
  auto* made = new ndr_proxy(entry, std::move(twin), std::move(table), outer, factory);
  *object = made->object();
  made->outer()->AddRef();
  *proxy = made;
  return S_OK;
}

}  // namespace innkeep::rpc

using namespace innkeep::rpc;

HRESULT IUnknown_QueryInterface_Proxy(IUnknown* self, REFIID riid, void** object) {
  return owner_of(self).controlling()->QueryInterface(riid, object);
}
ULONG IUnknown_AddRef_Proxy(IUnknown* self) { return owner_of(self).controlling()->AddRef(); }
ULONG IUnknown_Release_Proxy(IUnknown* self) { return owner_of(self).controlling()->Release(); }
