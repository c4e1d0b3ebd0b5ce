// Modules over the dynamic loader. A loaded module's handle is the address of its first mapped
// page (what dladdr calls its base), so every way of naming it (LoadLibraryA, GetModuleHandleA,
// ModuleHandleFromAddress) gives the same handle. A file opened as data has a handle of its own
// with the low bit set, which no mapped image's base has.
#include <innkeep/case_fold.h>
#include <innkeep/entry_guard.h>
#include <innkeep/module.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <innkeep/resource.h>
#include <innkeep/win32_error.h>

#include "elf_sections.h"
#include "module_file.h"
#include "resource_image.h"

namespace innkeep {
namespace {

thread_local std::string last_error_text;

const std::string& program_path() {
  static const std::string path = [] {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
  }();
  return path;
}

std::vector<loaded_object> loaded_objects() {
  std::vector<loaded_object> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        loaded_object o;
        o.bias = info->dlpi_addr;
        uint64_t lowest = UINT64_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          lowest = std::min<uint64_t>(lowest, ph.p_vaddr & ~static_cast<uint64_t>(getpagesize() - 1));
          o.segments.push_back({ph.p_vaddr, ph.p_filesz});
        }
        if (o.segments.empty()) return 0;
        o.base = info->dlpi_addr + lowest;
        // The program is listed first, with an empty name.
        auto* list = static_cast<std::vector<loaded_object>*>(data);
        o.path = (info->dlpi_name && *info->dlpi_name) ? info->dlpi_name : (list->empty() ? program_path() : "");
        list->push_back(std::move(o));
        return 0;
      },
      &out);
  return out;
}

std::optional<loaded_object> loaded_at(uintptr_t base) {
  for (auto& o : loaded_objects())
    if (o.base == base) return o;
  return std::nullopt;
}

// The program is mapped once, before anything else, and never moves.
uintptr_t program_base() {
  static const uintptr_t base = loaded_objects().front().base;
  return base;
}

// Whether the module a cached image was read from is still the one mapped at `base`: a cheap
// check for every lookup after the first. Called without the state lock (the loader takes its own).
bool still_mapped(uintptr_t base, const std::string& path) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(base), &info) == 0) return false;
  if (reinterpret_cast<uintptr_t>(info.dli_fbase) != base) return false;
  return info.dli_fname == nullptr || *info.dli_fname == '\0' || path == info.dli_fname;
}

// The platform library itself: what the system's names for its own libraries resolve to.
Dl_info platform_library() {
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(&LoadLibraryA), &info);
  return info;
}

bool is_system_library(std::string_view name) {
  static constexpr std::string_view names[] = {"kernel32.dll", "user32.dll", "ole32.dll",   "oleaut32.dll",
                                               "advapi32.dll", "rpcrt4.dll", "comsvcs.dll", "mtxex.dll"};
  return std::any_of(std::begin(names), std::end(names),
                     [&](std::string_view n) { return equal_ignoring_case(n, name); });
}

// A name without an extension gets ".so", as the platform gives such names its library suffix.
std::string with_extension(std::string name) {
  auto slash = name.rfind('/');
  auto leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  if (leaf.find('.') == std::string::npos) name += ".so";
  return name;
}

struct module_state {
  std::mutex lock;
  std::map<uintptr_t, std::vector<void*>> opened;  // base -> the dlopen handles LoadLibraryA took
  std::map<uintptr_t, std::shared_ptr<const resource_image>> loaded_images;
  std::map<uintptr_t, std::shared_ptr<const resource_image>> datafiles;  // handle -> its image
};

module_state& state() {
  static module_state* s = new module_state;  // outlives every static destructor that may free a module
  return *s;
}

HMODULE as_handle(uintptr_t v) { return reinterpret_cast<HMODULE>(v); }
uintptr_t as_value(HMODULE h) { return reinterpret_cast<uintptr_t>(h); }
bool is_datafile(HMODULE h) { return (as_value(h) & 1) != 0; }

DWORD classify_dlerror(const std::string& text) {
  auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  if (has("undefined symbol")) return ERROR_PROC_NOT_FOUND;
  if (has("invalid ELF header") || has("file too short") || has("wrong ELF class") || has("ELF load command") ||
      has("position-independent executable") || has("ET_DYN") || has("not an ELF"))
    return ERROR_BAD_EXE_FORMAT;
  return ERROR_MOD_NOT_FOUND;
}

// A file the loader may map: one whose segments all lie within it. Says why not otherwise.
bool fits_its_headers(const std::string& path) {
  try {
    module_file file(path);
    check_elf_segments(file.reader(), file.size());
    return true;
  } catch (const elf_format_error& e) {
    set_load_error(ERROR_BAD_EXE_FORMAT, path + ": " + e.what());
  } catch (const std::system_error& e) {
    set_load_error(ERROR_ACCESS_DENIED, e.what());
  }
  return false;
}

