#pragma once
// One step of a spin-wait: tells the processor the loop waits on another core, which saves power
// and lets a sibling hardware thread run.
namespace innkeep::kernel {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace innkeep::kernel
