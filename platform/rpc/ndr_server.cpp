#include <cstring>
#include <memory>

#include "ndr_call.h"
#include "ndr_format.h"
#include "ndr_marshal.h"

namespace innkeep::rpc {
namespace {

// One call's arguments on the stub's side: a word per argument (a value, or the address of a
// referent), the referents the stub provides, and what each argument's value is for libffi.
class frame {
 public:
  explicit frame(const ndr_procedure& proc) : words_(proc.arguments + 1), values_(proc.arguments + 1) {
    for (size_t i = 0; i < words_.size(); ++i) values_[i] = words_[i].bytes;
  }
  void** values() { return values_.data(); }
  void* word(size_t argument) { return words_[argument].bytes; }
  // Zeroed room of `size` bytes that argument `argument` points at.
  void* provide(size_t argument, size_t size) {
    provided_.push_back(std::make_unique<uint8_t[]>(size));
    void* room = provided_.back().get();
    std::memcpy(words_[argument].bytes, &room, sizeof room);
    return room;
  }
  void* referent(size_t argument) const {
    void* at;
    std::memcpy(&at, words_[argument].bytes, sizeof at);
    return at;
  }

 private:
  struct alignas(16) word_t {
    uint8_t bytes[16] = {};
  };
  std::vector<word_t> words_;
  std::vector<void*> values_;
  std::vector<std::unique_ptr<uint8_t[]>> provided_;
};

// Bytes an [out] referent the stub provides takes: what the description asks for, and at least
// the referent's own size on this host.
size_t provided_size(const ndr_parameter& p, const ndr_type& referent) {
  return std::max(p.provided, referent.memory_size);
}

// A top-level [out] reference whose referent the stub provides.
bool provided_reference(const ndr_parameter& p) {
  return !p.has(param_flag::is_simple_ref) && p.has(param_flag::is_out) && !p.has(param_flag::is_in) &&
         !p.has(param_flag::is_return);
}

}  // namespace

std::vector<uint8_t> ndr_serve(const ndr_interface& plan, const ndr_procedure& proc, void* object,
                               std::span<const uint8_t> request, ULONG context) {
  frame args(proc);
  std::memcpy(args.word(0), &object, sizeof object);
  ndr_decoder in(plan, proc, args.values(), context, request);
  ndr_encoder out(plan, proc, args.values(), context);
  // Frees what the arguments hold however the call ends: referents the stub decoded or provided
  // and what the object put into them.
  struct releaser {
    const ndr_procedure& proc;
    frame& args;
    ndr_side& side;
    ~releaser() {
      for (const ndr_parameter& p : proc.parameters) {
        if (p.has(param_flag::is_return)) continue;
        if (p.has(param_flag::is_simple_ref)) {
          side.release(*p.type, args.referent(p.argument));
        } else if (provided_reference(p)) {
          side.release(*p.type->pointee, args.referent(p.argument));
        } else {
          side.release(*p.type, args.word(p.argument));
        }
      }
    }
  } release{proc, args, in};

  for (const ndr_parameter& p : proc.parameters) {
    if (p.has(param_flag::is_return)) continue;
    bool incoming = p.has(param_flag::is_in);
    if (p.has(param_flag::is_simple_ref)) {
      void* referent = args.provide(p.argument, provided_size(p, *p.type));
      if (incoming) in.value(*p.type, referent);
    } else if (provided_reference(p)) {
      args.provide(p.argument, provided_size(p, *p.type->pointee));
    } else {
      in.value(*p.type, args.word(p.argument));
    }
  }
  in.finish();

  void* const* vtable = *static_cast<void* const* const*>(object);
  ffi_arg result = 0;
  ffi_call(const_cast<ffi_cif*>(&proc.cif), reinterpret_cast<void (*)()>(vtable[proc.number]), &result, args.values());

  for (const ndr_parameter& p : proc.parameters) {
    if (p.has(param_flag::is_return) || !p.has(param_flag::is_out)) continue;
    const ndr_type& referent = p.has(param_flag::is_simple_ref) ? *p.type : *p.type->pointee;
    out.value(referent, args.referent(p.argument));
  }
  auto hr = static_cast<HRESULT>(result);
  out.value(*proc.result->type, &hr);
  return std::move(out).take();
}

}  // namespace innkeep::rpc
