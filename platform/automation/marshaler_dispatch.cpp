/*
 * Turns calls of GetTypeInfoCount, GetIDsOfNames and Invoke into request bodies, serves such
 * bodies on an object, and turns the replies back into results. The calling side writes a request
 * and later reads the reply with the matching function, while serve_dispatch picks the serving
 * function by vtable slot. A writer and its reader must keep the same order of fields. Bodies are
 * decoded to their end before the object is called or the caller's variables change, and guards
 * free what was decoded if something throws.
 */
#include "marshaler_dispatch.h"

#include <innkeep/internal/bstr_wire.h>
#include <innkeep/internal/variant_wire.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace innkeep::marshaler {
namespace {

using rpc::ndr_error;
using rpc::ndr_reader;

// VARIANTs read from the wire, freed however the call goes.
class read_variants {
 public:
  // Each element has to be a valid empty VARIANT from the start, since the destructor frees them
  // all, read or not.
  explicit read_variants(size_t count) : values_(count) {
    for (VARIANT& v : values_) VariantInit(&v);
  }
  read_variants(const read_variants&) = delete;
  ~read_variants() {
    for (VARIANT& v : values_) rpc::free_variant_wire(v);
  }
  VARIANT& operator[](size_t i) { return values_[i]; }
  VARIANT* data() { return values_.data(); }

