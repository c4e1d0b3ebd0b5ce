/*
 * Keeps the state that the module's other code reaches through this_module, which dereferences the
 * stored pointer, so set_this_module has to run first. Between start and end the class table is in
 * use: start announces each class through its optional hook, and end drops the cached factories.
 */
#include <frame/module.h>

#include <innkeep/interlocked.h>
#include <innkeep/module.h>

#include <atomic>

namespace frame {
namespace {
Module* current = nullptr;
}

Module& this_module() { return *current; }

void set_this_module(Module& module) { current = &module; }

void Module::start(HINSTANCE instance, ClassEntry* classes, const GUID& libid, ModuleTraits traits) {
  instance_ = instance;
  classes_ = classes;
  libid_ = libid;
  traits_ = traits;
  for (ClassEntry* e = classes_; e->clsid != nullptr; ++e)
    if (e->object_main != nullptr) e->object_main(true);
}

void Module::end() {
  for (ClassEntry* e = classes_; e != nullptr && e->clsid != nullptr; ++e) {
    // The exchange takes over the reference cached by get_class_object and leaves null, so a
    // second end releases nothing twice.
    if (IUnknown* factory = std::atomic_ref<IUnknown*>(e->factory).exchange(nullptr)) factory->Release();
    if (e->object_main != nullptr) e->object_main(false);
  }
}

LONG Module::lock() { return InterlockedIncrement(&lock_count_); }

LONG Module::unlock() { return InterlockedDecrement(&lock_count_); }

LONG Module::lock_count() const { return __atomic_load_n(&lock_count_, __ATOMIC_ACQUIRE); }

std::string Module::path() const {
  char buffer[4096];
  DWORD length = GetModuleFileNameA(instance_, buffer, sizeof buffer);
  return std::string(buffer, length);
}

}  // namespace frame
