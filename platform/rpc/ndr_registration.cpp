// A proxy/stub library's registration: per interface its Interface key, naming the library's
// class, and the class with its in-process server. All of it in one registry transaction, so a
// registration either completes or leaves the registry as it was.
#include <innkeep/entry_guard.h>
#include <innkeep/failure.h>
#include <innkeep/module.h>
#include <innkeep/registry_key.h>
#include <innkeep/registry_transaction.h>
#include <innkeep/registry_tree.h>
#include <innkeep/win32_error.h>

#include "proxy_file_tables.h"

namespace innkeep::rpc {
namespace {

// The subkeys of an Interface key that registration writes.
constexpr const char* kInterfaceParts[] = {"NumMethods", "ProxyStubClsid32", "AsynchronousInterface",
                                           "SynchronousInterface"};

// Failures travel as exceptions, so a step that fails inside in_transaction's work skips the
// commit that follows it.
void check(LONG code, const std::string& what) {
  if (code != ERROR_SUCCESS) throw Failure(HRESULT_FROM_WIN32(static_cast<DWORD>(code)), what);
}

// A null `name` stands for the key's default value, here and in remove_text.
void set_text(const std::string& path, const char* name, const std::string& text) {
  RegistryKey key;
  check(RegistryKey::create(HKEY_CLASSES_ROOT, path, KEY_WRITE, key), "creating " + path);
  check(key.set_text(name, text), "writing " + path);
}

std::string interface_key(const IID& iid) { return "Interface\\" + guid_to_string(iid); }
std::string class_key(const CLSID& clsid) { return "CLSID\\" + guid_to_string(clsid); }

std::string module_path(HMODULE module) {
  char buffer[4096];
  DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
  // A path that does not fit is cut and its length returned as the buffer size, so a length of
  // 4096 is refused along with 0.
  if (length == 0 || length >= sizeof buffer) throw Failure(E_INVALIDARG, "a module whose path is not known");
  return std::string(buffer, length);
}

// Removes HKCR\path once nothing is left in it.
void remove_if_empty(const std::string& path) {
  RegistryTree tree;
  // A key that cannot be read, an absent one included, is left alone and is no error.
  if (read_registry_tree(HKEY_CLASSES_ROOT, path.c_str(), tree, false) != ERROR_SUCCESS) return;
  if (tree.values.empty() && tree.subkeys.empty())
    check(RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str()), "removing " + path);
}

// Removes HKCR\path's value `name` when it still holds `text`.
void remove_text(const std::string& path, const char* name, const std::string& text) {
  // A value changed since registration stays, and then keeps its key from being removed as empty.
  if (registry_text(HKEY_CLASSES_ROOT, path, name) != text) return;
  RegistryKey key;
  check(RegistryKey::open(HKEY_CLASSES_ROOT, path, KEY_WRITE, key), "opening " + path);
  check(RegDeleteValueA(key, name), "removing a value of " + path);
}

void remove_key(const std::string& path) {
  LONG code = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  // A key already gone counts as removed: an interface without a twin, for one, never had all of
  // kInterfaceParts written by its own registration.
  if (code != ERROR_FILE_NOT_FOUND) check(code, "removing " + path);
}

void register_interface(const proxy_file_entry& entry, const std::string& clsid) {
  std::string key = interface_key(entry.iid());
  set_text(key, nullptr, entry.name() ? entry.name() : "");
  // The count includes IUnknown's three slots: an interface with two methods of its own is written
  // as "5".
  set_text(key + "\\NumMethods", nullptr, std::to_string(entry.slots()));
  set_text(key + "\\ProxyStubClsid32", nullptr, clsid);
  if (const IID* twin = entry.asynchronous_twin()) {
    set_text(key + "\\AsynchronousInterface", nullptr, guid_to_string(*twin));
    // The link back goes under the twin's key, so registering one interface writes to two
    // Interface keys.
    set_text(interface_key(*twin) + "\\SynchronousInterface", nullptr, guid_to_string(entry.iid()));
  }
}

// Leaves an interface that another class serves by now as it is.
void unregister_interface(const proxy_file_entry& entry, const std::string& clsid) {
  std::string key = interface_key(entry.iid());
  // This has to be tested before the loop, which removes the very subkey it reads.
  if (registry_text(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32") != clsid) return;
  for (const char* part : kInterfaceParts) remove_key(key + "\\" + part);
  remove_text(key, nullptr, entry.name() ? entry.name() : "");
  // The key goes only after its parts and its name, since either would make it count as in use; a
  // subkey registration did not write keeps it.
  remove_if_empty(key);
}

// Runs `work` with the class id as text and commits once it returns. Work reports failure only by
// throwing; a plain return, however early, is committed.
template <class Work>
HRESULT in_transaction(const ProxyFileInfo* const* files, const CLSID* clsid, Work&& work) {
  return guarded([&]() -> HRESULT {
    if (!files || !clsid) return E_INVALIDARG;
    RegistryTransaction transaction;
    check(transaction.status(), "beginning a registry transaction");
    work(guid_to_string(*clsid));
    check(transaction.commit(), "committing the registration");
    return S_OK;
  });
}

// Unregistering compares the class key's default value with this text, so keys written under a
// different one would keep their name and stay.
constexpr const char kClassName[] = "PSFactoryBuffer";

}  // namespace
}  // namespace innkeep::rpc

using namespace innkeep;
using namespace innkeep::rpc;

HRESULT NdrDllRegisterProxy(HMODULE module, const ProxyFileInfo* const* files, const CLSID* proxy_stub_clsid) {
  return in_transaction(files, proxy_stub_clsid, [&](const std::string& clsid) {
    // Read before the first write, so a module without a usable path fails with nothing written.
    std::string path = module_path(module);
    each_interface(files, [&](const proxy_file_entry& entry) { register_interface(entry, clsid); });
    std::string key = class_key(*proxy_stub_clsid);
    set_text(key, nullptr, kClassName);
    set_text(key + "\\InprocServer32", nullptr, path);
    set_text(key + "\\InprocServer32", "ThreadingModel", "Both");
  });
}

HRESULT NdrDllUnregisterProxy(HMODULE module, const ProxyFileInfo* const* files, const CLSID* proxy_stub_clsid) {
  return in_transaction(files, proxy_stub_clsid, [&](const std::string& clsid) {
    std::string path = module_path(module);
    each_interface(files, [&](const proxy_file_entry& entry) { unregister_interface(entry, clsid); });
    // The class stays when another library serves it by now.
    std::string key = class_key(*proxy_stub_clsid);
    // This leaves only the work, not the transaction: the interfaces removed above are still
    // committed. The match is on the exact path text.
    if (registry_text(HKEY_CLASSES_ROOT, key + "\\InprocServer32") != path) return;
    // Takes ThreadingModel with it, and must come before remove_if_empty, which keeps a key that
    // has subkeys.
    remove_key(key + "\\InprocServer32");
    remove_text(key, nullptr, kClassName);
    remove_if_empty(key);
  });
}