HMODULE open_datafile(const std::string& path) {
  std::shared_ptr<const resource_image> image;
  try {
    image = read_resource_file(std::filesystem::absolute(path).string());
  } catch (const elf_format_error& e) {
    set_load_error(ERROR_BAD_EXE_FORMAT, path + ": " + e.what());
    return nullptr;
  } catch (const std::system_error& e) {
    bool missing = e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory;
    set_load_error(missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED, e.what());
    return nullptr;
  }
  auto handle = reinterpret_cast<uintptr_t>(image.get()) | 1;
  std::lock_guard guard(state().lock);
  state().datafiles.emplace(handle, std::move(image));
  return as_handle(handle);
}

}  // namespace

void set_load_error(DWORD code, std::string text) {
  last_error_text = std::move(text);
  SetLastError(code);
}

std::string last_load_error() { return last_error_text; }

std::shared_ptr<const resource_image> resources_of(HMODULE module) {
  auto& s = state();
  if (module != nullptr && is_datafile(module)) {
    std::lock_guard guard(s.lock);
    auto it = s.datafiles.find(as_value(module));
    if (it != s.datafiles.end()) return it->second;
    set_load_error(ERROR_INVALID_HANDLE, "the handle names no open module");
    return nullptr;
  }
  uintptr_t base = module ? as_value(module) : program_base();
  std::shared_ptr<const resource_image> cached;
  {
    std::lock_guard guard(s.lock);
    auto it = s.loaded_images.find(base);
    if (it != s.loaded_images.end()) cached = it->second;
  }
  if (cached && still_mapped(base, cached->path())) return cached;
  auto object = loaded_at(base);
  if (!object) {
    set_load_error(ERROR_INVALID_HANDLE, "the handle names no loaded module");
    return nullptr;
  }
  std::lock_guard guard(s.lock);
  auto it = s.loaded_images.find(base);
  if (it != s.loaded_images.end() && it->second->path() == object->path) return it->second;
  std::shared_ptr<const resource_image> image;
  try {
    image = read_loaded_resources(*object);
  } catch (const std::exception& e) {
    // A module whose file cannot be read (the loader's own objects, a deleted file) has no
    // resources that can be found.
    image = std::make_shared<resource_image>(object->path, e.what());
  }
  s.loaded_images[base] = image;
  return image;
}

}  // namespace innkeep

using namespace innkeep;

HMODULE LoadLibraryA(LPCSTR name) {
  return innkeep::guarded_value<HMODULE>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HMODULE {
    if (name == nullptr || *name == '\0') {
      set_load_error(ERROR_INVALID_PARAMETER, "no module name given");
      return nullptr;
    }
    std::string path = is_system_library(name) ? std::string() : with_extension(name);
    if (path.empty()) {
      path = platform_library().dli_fname;
    } else if (path.find('/') != std::string::npos) {
      std::error_code ec;
      path = std::filesystem::absolute(path, ec).string();
      auto status = std::filesystem::status(path, ec);
      if (!std::filesystem::exists(status)) {
        set_load_error(ERROR_MOD_NOT_FOUND, path + ": no such file");
        return nullptr;
      }
      if (!std::filesystem::is_regular_file(status)) {  // the loader would wait on a FIFO
        set_load_error(ERROR_BAD_EXE_FORMAT, path + ": not a regular file");
        return nullptr;
      }
      if (!fits_its_headers(path)) return nullptr;
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      std::string text = why ? why : path + ": cannot be loaded";
      set_load_error(classify_dlerror(text), text);
      return nullptr;
    }
    link_map* map = nullptr;
    Dl_info info{};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || dladdr(map->l_ld, &info) == 0) {
      dlclose(handle);
      set_load_error(ERROR_BAD_EXE_FORMAT, path + ": loaded, but the loader does not say where");
      return nullptr;
    }
    auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    std::lock_guard guard(state().lock);
    state().opened[base].push_back(handle);
    return as_handle(base);
  });
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags) {
  return innkeep::guarded_value<HMODULE>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HMODULE {
    if (reserved != nullptr || (flags & ~LOAD_LIBRARY_AS_DATAFILE) != 0) {
      set_load_error(ERROR_INVALID_PARAMETER, "LoadLibraryExA: unsupported flags or a non-null reserved argument");
      return nullptr;
    }
    if (flags == 0) return LoadLibraryA(name);
    if (name == nullptr || *name == '\0') {
      set_load_error(ERROR_INVALID_PARAMETER, "no module name given");
      return nullptr;
    }
    return open_datafile(name);
  });
}