 private:
  std::vector<VARIANT> values_;
};

// A count of things each at least `each` bytes long that the rest of the body can hold.
uint32_t read_count(ndr_reader& in, size_t each, const char* what) {
  // Bounds what callers allocate from the count: with 8 bytes left and `each` at 4, a count of 2
  // passes and 3 throws.
  uint32_t count = in.u32(what);
  if (count > (in.size() - in.at()) / each)
    throw ndr_error(std::string(what) + " " + std::to_string(count) + " larger than the body can hold");
  return count;
}

// The HRESULT is the last field of all three replies, so an overlong reply is refused here, before
// the caller's variables are touched.
HRESULT read_result(ndr_reader& in) {
  in.align(4);
  auto result = static_cast<HRESULT>(in.u32("HRESULT"));
  if (in.at() != in.size()) throw ndr_error("a reply that goes on after its HRESULT");
  return result;
}

GUID read_guid(ndr_reader& in) {
  GUID id;
  std::memcpy(&id, in.bytes(sizeof id, "IID").data(), sizeof id);
  return id;
}

// Bytes behind a VT_BYREF pointer of this base type. What is no scalar has size 0 in
// variant_scalar_size and is either a DECIMAL or a single pointer, such as a BSTR or an interface.
size_t target_size(VARTYPE base) {
  if (size_t size = variant_scalar_size(base)) return size;
  return base == VT_DECIMAL ? sizeof(DECIMAL) : sizeof(void*);
}

// What a VT_BYREF argument points at, as a VARIANT that borrows it.
VARIANT pointed_at(const VARIANT& argument) {
  // Dropping the flag leaves the type pointed at: VT_BYREF | VT_I4 is 0x4003, which gives 3,
  // VT_I4.
  auto base = static_cast<VARTYPE>(argument.vt & ~VT_BYREF);
  if (base == VT_VARIANT) return *argument.pvarVal;
  VARIANT view;
  VariantInit(&view);
  if (base == VT_DECIMAL) {
    view.decVal = *argument.pdecVal;
  } else {
    // The union's members share one address, so bytes put at llVal read back as whichever member
    // the type names.
    std::memcpy(&view.llVal, argument.byref, target_size(base));
  }
  // Set after the copy, because a DECIMAL covers the whole VARIANT and its wReserved lies on vt.
  view.vt = base;
  return view;
}

// Replaces what a VT_BYREF argument of the caller points at with `value`, which it takes.
void replace_pointed_at(VARIANT& argument, VARIANT& value) {
  auto base = static_cast<VARTYPE>(argument.vt & ~VT_BYREF);
  // The callee worked on a copy decoded on its own side, so the caller's old value is still there
  // to be freed.
  switch (base) {
    case VT_VARIANT: VariantClear(argument.pvarVal); break;
    case VT_BSTR: SysFreeString(*argument.pbstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (*argument.ppunkVal) (*argument.ppunkVal)->Release();
      break;
    default: break;
  }
  if (base == VT_VARIANT) {
    *argument.pvarVal = value;
  } else if (base == VT_DECIMAL) {
    *argument.pdecVal = value.decVal;
    // The copied wReserved holds the VARIANT's type, which shares its bytes; a DECIMAL standing
    // alone has 0 there.
    argument.pdecVal->wReserved = 0;
  } else {
    std::memcpy(argument.byref, &value.llVal, target_size(base));
  }
  // The caller's variable owns the value now; emptying the source keeps read_variants from freeing
  // it as well.
  VariantInit(&value);
}

// Field for field what read_exception takes. The texts may be null, and one may end off a
// four-byte boundary, hence the second align.
void write_exception(const EXCEPINFO& e, byte_writer& out, rpc::ndr_referent_ids& ids) {
  out.align(4);
  out.u16(e.wCode);
  out.u16(0);
  for (BSTR text : {e.bstrSource, e.bstrDescription, e.bstrHelpFile}) rpc::write_bstr_wire(out, text, ids);
  out.align(4);
  out.u32(e.dwHelpContext);
  out.u32(static_cast<uint32_t>(e.scode));
}

void free_exception(EXCEPINFO& e) {
  for (BSTR* text : {&e.bstrSource, &e.bstrDescription, &e.bstrHelpFile}) SysFreeString(std::exchange(*text, nullptr));
}

// Leaves `e` holding what it read, which the caller frees, even when it throws.
void read_exception(ndr_reader& in, EXCEPINFO& e) {
  in.align(4);
  e.wCode = in.u16("exception code");
  in.u16("exception reserved");
  // Each text is stored as soon as it is read: if the third throws, the first two are already in
  // `e` for the caller's guard to free.
  for (BSTR* text : {&e.bstrSource, &e.bstrDescription, &e.bstrHelpFile}) *text = rpc::read_bstr_wire(in);
  in.align(4);
  e.dwHelpContext = in.u32("exception help context");
  e.scode = static_cast<SCODE>(in.u32("exception scode"));
}

void serve_count(IDispatch* object, ndr_reader& in, byte_writer& reply) {
  if (in.size() != 0) throw ndr_error("a GetTypeInfoCount request with arguments");
  // Goes out as 0 if the object fails without setting it; the count is sent whatever the HRESULT.
  UINT count = 0;
  HRESULT hr = object->GetTypeInfoCount(&count);
  reply.u32(count);
  reply.u32(static_cast<uint32_t>(hr));
}

void serve_names(IDispatch* object, ndr_reader& in, byte_writer& reply) {
  GUID iid = read_guid(in);
  LCID locale = in.u32("locale");
  uint32_t count = read_count(in, 4, "name count");
  std::vector<BSTR> names;
  // Set up before the first read, so a throw at a later name frees those already in the vector.
  struct free_names {
    std::vector<BSTR>& names;
    ~free_names() {
      for (BSTR n : names) SysFreeString(n);
    }
  } guard{names};
  for (uint32_t i = 0; i < count; ++i) {
    names.push_back(rpc::read_bstr_wire(in));
    if (!names.back()) throw ndr_error("a null name");
  }
  if (in.at() != in.size()) throw ndr_error("a GetIDsOfNames request that goes on after its names");
  // An id the object leaves unset goes back as DISPID_UNKNOWN; 0 would be DISPID_VALUE, which
  // names a real member.
  std::vector<DISPID> ids(count, DISPID_UNKNOWN);
  HRESULT hr = object->GetIDsOfNames(iid, names.data(), count, locale, ids.data());
  reply.u32(count);
  for (DISPID id : ids) reply.u32(static_cast<uint32_t>(id));
  reply.u32(static_cast<uint32_t>(hr));
}

void serve_invoke(IDispatch* object, ndr_reader& in, byte_writer& reply, call_wire& interfaces) {
  auto member = static_cast<DISPID>(in.u32("member"));
  GUID iid = read_guid(in);
  LCID locale = in.u32("locale");
  uint32_t flags = in.u32("flags");
  uint32_t count = read_count(in, 4, "argument count");
  uint32_t named = in.u32("named count");
  // Also bounds named_ids, as `count` has already been held to the size of the body.
  if (named > count) throw ndr_error("more named arguments than arguments");
  uint32_t want_result = in.u32("result wanted");
  // The flags travel as 32 bits but Invoke takes a WORD: 0x10001 would be cut to 1,
  // DISPATCH_METHOD, unnoticed.
  if (flags > 0xFFFF || want_result > 1) throw ndr_error("Invoke flags that are no flags");
  std::vector<DISPID> named_ids(named);
  for (DISPID& id : named_ids) id = static_cast<DISPID>(in.u32("named DISPID"));
  read_variants arguments(count);
  for (uint32_t i = 0; i < count; ++i) rpc::read_variant_wire(in, arguments[i], interfaces);
  if (in.at() != in.size()) throw ndr_error("an Invoke request that goes on after its arguments");
  interfaces.end_of_body();
  DISPPARAMS params{arguments.data(), named_ids.data(), count, named};
  read_variants result(1);
  EXCEPINFO exception{};
  UINT arg_err = 0;
  HRESULT hr = object->Invoke(member, iid, locale, static_cast<WORD>(flags), &params,
                              want_result ? &result[0] : nullptr, &exception, &arg_err);
  // The callback is a function pointer of this side and cannot travel, so it fills in the texts
  // now, before they are written.
  if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
  struct free_on_exit {
    EXCEPINFO& e;
    ~free_on_exit() { free_exception(e); }
  } guard{exception};
  rpc::ndr_referent_ids ids;
  // Written when wanted even if the call failed: the reader goes by what it asked for, as the
  // HRESULT comes last.
  if (want_result) rpc::write_variant_wire(reply, result[0], ids, interfaces);
  for (uint32_t i = 0; i < count; ++i)
    if (arguments[i].vt & VT_BYREF) rpc::write_variant_wire(reply, pointed_at(arguments[i]), ids, interfaces);
  write_exception(exception, reply, ids);
  reply.u32(arg_err);
  reply.u32(static_cast<uint32_t>(hr));
}

}  // namespace

HRESULT read_count_reply(std::span<const uint8_t> reply, UINT* count) {
  ndr_reader in(reply);
  UINT got = in.u32("type information count");
  HRESULT hr = read_result(in);
  *count = got;
  return hr;
}

void write_names_request(REFIID iid, LPOLESTR* names, UINT count, LCID locale, byte_writer& out) {
  // The IID takes bytes 0 to 15, the locale starts at 16 and the count at 20, so the names begin
  // at 24.
  out.raw(&iid, sizeof iid);
  out.u32(locale);
  out.u32(count);
  rpc::ndr_referent_ids ids;
  for (UINT i = 0; i < count; ++i) {
    // write_bstr_wire takes a BSTR, with its length in front, which an LPOLESTR lacks. The copy
    // lives for one turn of the loop.
    BSTR name = SysAllocString(names[i]);
    if (!name) throw Failure(E_OUTOFMEMORY, "no memory for a name");
    struct free_name {
      BSTR name;
      ~free_name() { SysFreeString(name); }
    } guard{name};
    rpc::write_bstr_wire(out, name, ids);
  }
}

HRESULT read_names_reply(std::span<const uint8_t> reply, UINT count, DISPID* ids) {
  ndr_reader in(reply);
  // `ids` has room for `count` entries, so a reply of any other length is refused before it is
  // copied.
  if (in.u32("DISPID count") != count) throw ndr_error("a GetIDsOfNames reply of another count than asked");
  std::vector<DISPID> got(count);
  for (DISPID& id : got) id = static_cast<DISPID>(in.u32("DISPID"));
  HRESULT hr = read_result(in);
  // Copied on failure too, since GetIDsOfNames can fail for one name and still have found the
  // others.
  std::copy(got.begin(), got.end(), ids);
  return hr;
}

// Must keep the field order of serve_invoke, which also refuses more named arguments than
// arguments.
void write_invoke_request(DISPID member, REFIID iid, LCID locale, WORD flags, const DISPPARAMS& params,
                          bool want_result, byte_writer& out, call_wire& interfaces) {
  out.u32(static_cast<uint32_t>(member));
  out.raw(&iid, sizeof iid);
  out.u32(locale);
  out.u32(flags);
  out.u32(params.cArgs);
  out.u32(params.cNamedArgs);
  out.u32(want_result ? 1 : 0);
  for (UINT i = 0; i < params.cNamedArgs; ++i) out.u32(static_cast<uint32_t>(params.rgdispidNamedArgs[i]));
  rpc::ndr_referent_ids ids;
  for (UINT i = 0; i < params.cArgs; ++i) rpc::write_variant_wire(out, params.rgvarg[i], ids, interfaces);
}

HRESULT read_invoke_reply(std::span<const uint8_t> reply, DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                          UINT* arg_err, call_wire& interfaces) {
  ndr_reader in(reply);
  read_variants got_result(1);
  // `result` must be null exactly when the request said no result was wanted, as the reply does
  // not mark whether it holds one.
  if (result) {
    rpc::read_variant_wire(in, got_result[0], interfaces);
    if (got_result[0].vt & VT_BYREF) throw ndr_error("a result that points into the callee");
  }
  // Indexes in rgvarg order, the order serve_invoke writes in. With arguments 0 and 2 by reference
  // this is {0, 2}, and pointed[1] belongs to argument 2.
  std::vector<UINT> by_reference;
  for (UINT i = 0; i < params.cArgs; ++i)
    if (params.rgvarg[i].vt & VT_BYREF) by_reference.push_back(i);
  read_variants pointed(by_reference.size());
  for (size_t i = 0; i < by_reference.size(); ++i) {
    rpc::read_variant_wire(in, pointed[i], interfaces);
    auto base = static_cast<VARTYPE>(params.rgvarg[by_reference[i]].vt & ~VT_BYREF);
    // replace_pointed_at copies by the caller's type, so the types must agree; a VT_VARIANT target
    // stores the type with the value and takes any that is not VT_BYREF.
    if (pointed[i].vt & VT_BYREF || (base != VT_VARIANT && pointed[i].vt != base))
      throw ndr_error("a VT_BYREF argument that comes back as type " + std::to_string(pointed[i].vt));
  }
  EXCEPINFO got_exception{};
  struct free_on_exit {
    EXCEPINFO& e;
    ~free_on_exit() { free_exception(e); }
  } guard{got_exception};
  read_exception(in, got_exception);
  UINT got_arg_err = in.u32("argument in error");
  HRESULT hr = read_result(in);
  interfaces.end_of_body();
  // Whatever else a reply carries, a result belongs to a call that succeeded and an exception's
  // texts to one that failed with DISP_E_EXCEPTION: the caller frees nothing else.
  if (result && SUCCEEDED(hr)) {
    *result = got_result[0];
    VariantInit(&got_result[0]);
  }
  // Done even when the call failed, as the callee may have changed these values first.
  for (size_t i = 0; i < by_reference.size(); ++i) replace_pointed_at(params.rgvarg[by_reference[i]], pointed[i]);
  if (exception && hr == DISP_E_EXCEPTION) {
    *exception = got_exception;
    // Wipes the string pointers, so that the guard does not free what the caller has just taken.
    got_exception = EXCEPINFO{};
  }
  if (arg_err) *arg_err = got_arg_err;
  return hr;
}

void serve_dispatch(ULONG slot, IDispatch* object, std::span<const uint8_t> request, byte_writer& reply,
                    call_wire& interfaces) {
  ndr_reader in(request);
  // Slot 4, GetTypeInfo, ends in the default with every other number.
  switch (slot) {
    case kGetTypeInfoCount: return serve_count(object, in, reply);
    case kGetIDsOfNames: return serve_names(object, in, reply);
    case kInvoke: return serve_invoke(object, in, reply, interfaces);
    default: throw Failure(RPC_S_PROCNUM_OUT_OF_RANGE, "no method " + std::to_string(slot) + " travels");
  }
}

}  // namespace innkeep::marshaler
