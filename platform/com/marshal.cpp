// The marshaling calls: an interface pointer written into a stream as a standard object
// reference (through the object reference codec) and read back as the object itself in its own
// apartment or as a proxy in any other.
#include <innkeep/marshal.h>

#include <innkeep/codepage.h>
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/memory_stream.h>

#include <cstring>
#include <functional>

#include "exporter_service.h"
#include "object_exporter.h"
#include "object_reference.h"
#include "proxy_manager.h"
#include "proxy_stub_factory.h"

namespace innkeep::com {
namespace {

// The bytes of a standard reference before its string array, and the array's own count fields.
constexpr size_t kReferenceHeader = 24;
constexpr size_t kStandardFields = 40;
constexpr size_t kStringArrayCounts = 4;
// The longest exporter address: a Unix-domain socket path, without its NUL.
constexpr size_t kMaxAddress = 107;

HRESULT check_context(DWORD context) {
  return context == MSHCTX_INPROC || context == MSHCTX_LOCAL ? S_OK : E_INVALIDARG;
}

HRESULT kind_of(DWORD flags, MarshalKind& kind) {
  switch (flags & ~DWORD{MSHLFLAGS_NOPING}) {
    case MSHLFLAGS_NORMAL: kind = MarshalKind::normal; return S_OK;
    case MSHLFLAGS_TABLESTRONG: kind = MarshalKind::table_strong; return S_OK;
    case MSHLFLAGS_TABLEWEAK: kind = MarshalKind::table_weak; return S_OK;
    default: return E_INVALIDARG;
  }
}

// A reference names its exporter's socket when it may leave the process, or when the exporter
// is another process's.
object_reference reference_of(REFIID iid, const std_objref& standard, const std::string& address) {
  dual_string_array resolver;
  if (!address.empty()) resolver.strings.push_back(string_binding{tower_unix_socket, to_utf16(address)});
  return object_reference{iid, standard_reference{standard.flags, standard.public_refs, standard.exporter_id,
                                                  standard.object_id, standard.ipid, std::move(resolver)}};
}

// The socket a reference names; empty when it names none.
std::string address_of(const standard_reference& reference) {
  for (const auto& binding : reference.resolver.strings)
    if (binding.tower_id == tower_unix_socket) return to_utf8(binding.address);
  return {};
}

std_objref standard_of(const standard_reference& reference) {
  return std_objref{reference.flags, reference.public_refs, reference.exporter_id, reference.object_id, reference.ipid};
}

void read_exactly(IStream* stream, std::vector<uint8_t>& into, size_t size) {
  size_t at = into.size();
  into.resize(at + size);
  ULONG read = 0;
  HRESULT hr = stream->Read(into.data() + at, static_cast<ULONG>(size), &read);
  if (FAILED(hr)) throw Failure(hr, "reading an object reference from its stream");
  if (read != size) throw object_reference_error("the stream ends inside the reference");
}

// One standard reference, read from the stream's position on.
object_reference read_reference(IStream* stream) {
  std::vector<uint8_t> bytes;
  read_exactly(stream, bytes, kReferenceHeader);
  uint32_t form;
  std::memcpy(&form, bytes.data() + 4, sizeof form);
  if (form != objref_form::standard) {
    decode_object_reference(bytes);  // a bad signature says so first
    throw object_reference_error("a reference of a form the platform does not write");
  }
  read_exactly(stream, bytes, kStandardFields + kStringArrayCounts);
  uint16_t units;
  std::memcpy(&units, bytes.data() + kReferenceHeader + kStandardFields, sizeof units);
  read_exactly(stream, bytes, size_t{units} * 2);
  return decode_object_reference(bytes).reference;
}

// Runs `work` in the object's apartment: there at once when it is the caller's.
void in_apartment_of(uint64_t object_id, std::function<void()> work) {
  std::shared_ptr<Apartment> target = apartment_serving(object_id);
  if (!target) return;
  if (target == apartment_of_this_thread()) return work();
  // By value: a call that fails early (its apartment torn down) may still be served.
  target->call(CallRequest{}, [work](const CallRequest&) {
    work();
    return CallReply{};
  });
}

HRESULT release_reference(const std_objref& reference, const std::string& address) {
  if (reference.exporter_id != exporter_id()) return release_remote_reference(reference, address);
  in_apartment_of(reference.object_id, [reference] { give_back(reference); });
  return S_OK;
}

// The reference that carries `object`, and the address it names (empty for none).
HRESULT reference_for(IUnknown* object, REFIID iid, MarshalKind kind, DWORD context, std_objref& reference,
                      std::string& address) {
  ComPtr<IProxyManager> proxy;
  HRESULT hr;
  if (SUCCEEDED(object->QueryInterface(IID_IProxyManager, proxy.ReleaseAndGetVoidAddress()))) {
    // A table entry is kept by the object's own apartment, which a proxy is not.
    if (kind != MarshalKind::normal) return E_INVALIDARG;
    hr = proxy->MarshalOnward(iid, &reference, &address);
  } else {
    hr = export_interface(object, iid, kind, reference);
  }
  if (FAILED(hr) || !address.empty() || context != MSHCTX_LOCAL) return hr;
  try {
    address = exporter_address();
  } catch (...) {
    release_reference(reference, {});
    throw;
  }
  return S_OK;
}

}  // namespace
}  // namespace innkeep::com

