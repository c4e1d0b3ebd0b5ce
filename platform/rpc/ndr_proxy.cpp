// Interpreted proxies. A library's proxy table is filled once per load: each slot marked -1
// gets a libffi closure that runs the interpreter for its method, shared by every proxy of the
// interface, which learns its proxy from the interface pointer it is called on. When the last
// proxy of a table goes, the marks are put back and the closures freed, so a library loaded
// again (at the same address or not) is filled afresh.
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/proxy_buffer.h>

#include <map>
#include <mutex>

#include "ndr_call.h"
#include "ndr_objects.h"

namespace innkeep::rpc {
namespace {

void* const kFillMark = reinterpret_cast<void*>(~uintptr_t{0});

class ndr_proxy;

// What the caller holds: the library's vtable, and the proxy it belongs to.
struct proxy_face {
  void* const* vtable;
  ndr_proxy* owner;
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

class ndr_proxy final : public proxy_buffer {
 public:
  ndr_proxy(const proxy_file_entry& entry, std::shared_ptr<filled_table> table, IUnknown* outer,
            IPSFactoryBuffer* factory)
      : proxy_buffer(outer), table_(std::move(table)), iid_(entry.iid()), factory_(factory) {
    face_ = {vtable_of(entry.proxy_table()), this};
  }

  void* object() { return &face_; }

  HRESULT call(const ndr_interface& plan, const ndr_procedure& proc, void** arguments) {
    ComPtr<IRpcChannelBuffer> through = channel();
    if (!through) return RPC_E_DISCONNECTED;
    return ndr_client_call(plan, proc, through.Get(), arguments);
  }

 private:
  // The table goes first, while the factory still keeps its library loaded.
  ~ndr_proxy() override {
    table_.reset();
    factory_->Release();
  }
  bool serves(REFIID riid) const override { return riid == iid_; }
  void* interface_pointer() override { return &face_; }

  std::shared_ptr<filled_table> table_;
  const IID iid_;
  IPSFactoryBuffer* factory_;
  proxy_face face_{};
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

ndr_proxy& owner_of(IUnknown* self) { return *reinterpret_cast<proxy_face*>(self)->owner; }

}  // namespace

HRESULT make_ndr_proxy(const proxy_file_entry& entry, IUnknown* outer, IPSFactoryBuffer* factory,
                       IRpcProxyBuffer** proxy, void** object) {
  std::shared_ptr<filled_table> table = filled(entry);
  factory->AddRef();
  auto* made = new ndr_proxy(entry, std::move(table), outer, factory);
  *object = made->object();
  made->outer()->AddRef();
  *proxy = made;
  return S_OK;
}

}  // namespace innkeep::rpc

using namespace innkeep::rpc;

HRESULT IUnknown_QueryInterface_Proxy(IUnknown* self, REFIID riid, void** object) {
  return owner_of(self).outer()->QueryInterface(riid, object);
}
ULONG IUnknown_AddRef_Proxy(IUnknown* self) { return owner_of(self).outer()->AddRef(); }
ULONG IUnknown_Release_Proxy(IUnknown* self) { return owner_of(self).outer()->Release(); }
