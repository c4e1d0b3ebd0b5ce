/*
 * Writes a VARIANT in its NDR form and reads it back, through a writer and a reader that mirror
 * each other step by step: a referent, a header aligned to 8, the type a second time, then the
 * value. In both, `variant` handles the header and `target` handles a value wherever it lies,
 * inside the VARIANT or behind a VT_BYREF pointer; a VARIANT found there goes back to `variant`
 * one level deeper. A change to one side's alignment or order needs the same change on the other.
 * The reader builds its result in the caller's VARIANT, so free_variant_wire can undo a partial
 * read.
 */
#include <innkeep/internal/variant_wire.h>

#include <innkeep/dispatch.h>
#include <innkeep/internal/bstr_wire.h>
#include <innkeep/task_memory.h>

#include <cstring>
#include <string>

namespace innkeep::rpc {
namespace {

// A VARIANT that points at a VARIANT that points at ...: bounded so that bytes cannot recurse
// the reader off its stack.
constexpr int kDeepest = 8;

const IID& interface_of(VARTYPE vt) { return vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown; }

[[noreturn]] void refuse_write(VARTYPE vt) {
  throw Failure(DISP_E_BADVARTYPE, "NDR: no wire form for a VARIANT of type " + std::to_string(vt));
}

// What a VT_BYREF value's pointer points at.
size_t target_size(VARTYPE base) {
  if (size_t size = variant_scalar_size(base)) return size;
  switch (base) {
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    // Zero means the type has no wire form. Both directions refuse such a type before they call
    // `target`, whose default case takes whatever is left for a VARIANT.
    default: return 0;
  }
}

class variant_writer {
 public:
  variant_writer(byte_writer& out, ndr_referent_ids& ids, interface_wire& interfaces)
      : out_(out), ids_(ids), interfaces_(interfaces) {}

  void variant(const VARIANT& value, int depth) {
    // The outermost VARIANT has depth 0, so eight more may nest behind it and the next is refused.
    if (depth > kDeepest)
      throw Failure(DISP_E_BADVARTYPE, "NDR: VARIANTs nested deeper than " + std::to_string(kDeepest));
    out_.align(4);
    out_.u32(ids_.next());
    out_.align(8);
    // Taken after the alignment, so the referent and its padding do not count towards the size.
    size_t start = out_.size();
    out_.u32(0);  // the size, known at the end
    out_.u32(0);
    out_.u16(value.vt);
    for (int i = 0; i < 3; ++i) out_.u16(0);
    // The union's discriminant repeats the type, VT_BYREF bit included; the reader rejects a
    // VARIANT in which the two differ.
    out_.u32(value.vt);
    auto base = static_cast<VARTYPE>(value.vt & ~VT_BYREF);
    if (value.vt & VT_BYREF) {
      if (!target_size(base)) refuse_write(value.vt);
      if (!value.byref)
        throw Failure(E_INVALIDARG, "NDR: a VARIANT of type " + std::to_string(value.vt) + " that points nowhere");
      out_.align(4);
      out_.u32(ids_.next());
      target(base, value.byref, depth);
    } else if (base == VT_DECIMAL) {
      // A DECIMAL overlays the whole VARIANT, `vt` included, so it is taken from decVal and not
      // from where the other values start.
      decimal(value.decVal);
    } else if (base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && !target_size(base))) {
      // VT_VARIANT has a target size but is refused here: a VARIANT can hold another only through
      // a pointer.
      refuse_write(value.vt);
    } else if (base != VT_EMPTY && base != VT_NULL) {
      target(base, &value.llVal, depth);
    }
    // The size counts 8-byte units, rounded up. With a 4-byte scalar, the 20 bytes of header and
    // discriminant grow to 24, and (24 + 7) / 8 gives 3; VT_EMPTY stops at 20 bytes and also gives
    // 3.
    out_.u32_at(start, static_cast<uint32_t>((out_.size() - start + 7) / 8));
  }

 private:
  // A value of type `base` that lies at `at`.
  void target(VARTYPE base, const void* at, int depth) {
    if (size_t size = variant_scalar_size(base)) {
      out_.align(size);
      out_.raw(at, size);
      return;
    }
    switch (base) {
      case VT_DECIMAL: return decimal(*static_cast<const DECIMAL*>(at));
      case VT_BSTR: return write_bstr_wire(out_, *static_cast<const BSTR*>(at), ids_);
      case VT_UNKNOWN:
      case VT_DISPATCH:
        return write_interface_wire(out_, *static_cast<IUnknown* const*>(at), interface_of(base), ids_, interfaces_);
      default: return variant(*static_cast<const VARIANT*>(at), depth + 1);
    }
  }

  void decimal(const DECIMAL& value) {
    out_.align(8);
    // The reserved word shares its place with a VARIANT's `vt`, so zero is written instead of what
    // memory holds there.
    out_.u16(0);
    out_.u8(value.scale);
    out_.u8(value.sign);
    out_.u32(value.Hi32);
    out_.u64(value.Lo64);
  }

  byte_writer& out_;
  ndr_referent_ids& ids_;
  interface_wire& interfaces_;
};

// Frees what a value of type `base` at `at` holds, not its storage.
void free_target(VARTYPE base, void* at) {
  // A null BSTR or interface pointer is normal here: it is what zeroed storage holds when reading
  // stopped before the value arrived.
  switch (base) {
    case VT_BSTR: SysFreeString(*static_cast<BSTR*>(at)); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (auto* object = *static_cast<IUnknown**>(at)) object->Release();
      break;
    case VT_VARIANT: free_variant_wire(*static_cast<VARIANT*>(at)); break;
    default: break;
  }
}

class variant_reader {
 public:
  variant_reader(ndr_reader& in, interface_wire& interfaces) : in_(in), interfaces_(interfaces) {}

