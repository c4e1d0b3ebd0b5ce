// Interpreted stubs: the library's stub table gives the stub-buffer methods (the platform's
// CStdStubBuffer_* routines and the library's Release), the platform's object behind them holds
// the server and the interface's plan, read once and shared while any stub of the table lives.
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/marshal.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "ndr_call.h"
#include "ndr_objects.h"

namespace innkeep::rpc {
namespace {

constexpr size_t kFirstMethod = 3;

class ndr_stub;

// What the channel's caller holds: the library's stub-buffer methods, and the stub.
struct stub_face {
  const IRpcStubBufferVtbl* vtable;
  ndr_stub* owner;
};

// The plans of the stub tables that have live stubs. A stub keeps its library loaded, so a plan
// found here is of the table as loaded now.
struct stub_plans {
  std::mutex mutex;
  std::map<const CInterfaceStubVtbl*, std::weak_ptr<const ndr_interface>> by_table;
};
stub_plans& plans() {
  static auto* instance = new stub_plans;  // never destroyed: stubs may go at exit
  return *instance;
}

std::shared_ptr<const ndr_interface> plan_of(const proxy_file_entry& entry) {
  const CInterfaceStubVtbl* table = entry.stub_table();
  std::lock_guard lock(plans().mutex);
  std::weak_ptr<const ndr_interface>& known = plans().by_table[table];
  if (auto live = known.lock()) return live;
  const MIDL_SERVER_INFO* info = table->header.pServerInfo;
  if (!info) throw ndr_format_error("a stub table without its server record");
  if (info->DispatchTable) throw ndr_format_error("a server record with a dispatch table of its own");
  std::shared_ptr<const ndr_interface> made =
      read_interface(entry.iid(), entry.slots(), info->pStubDesc, info->ProcString, info->FmtStringOffset);
  known = made;
  return made;
}

class ndr_stub {
 public:
  ndr_stub(const proxy_file_entry& entry, std::shared_ptr<const ndr_interface> plan, IPSFactoryBuffer* factory)
      : plan_(std::move(plan)), factory_(factory) {
    face_ = {&entry.stub_table()->Vtbl, this};
  }
  ndr_stub(const ndr_stub&) = delete;

  static ndr_stub& of(IRpcStubBuffer* self) { return *reinterpret_cast<stub_face*>(self)->owner; }
  IRpcStubBuffer* buffer() { return reinterpret_cast<IRpcStubBuffer*>(&face_); }

  ULONG add_ref() { return ++references_; }
  // The last reference lets go of the factory too, after the stub, which the library's code
  // keeps loaded.
  ULONG release() {
    ULONG left = --references_;
    if (left == 0) {
      IPSFactoryBuffer* factory = factory_;
      delete this;
      factory->Release();
    }
    return left;
  }

  HRESULT connect(IUnknown* server) {
    if (!server) return E_POINTER;
    ComPtr<IUnknown> object;
    if (HRESULT hr = server->QueryInterface(plan_->iid, object.ReleaseAndGetVoidAddress()); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    server_ = std::move(object);
    return S_OK;
  }
  void disconnect() {
    ComPtr<IUnknown> gone;
    std::lock_guard lock(mutex_);
    gone = std::move(server_);
  }
  ComPtr<IUnknown> server() {
    std::lock_guard lock(mutex_);
    return ComPtr<IUnknown>(server_.Get());
  }

  HRESULT invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) {
    if (!message || !channel || (message->cbBuffer && !message->Buffer)) return E_POINTER;
    ComPtr<IUnknown> object = server();
    if (!object) return CO_E_OBJNOTCONNECTED;
    if (message->iMethod < kFirstMethod || message->iMethod >= plan_->slots) return RPC_S_PROCNUM_OUT_OF_RANGE;
    DWORD context = MSHCTX_INPROC;
    channel->GetDestCtx(&context, nullptr);
    std::span<const uint8_t> request(static_cast<const uint8_t*>(message->Buffer), message->cbBuffer);
    std::vector<uint8_t> reply = ndr_serve(*plan_, plan_->method(message->iMethod), object.Get(), request, context);
    message->cbBuffer = static_cast<ULONG>(reply.size());
    if (HRESULT hr = channel->GetBuffer(message, plan_->iid); FAILED(hr)) return hr;
    if (!reply.empty()) std::memcpy(message->Buffer, reply.data(), reply.size());
    return S_OK;
  }

