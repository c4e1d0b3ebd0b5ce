#include "call_interception.h"

#include <array>
#include <cstdint>
#include <vector>

#include "configured_object.h"

// The thunks, x86-64 System V. Thunk n (at innkeep_services_thunks + 16 n) puts its slot in r11
// and goes to the common part, which saves the argument registers, enters the call, puts the
// object's own pointer where `this` goes, swaps the caller's return address for the return part
// and jumps to the object's slot n. Stack arguments stay where the caller put them. The return
// part keeps the method's result registers across leaving the call and returns to the caller.
extern "C" {
__attribute__((visibility("hidden"))) void* innkeep_services_enter_call(innkeep::services::Interceptor* interceptor,
                                                                        void* return_address) noexcept;
__attribute__((visibility("hidden"))) void* innkeep_services_leave_call() noexcept;
__attribute__((visibility("hidden"))) extern const char innkeep_services_thunks[];
}

asm(R"(
    .text
    .p2align 4
    .globl innkeep_services_thunks
    .hidden innkeep_services_thunks
    .type innkeep_services_thunks, @function
innkeep_services_thunks:
    innkeep_slot = 0
    .rept 1024
    .p2align 4
    endbr64
    movl $innkeep_slot, %r11d
    jmp innkeep_services_call_common
    innkeep_slot = innkeep_slot + 1
    .endr

    .p2align 4
innkeep_services_call_common:
    subq $200, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movq %rax, 48(%rsp)
    movq %r11, 56(%rsp)
    movdqa %xmm0, 64(%rsp)
    movdqa %xmm1, 80(%rsp)
    movdqa %xmm2, 96(%rsp)
    movdqa %xmm3, 112(%rsp)
    movdqa %xmm4, 128(%rsp)
    movdqa %xmm5, 144(%rsp)
    movdqa %xmm6, 160(%rsp)
    movdqa %xmm7, 176(%rsp)
    movq 200(%rsp), %rsi
    call innkeep_services_enter_call@PLT
    movq %rax, %rdi
    movq 8(%rsp), %rsi
    movq 16(%rsp), %rdx
    movq 24(%rsp), %rcx
    movq 32(%rsp), %r8
    movq 40(%rsp), %r9
    movq 56(%rsp), %r11
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    movdqa 128(%rsp), %xmm4
    movdqa 144(%rsp), %xmm5
    movdqa 160(%rsp), %xmm6
    movdqa 176(%rsp), %xmm7
    movq 48(%rsp), %rax
    addq $200, %rsp
    leaq innkeep_services_call_return(%rip), %r10
    movq %r10, (%rsp)
    movq (%rdi), %r10
    jmp *(%r10,%r11,8)

    .p2align 4
innkeep_services_call_return:
    subq $48, %rsp
    movq %rax, 0(%rsp)
    movq %rdx, 8(%rsp)
    movdqa %xmm0, 16(%rsp)
    movdqa %xmm1, 32(%rsp)
    call innkeep_services_leave_call@PLT
    movq %rax, %r11
    movq 0(%rsp), %rax
    movq 8(%rsp), %rdx
    movdqa 16(%rsp), %xmm0
    movdqa 32(%rsp), %xmm1
    addq $48, %rsp
    pushq %r11
    ret
)");

namespace innkeep::services {
namespace {

struct Call {
  void* return_address;
  ConfiguredObject* owner;
};

// The calls in progress on this thread, innermost last.
thread_local std::vector<Call> calls;

HRESULT STDMETHODCALLTYPE query(Interceptor* self, REFIID iid, void** object) {
  return self->owner->query(iid, object);
}
ULONG STDMETHODCALLTYPE add_ref(Interceptor* self) { return self->owner->add_ref(); }
ULONG STDMETHODCALLTYPE release(Interceptor* self) { return self->owner->release(); }

std::array<const void*, kInterceptedSlots> make_table() {
  std::array<const void*, kInterceptedSlots> table{};
  table[0] = reinterpret_cast<const void*>(&query);
  table[1] = reinterpret_cast<const void*>(&add_ref);
  table[2] = reinterpret_cast<const void*>(&release);
  for (int slot = 3; slot < kInterceptedSlots; ++slot) table[slot] = innkeep_services_thunks + 16 * slot;
  return table;
}

}  // namespace

const void* const* interceptor_vtable() {
  static const std::array<const void*, kInterceptedSlots> table = make_table();
  return table.data();
}

}  // namespace innkeep::services

// The call holds the object, so that a release during its own method deactivates it only once
// the method has returned.
void* innkeep_services_enter_call(innkeep::services::Interceptor* interceptor, void* return_address) noexcept {
  innkeep::services::ConfiguredObject* owner = interceptor->owner;
  owner->add_ref();
  innkeep::services::calls.push_back({return_address, owner});
  innkeep::services::enter_context(owner->context());
  return interceptor->inner;
}

void* innkeep_services_leave_call() noexcept {
  innkeep::services::Call call = innkeep::services::calls.back();
  innkeep::services::calls.pop_back();
  innkeep::services::leave_context();
  call.owner->release();
  return call.return_address;
}