  // Fills `out`, which is VT_EMPTY, and leaves it so when it throws: everything read so far
  // is reachable from it at each step, so free_variant_wire frees it.
  void variant(VARIANT& out, int depth) {
    if (depth > kDeepest) throw ndr_error("VARIANTs nested deeper than " + std::to_string(kDeepest));
    in_.align(4);
    if (in_.u32("VARIANT pointer") == 0) throw ndr_error("a null VARIANT");
    in_.align(8);
    size_t start = in_.at();
    uint32_t size = in_.u32("VARIANT size");
    in_.u32("VARIANT reserved");
    VARTYPE vt = in_.u16("VARIANT type");
    for (int i = 0; i < 3; ++i) in_.u16("VARIANT reserved");
    uint32_t discriminant = in_.u32("VARIANT union's type");
    if (discriminant != vt)
      throw ndr_error("a VARIANT of type " + std::to_string(vt) + " whose union says " + std::to_string(discriminant));
    try {
      arm(out, vt, depth);
      uint64_t units = (in_.at() - start + 7) / 8;
      // The stated size can be checked only once the value has been read. A mismatch throws inside
      // the try, so the finished value is freed as well.
      if (size != units)
        throw ndr_error("a VARIANT of " + std::to_string(units) + " 8-byte units that says " + std::to_string(size));
    } catch (...) {
      // Each enclosing VARIANT catches the same exception in turn. This one is left VT_EMPTY, so
      // the outer free finds nothing more in it and goes on to release its storage.
      free_variant_wire(out);
      throw;
    }
  }

 private:
  void arm(VARIANT& out, VARTYPE vt, int depth) {
    auto base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    if (vt & VT_BYREF) {
      size_t size = target_size(base);
      if (!size) refuse_read(vt);
      in_.align(4);
      if (in_.u32("VARIANT's pointer") == 0)
        throw ndr_error("a VARIANT of type " + std::to_string(vt) + " that points nowhere");
      void* storage = CoTaskMemAlloc(size);
      if (!storage) throw Failure(E_OUTOFMEMORY, "NDR: no memory for what a VARIANT points at");
      // Zeroes make the storage fit to free before it is filled: a null BSTR, a null interface
      // pointer or a VT_EMPTY VARIANT.
      std::memset(storage, 0, size);
      out.byref = storage;
      out.vt = vt;  // from here free_variant_wire frees the storage and what it holds
      return target(base, storage, depth);
    }
    if (base == VT_DECIMAL) {
      // Reading into a local leaves `out` untouched if the bytes run out. The type is set after
      // the copy, because assigning decVal overwrites `vt` with the DECIMAL's reserved word.
      DECIMAL value = decimal();
      out.decVal = value;
      out.vt = VT_DECIMAL;
      return;
    }
    if (base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && !target_size(base))) refuse_read(vt);
    if (base != VT_EMPTY && base != VT_NULL) target(base, &out.llVal, depth);
    // Unlike the pointer case, the type is set last: if `target` throws, `out` is still VT_EMPTY
    // and no half-read value is taken for a BSTR or an interface.
    out.vt = vt;
  }

  void target(VARTYPE base, void* at, int depth) {
    if (size_t size = variant_scalar_size(base)) {
      in_.align(size);
      std::memcpy(at, in_.bytes(size, "VARIANT value").data(), size);
      return;
    }
    switch (base) {
      case VT_DECIMAL: *static_cast<DECIMAL*>(at) = decimal(); return;
      case VT_BSTR: *static_cast<BSTR*>(at) = read_bstr_wire(in_); return;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        *static_cast<IUnknown**>(at) = read_interface_wire(in_, interface_of(base), interfaces_);
        return;
      // `variant` expects a VT_EMPTY VARIANT to fill, and the nested one counts as one level
      // deeper.
      default: VariantInit(static_cast<VARIANT*>(at)); return variant(*static_cast<VARIANT*>(at), depth + 1);
    }
  }

  DECIMAL decimal() {
    in_.align(8);
    DECIMAL value{};
    in_.u16("DECIMAL reserved");
    value.scale = in_.u8("DECIMAL scale");
    value.sign = in_.u8("DECIMAL sign");
    value.Hi32 = in_.u32("DECIMAL high");
    value.Lo64 = in_.u64("DECIMAL low");
    return value;
  }

  [[noreturn]] static void refuse_read(VARTYPE vt) {
    throw DecodeError(DISP_E_BADVARTYPE, "NDR: a VARIANT of type " + std::to_string(vt) + ", which has no wire form");
  }

  ndr_reader& in_;
  interface_wire& interfaces_;
};

}  // namespace

void write_variant_wire(byte_writer& out, const VARIANT& value, ndr_referent_ids& ids, interface_wire& interfaces) {
  variant_writer(out, ids, interfaces).variant(value, 0);
}

void read_variant_wire(ndr_reader& in, VARIANT& out, interface_wire& interfaces) {
  // Whatever `out` held before is overwritten without being released, so the caller must pass one
  // that owns nothing.
  VariantInit(&out);
  variant_reader(in, interfaces).variant(out, 0);
}

void free_variant_wire(VARIANT& value) {
  // VariantClear does not free what a VT_BYREF value points at, so that is done here: first the
  // contents, then the storage. The storage must come from CoTaskMemAlloc, as the reader's does; a
  // VARIANT that borrows its pointer must not be passed.
  if (value.vt & VT_BYREF) {
    free_target(static_cast<VARTYPE>(value.vt & ~VT_BYREF), value.byref);
    CoTaskMemFree(value.byref);
    VariantInit(&value);
  } else {
    VariantClear(&value);
  }
}

}  // namespace innkeep::rpc