  const IID& iid() const { return plan_->iid; }

 private:
  ~ndr_stub() = default;

  std::shared_ptr<const ndr_interface> plan_;
  IPSFactoryBuffer* factory_;
  std::atomic<ULONG> references_{1};
  stub_face face_{};
  std::mutex mutex_;
  ComPtr<IUnknown> server_;
};

}  // namespace

HRESULT make_ndr_stub(const proxy_file_entry& entry, IUnknown* server, IPSFactoryBuffer* factory,
                      IRpcStubBuffer** stub) {
  const IRpcStubBufferVtbl& methods = entry.stub_table()->Vtbl;
  if (!methods.QueryInterface || !methods.AddRef || !methods.Release || !methods.Invoke)
    throw ndr_format_error("a stub table without its stub-buffer methods");
  std::shared_ptr<const ndr_interface> plan = plan_of(entry);
  factory->AddRef();
  auto* made = new ndr_stub(entry, std::move(plan), factory);
  if (server) {
    if (HRESULT hr = made->connect(server); FAILED(hr)) {
      made->release();
      return hr;
    }
  }
  *stub = made->buffer();
  return S_OK;
}

}  // namespace innkeep::rpc

using namespace innkeep;
using namespace innkeep::rpc;

// The factory a library names is the one its stubs were made by, which each stub holds itself.
ULONG NdrCStdStubBuffer_Release(IRpcStubBuffer* self, IPSFactoryBuffer*) { return ndr_stub::of(self).release(); }

HRESULT CStdStubBuffer_QueryInterface(IRpcStubBuffer* self, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IRpcStubBuffer) return E_NOINTERFACE;
  *object = self;
  ndr_stub::of(self).add_ref();
  return S_OK;
}

ULONG CStdStubBuffer_AddRef(IRpcStubBuffer* self) { return ndr_stub::of(self).add_ref(); }

ULONG CStdStubBuffer_Release(IRpcStubBuffer* self) { return ndr_stub::of(self).release(); }

HRESULT CStdStubBuffer_Connect(IRpcStubBuffer* self, IUnknown* server) {
  return guarded([&] { return ndr_stub::of(self).connect(server); });
}

void CStdStubBuffer_Disconnect(IRpcStubBuffer* self) { ndr_stub::of(self).disconnect(); }

HRESULT CStdStubBuffer_Invoke(IRpcStubBuffer* self, RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) {
  return guarded([&] { return ndr_stub::of(self).invoke(message, channel); });
}

IRpcStubBuffer* CStdStubBuffer_IsIIDSupported(IRpcStubBuffer* self, REFIID riid) {
  ndr_stub& stub = ndr_stub::of(self);
  if (riid != stub.iid()) return nullptr;
  stub.add_ref();
  return self;
}

ULONG CStdStubBuffer_CountRefs(IRpcStubBuffer* self) { return ndr_stub::of(self).server() ? 1 : 0; }

HRESULT CStdStubBuffer_DebugServerQueryInterface(IRpcStubBuffer* self, void** object) {
  if (!object) return E_POINTER;
  ComPtr<IUnknown> server = ndr_stub::of(self).server();
  *object = server.Get();  // borrowed, as the caller expects: the stub keeps its own reference
  return server ? S_OK : CO_E_OBJNOTCONNECTED;
}

void CStdStubBuffer_DebugServerRelease(IRpcStubBuffer*, void*) {}