using namespace innkeep;
using namespace innkeep::com;

HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* object, DWORD context, void*, DWORD flags) {
  return guarded([&]() -> HRESULT {
    if (stream == nullptr || object == nullptr) return E_INVALIDARG;
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    MarshalKind kind;
    if (HRESULT hr = check_context(context); FAILED(hr)) return hr;
    if (HRESULT hr = kind_of(flags, kind); FAILED(hr)) return hr;
    std_objref standard;
    std::string address;
    if (HRESULT hr = reference_for(object, riid, kind, context, standard, address); FAILED(hr)) return hr;
    std::vector<uint8_t> bytes = encode_object_reference(reference_of(riid, standard, address));
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr) || written != bytes.size()) {
      release_reference(standard, address);  // a reference nobody can read holds nothing
      return FAILED(hr) ? hr : STG_E_MEDIUMFULL;
    }
    return S_OK;
  });
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, void** object) {
  return guarded([&]() -> HRESULT {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (stream == nullptr) return E_INVALIDARG;
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    object_reference reference = read_reference(stream);
    const auto& standard = std::get<standard_reference>(reference.body);
    return import_reference(standard_of(standard), address_of(standard), reference.iid, riid, object);
  });
}

HRESULT CoReleaseMarshalData(IStream* stream) {
  return guarded([&]() -> HRESULT {
    if (stream == nullptr) return E_INVALIDARG;
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    object_reference reference = read_reference(stream);
    const auto& standard = std::get<standard_reference>(reference.body);
    return release_reference(standard_of(standard), address_of(standard));
  });
}

HRESULT CoGetMarshalSizeMax(ULONG* size, REFIID riid, IUnknown* object, DWORD context, void*, DWORD flags) {
  return guarded([&]() -> HRESULT {
    if (size == nullptr) return E_POINTER;
    *size = 0;
    if (object == nullptr) return E_INVALIDARG;
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    MarshalKind kind;
    if (HRESULT hr = check_context(context); FAILED(hr)) return hr;
    if (HRESULT hr = kind_of(flags, kind); FAILED(hr)) return hr;
    // The fields are fixed; the address is at most a socket path, and none for this process's
    // own objects in another apartment.
    ComPtr<IProxyManager> proxy;
    bool named = context == MSHCTX_LOCAL ||
                 SUCCEEDED(object->QueryInterface(IID_IProxyManager, proxy.ReleaseAndGetVoidAddress()));
    *size = static_cast<ULONG>(
        encode_object_reference(reference_of(riid, std_objref{}, named ? std::string(kMaxAddress, 'x') : "")).size());
    return S_OK;
  });
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, IStream** stream) {
  return guarded([&]() -> HRESULT {
    if (stream == nullptr) return E_POINTER;
    *stream = nullptr;
    ComPtr<IStream> made;
    made.Attach(create_memory_stream());
    if (HRESULT hr = CoMarshalInterface(made.Get(), riid, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL); FAILED(hr))
      return hr;
    LARGE_INTEGER start{};
    if (HRESULT hr = made->Seek(start, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
    *stream = made.Detach();
    return S_OK;
  });
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** object) {
  return guarded([&]() -> HRESULT {
    if (stream == nullptr) return E_INVALIDARG;
    ComPtr<IStream> owned;
    owned.Attach(stream);
    return CoUnmarshalInterface(stream, riid, object);
  });
}

HRESULT CoDisconnectObject(IUnknown* object, DWORD) {
  return guarded([&]() -> HRESULT {
    if (object == nullptr) return E_INVALIDARG;
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    disconnect_object(object);
    return S_OK;
  });
}

HRESULT CoGetPSClsid(REFIID riid, CLSID* clsid) {
  return guarded([&]() -> HRESULT {
    if (clsid == nullptr) return E_INVALIDARG;
    return proxy_stub_class(riid, *clsid);
  });
}
