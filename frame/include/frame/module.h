#pragma once
// The module state of a component file: its instance handle, class table, type-library
// identity, lock count and class-table lock. One per file; programs extend it.
#include <innkeep/guid.h>

#include <mutex>
#include <string>

#include "class_table.h"

namespace frame {

// How a file's housing differs from the others'.
struct ModuleTraits {
  // In-process servers: a factory reference beyond the module's own takes a module lock.
  bool factory_locks_module = true;
  // The QueryInterface trace of the factory and the objects goes to the debugger output.
  bool trace_queries = false;
  // Debug builds report a refused aggregation to the debugger output and run their scripts
  // through the system's registrar component rather than the built-in interpreter.
  bool debug_build = false;
};

class Module {
 public:
  virtual ~Module() = default;

  // Records the file's identity and calls each class's start hook.
  void start(HINSTANCE instance, ClassEntry* classes, const GUID& libid, ModuleTraits traits);
  // Releases the cached factories and calls each class's end hook.
  void end();

  LONG lock();
  virtual LONG unlock();
  LONG lock_count() const;

  HINSTANCE instance() const { return instance_; }
  ClassEntry* classes() const { return classes_; }
  const GUID& libid() const { return libid_; }
  const ModuleTraits& traits() const { return traits_; }
  std::mutex& class_table_lock() { return class_table_lock_; }
  // The full path of the file as loaded.
  std::string path() const;

 protected:
  LONG lock_count_ = 0;

 private:
  HINSTANCE instance_ = nullptr;
  ClassEntry* classes_ = nullptr;
  GUID libid_ = GUID_NULL;
  ModuleTraits traits_;
  std::mutex class_table_lock_;
};

// The module of the file this code is linked into (each file links its own copy of the frame).
Module& this_module();
// Set once by the file's start-up, before any other frame call.
void set_this_module(Module& module);

}  // namespace frame
