// The registrar component: the registry-script interpreter behind IRegistrar, reading scripts
// from strings, files and the "REGISTRY" resources of module files.
#include <innkeep/codepage.h>
#include <innkeep/com_object.h>
#include <innkeep/debug_output.h>
#include <innkeep/entry_guard.h>
#include <innkeep/module.h>
#include <innkeep/registrar.h>
#include <innkeep/resource.h>
#include <innkeep/win32_error.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>

namespace innkeep {
namespace {

std::u16string_view wide(LPCOLESTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// The fallback stands in when no last error was set: HRESULT_FROM_WIN32(0) is S_OK, and the
// failure would pass for success.
HRESULT last_error_hresult(LONG fallback) {
  DWORD error = GetLastError();
  return HRESULT_FROM_WIN32(error != 0 ? error : static_cast<DWORD>(fallback));
}

// The script text of a resource or file: UTF-8 as written, or UTF-16 when it says so with a
// byte-order mark.
std::string script_text(std::string bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    // Units are read low byte first, so the bytes 41 00 give U+0041. An odd last byte is dropped:
    // 7 bytes hold the mark and (7 - 2) / 2 = 2 units.
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                       (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    return to_utf8(units);
  }
  return bytes;
}

// Reads resource `name` of type `type` from the module file at `path`, opened as data only.
HRESULT read_resource(LPCOLESTR path, LPCSTR name, LPCOLESTR type, std::string& text) {
  if (!path || !type) return E_INVALIDARG;
  std::string file = to_utf8(wide(path));
  std::string type_name = to_utf8(wide(type));
  HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return last_error_hresult(ERROR_MOD_NOT_FOUND);
  HRESULT result = S_OK;
  // Each step runs only if the one before gave something, so a single null test on `bytes` covers
  // a failure of any of the three.
  HRSRC found = FindResourceA(module, name, type_name.c_str());
  HGLOBAL data = found ? LoadResource(module, found) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) {
    // Taken before FreeLibrary, which may change the thread's last error.
    result = last_error_hresult(ERROR_RESOURCE_NAME_NOT_FOUND);
  } else {
    // The bytes lie in the mapped module and carry no terminator, so they are copied with their
    // size while the module is still loaded.
    text = script_text(std::string(static_cast<const char*>(bytes), SizeofResource(module, found)));
  }
  FreeLibrary(module);
  return result;
}

HRESULT read_file(LPCOLESTR path, std::string& text) {
  if (!path) return E_INVALIDARG;
  std::ifstream in(to_utf8(wide(path)), std::ios::binary);
  // Access denied is told apart; any other reason for not opening is reported as a missing file.
  if (!in) return HRESULT_FROM_WIN32(static_cast<DWORD>(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND));
  std::ostringstream bytes;
  // An empty file sets the fail bit on `bytes` alone, so it passes as an empty script and not as a
  // read error.
  bytes << in.rdbuf();
  if (in.bad()) return STG_E_READFAULT;
  text = script_text(bytes.str());
  return S_OK;
}

// "#101" names resource 101; any other text is a resource name.
std::string resource_name(LPCOLESTR id, LPCSTR& name) {
  std::string text = to_utf8(wide(id));
  // The size limit admits '#' and at most five digits, which stoul can always hold. "#65536" gets
  // this far, exceeds 0xFFFF below and is then looked up as an ordinary name.
  if (text.size() > 1 && text.size() <= 6 && text[0] == '#' &&
      text.find_first_not_of("0123456789", 1) == std::string::npos) {
    unsigned long number = std::stoul(text.substr(1));
    if (number <= 0xFFFF) {
      name = MAKEINTRESOURCEA(number);
      return text;
    }
  }
  // Null tells the caller to use the returned string. A pointer into `text` could dangle here,
  // because returning the string may move its characters.
  name = nullptr;
  return text;
}

// Every register and unregister method ends in run(), differing only in where the script comes
// from and in the mode. The replacements are the one piece of shared state; they last from call to
// call until ClearReplacements.
class registrar final : public ComObject<IRegistrar> {
 public:
  HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) override {
    return innkeep::guarded([&]() -> HRESULT {
      // An empty key could never be used, since %% in a script stands for a percent sign. An empty
      // item is allowed and makes the placeholder vanish.
      if (!key || !item || !*key) return E_INVALIDARG;
      std::lock_guard lock(mutex_);
      // A second item for the same key takes the place of the first.
      replacements_[to_utf8(wide(key))] = to_utf8(wide(item));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE ClearReplacements() override {
    return innkeep::guarded([&]() -> HRESULT {
      std::lock_guard lock(mutex_);
      replacements_.clear();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE ResourceRegisterSz(LPCOLESTR file, LPCOLESTR id, LPCOLESTR type) override {
    return innkeep::guarded(
        [&]() -> HRESULT { return from_named_resource(file, id, type, registry_script_mode::register_keys); });
  }
  HRESULT STDMETHODCALLTYPE ResourceUnregisterSz(LPCOLESTR file, LPCOLESTR id, LPCOLESTR type) override {
    return innkeep::guarded(
        [&]() -> HRESULT { return from_named_resource(file, id, type, registry_script_mode::unregister_keys); });
  }
  HRESULT STDMETHODCALLTYPE FileRegister(LPCOLESTR file) override {
    return innkeep::guarded([&]() -> HRESULT { return from_file(file, registry_script_mode::register_keys); });
  }
  HRESULT STDMETHODCALLTYPE FileUnregister(LPCOLESTR file) override {
    return innkeep::guarded([&]() -> HRESULT { return from_file(file, registry_script_mode::unregister_keys); });
  }
  HRESULT STDMETHODCALLTYPE StringRegister(LPCOLESTR data) override {
    return innkeep::guarded([&]() -> HRESULT { return from_string(data, registry_script_mode::register_keys); });
  }
  HRESULT STDMETHODCALLTYPE StringUnregister(LPCOLESTR data) override {
    return innkeep::guarded([&]() -> HRESULT { return from_string(data, registry_script_mode::unregister_keys); });
  }
  HRESULT STDMETHODCALLTYPE ResourceRegister(LPCOLESTR file, UINT id, LPCOLESTR type) override {
    return innkeep::guarded(
        [&]() -> HRESULT { return from_numbered_resource(file, id, type, registry_script_mode::register_keys); });
  }
  HRESULT STDMETHODCALLTYPE ResourceUnregister(LPCOLESTR file, UINT id, LPCOLESTR type) override {
    return innkeep::guarded(
        [&]() -> HRESULT { return from_numbered_resource(file, id, type, registry_script_mode::unregister_keys); });
  }

 private:
  // Each runs inside its method's guard, which turns running out of memory into E_OUTOFMEMORY.
  HRESULT run(const std::string& script, registry_script_mode mode) {
    registry_replacements replacements;
    {
      // The lock covers only the copy. The script then runs on a snapshot, so a slow registry does
      // not hold up AddReplacement, and a change made meanwhile counts from the next run on.
      std::lock_guard lock(mutex_);
      replacements = replacements_;
    }
    registry_script_result result = run_registry_script(script, replacements, mode);
    // Lines count from 1, so 0 means success or a failure with no place in the script, such as one
    // from the registry.
    if (result.line > 0) {
      // The interface carries only the HRESULT; the place and the reason go to the debugger.
      std::string text = "registrar: script line " + std::to_string(result.line) + ", column " +
                         std::to_string(result.column) + ": " + result.message + "\n";
      OutputDebugStringA(text.c_str());
    }
    return result.code;
  }

  HRESULT from_string(LPCOLESTR data, registry_script_mode mode) {
    if (!data) return E_INVALIDARG;
    return run(to_utf8(wide(data)), mode);
  }
  HRESULT from_file(LPCOLESTR file, registry_script_mode mode) {
    std::string text;
    if (HRESULT hr = read_file(file, text); FAILED(hr)) return hr;
    return run(text, mode);
  }
  HRESULT from_numbered_resource(LPCOLESTR file, UINT id, LPCOLESTR type, registry_script_mode mode) {
    // MAKEINTRESOURCE keeps only 16 bits: without this test 0x10065 would silently name resource
    // 0x65, which is 101.
    if (id > 0xFFFF) return E_INVALIDARG;
    std::string text;
    if (HRESULT hr = read_resource(file, MAKEINTRESOURCEA(id), type, text); FAILED(hr)) return hr;
    return run(text, mode);
  }
  HRESULT from_named_resource(LPCOLESTR file, LPCOLESTR id, LPCOLESTR type, registry_script_mode mode) {
    if (!id || !*id) return E_INVALIDARG;
    LPCSTR name;
    // `text` has to live until read_resource returns, because for a resource with a textual name
    // the pointer passed points into it.
    std::string text = resource_name(id, name);
    std::string script;
    if (HRESULT hr = read_resource(file, name ? name : text.c_str(), type, script); FAILED(hr)) return hr;
    return run(script, mode);
  }

  std::mutex mutex_;
  registry_replacements replacements_;
};

}  // namespace

HRESULT create_registrar(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // There is no guard around this function, so running out of memory must come back as null and
  // not as an exception.
  auto* made = new (std::nothrow) registrar;
  if (!made) return E_OUTOFMEMORY;
  HRESULT hr = made->QueryInterface(iid, object);
  // Drops the creation reference. After a successful query the caller holds the only one left;
  // after a failed query this destroys the object.
  made->Release();
  return hr;
}

}  // namespace innkeep