BOOL FreeLibrary(HMODULE module) {
  return innkeep::guarded_value<BOOL>(FALSE, ERROR_INTERNAL_ERROR, [&]() -> BOOL {
    auto& s = state();
    std::unique_lock guard(s.lock);
    if (module != nullptr && is_datafile(module)) {
      if (s.datafiles.erase(as_value(module)) == 0) {
        guard.unlock();
        set_load_error(ERROR_INVALID_HANDLE, "FreeLibrary: the handle names no open module");
        return FALSE;
      }
      return TRUE;
    }
    auto it = s.opened.find(as_value(module));
    if (it == s.opened.end()) {
      guard.unlock();
      // A module the program was linked with (or the program) stays loaded; anything else is no module.
      if (module != nullptr && loaded_at(as_value(module))) return TRUE;
      set_load_error(ERROR_INVALID_HANDLE, "FreeLibrary: the handle names no loaded module");
      return FALSE;
    }
    void* handle = it->second.back();
    it->second.pop_back();
    bool last = it->second.empty();
    if (last) s.opened.erase(it);
    guard.unlock();
    dlclose(handle);
    // The resources read in place go with the image; a module that stays loaded (the program
    // linked it too) keeps them, and the handles already given out for them.
    if (last && !loaded_at(as_value(module))) {
      guard.lock();
      if (!s.opened.count(as_value(module))) s.loaded_images.erase(as_value(module));
    }
    return TRUE;
  });
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  return innkeep::guarded_value<FARPROC>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> FARPROC {
    if (name == nullptr || IS_INTRESOURCE(name)) {
      set_load_error(ERROR_PROC_NOT_FOUND, "GetProcAddress: exports are found by name only");
      return nullptr;
    }
    if (module != nullptr && is_datafile(module)) {
      set_load_error(ERROR_INVALID_HANDLE, "GetProcAddress: a module opened as data has no code");
      return nullptr;
    }
    uintptr_t base = module ? as_value(module) : program_base();
    auto object = loaded_at(base);
    if (!object) {
      set_load_error(ERROR_INVALID_HANDLE, "GetProcAddress: the handle names no loaded module");
      return nullptr;
    }
    // A handle of our own for the lookup; the module is loaded already, so this only counts.
    bool is_program = base == program_base();
    void* handle = dlopen(is_program ? nullptr : object->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
      set_load_error(ERROR_INVALID_HANDLE, "GetProcAddress: " + object->path + " is not loaded");
      return nullptr;
    }
    void* symbol = dlsym(handle, name);
    Dl_info info{};
    // dlsym also searches the module's dependencies; only the module's own exports count.
    bool own = symbol != nullptr && dladdr(symbol, &info) != 0 && reinterpret_cast<uintptr_t>(info.dli_fbase) == base;
    dlclose(handle);
    if (!own) {
      set_load_error(ERROR_PROC_NOT_FOUND, object->path + ": exports no " + name);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
  });
}

HMODULE GetModuleHandleA(LPCSTR name) {
  return innkeep::guarded_value<HMODULE>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HMODULE {
    if (name == nullptr) return as_handle(program_base());
    if (is_system_library(name)) return static_cast<HMODULE>(platform_library().dli_fbase);
    std::string wanted = with_extension(name);
    bool by_path = wanted.find('/') != std::string::npos;
    std::error_code ec;
    if (by_path) wanted = std::filesystem::weakly_canonical(wanted, ec).string();
    for (const auto& o : loaded_objects()) {
      if (o.path.empty()) continue;
      std::filesystem::path p(o.path);
      bool same = by_path ? std::filesystem::weakly_canonical(p, ec).string() == wanted : p.filename() == wanted;
      if (same) return as_handle(o.base);
    }
    set_load_error(ERROR_MOD_NOT_FOUND, std::string(name) + ": no such module is loaded");
    return nullptr;
  });
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD capacity) {
  return innkeep::guarded_value<DWORD>(0, ERROR_INTERNAL_ERROR, [&]() -> DWORD {
    std::string path;
    if (module != nullptr && is_datafile(module)) {
      auto image = resources_of(module);
      if (!image) return 0;
      path = image->path();
    } else {
      auto object = loaded_at(module ? as_value(module) : program_base());
      if (!object || object->path.empty()) {
        set_load_error(ERROR_INVALID_HANDLE, "GetModuleFileNameA: the handle names no loaded module");
        return 0;
      }
      std::error_code ec;
      path = std::filesystem::absolute(object->path, ec).string();
    }
    if (out == nullptr || capacity == 0) {
      set_load_error(ERROR_INSUFFICIENT_BUFFER, "GetModuleFileNameA: no room for the path");
      return 0;
    }
    if (path.size() >= capacity) {
      std::memcpy(out, path.data(), capacity - 1);
      out[capacity - 1] = '\0';
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return capacity;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  });
}

HMODULE ModuleHandleFromAddress(const void* address) {
  return innkeep::guarded_value<HMODULE>(nullptr, ERROR_INTERNAL_ERROR, [&]() -> HMODULE {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
      set_load_error(ERROR_MOD_NOT_FOUND, "no loaded module contains that address");
      return nullptr;
    }
    return as_handle(reinterpret_cast<uintptr_t>(info.dli_fbase));
  });
}
