// Applying a parsed registry script to the registry, in register or unregister mode.
#include <innkeep/registry_key.h>
#include <innkeep/registry_transaction.h>
#include <innkeep/registry_tree.h>
#include <innkeep/win32_error.h>

#include "registrar_script.h"

namespace innkeep::registrar {
namespace {

HRESULT from_win32(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

// A tree that is already gone counts as deleted, so a script can run again, or on a machine where
// it never ran, without failing here.
LONG delete_tree_if_present(HKEY parent, const std::string& name) {
  LONG error = RegDeleteTreeA(parent, name.c_str());
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

LONG delete_value_if_present(HKEY key, const std::string& name) {
  LONG error = RegDeleteValueA(key, name.c_str());
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

LONG set_value(HKEY key, const script_value& value) {
  // The parser has already laid the data out as the registry stores it, terminators included. The
  // default value has an empty name, which the registry takes as the key's unnamed value.
  return RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                        static_cast<DWORD>(value.data.size()));
}

// True when the key holds no subkey and no value; the first entry of each is enough to know.
bool is_empty(HKEY key, LONG& error) {
  char name[256];
  DWORD size = sizeof name;
  error = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
  if (error != ERROR_NO_MORE_ITEMS) return false;
  // The enumeration takes the buffer size in and writes a length back, so the size is set anew
  // before the buffer is used again.
  size = sizeof name;
  error = RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
  if (error != ERROR_NO_MORE_ITEMS) return false;
  // Running out of items is the answer looked for and not a failure; left in `error`, it would
  // make unregister_key stop with it.
  error = ERROR_SUCCESS;
  return true;
}

// Works from the top down, since a subkey needs its parent's open handle. A Delete key returns at
// once, so values and subkeys written inside it have no effect. ForceRemove clears the old tree
// and then builds the key afresh; other keys keep whatever they already hold besides the script's
// entries.
LONG register_key(HKEY parent, const script_key& key) {
  if (key.disposition == key_disposition::delete_only) return delete_tree_if_present(parent, key.name);
  if (key.disposition == key_disposition::force_remove) {
    if (LONG error = delete_tree_if_present(parent, key.name)) return error;
  }
  RegistryKey opened;
  if (LONG error = RegistryKey::create(parent, key.name, KEY_ALL_ACCESS, opened)) return error;
  if (key.has_default) {
    if (LONG error = set_value(opened.get(), key.default_value)) return error;
  }
  for (const script_value& value : key.values) {
    if (LONG error = set_value(opened.get(), value)) return error;
  }
  for (const script_key& subkey : key.subkeys) {
    if (LONG error = register_key(opened.get(), subkey)) return error;
  }
  return ERROR_SUCCESS;
}

// Works from the bottom up: subkeys, named values, the default value, and last the key itself if
// nothing is left in it. Entries that others added therefore keep a key alive, except under
// ForceRemove, whose whole tree goes.
LONG unregister_key(HKEY parent, const script_key& key) {
  // A Delete key was never written by the script, so there is nothing of it to take back.
  if (key.disposition == key_disposition::delete_only) return ERROR_SUCCESS;
  if (key.disposition == key_disposition::force_remove) return delete_tree_if_present(parent, key.name);

  bool empty;
  {
    // The inner scope closes this handle before the key is deleted through its parent below.
    RegistryKey opened;
    LONG error = RegistryKey::open(parent, key.name, KEY_ALL_ACCESS, opened);
    // Without the key there can be nothing beneath it to remove either.
    if (error == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (error) return error;
    // Comes first because a key can count as empty, and RegDeleteKeyA accept it, only once its
    // subkeys are gone.
    for (const script_key& subkey : key.subkeys) {
      if ((error = unregister_key(opened.get(), subkey))) return error;
    }
    for (const script_value& value : key.values) {
      if ((error = delete_value_if_present(opened.get(), value.name))) return error;
    }
    // Stands before the default value is touched: a NoRemove key loses the script's subkeys and
    // named values but keeps its default value and itself.
    if (key.disposition == key_disposition::keep_shared) return ERROR_SUCCESS;
    if (key.has_default) {
      if ((error = delete_value_if_present(opened.get(), {}))) return error;
    }
    empty = is_empty(opened.get(), error);
    if (error) return error;
  }
  if (!empty) return ERROR_SUCCESS;
  LONG error = RegDeleteKeyA(parent, key.name.c_str());
  return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

}  // namespace

HRESULT apply(const script& parsed, registry_script_mode mode) {
  for (const script_root& root : parsed) {
    for (const script_key& key : root.keys) {
      // The first error ends the whole run. Changes made up to then are not undone here; that is
      // left to the transaction the caller opened.
      LONG error =
          mode == registry_script_mode::register_keys ? register_key(root.root, key) : unregister_key(root.root, key);
      if (error) return from_win32(error);
    }
  }
  return S_OK;
}

}  // namespace innkeep::registrar

namespace innkeep {
namespace {

registry_script_result script_failure(const registrar::script_error& error) {
  return {DISP_E_EXCEPTION, error.what(), error.line, error.column};
}

}  // namespace

registry_script_result check_registry_script(std::string_view script, const registry_replacements& replacements) {
  try {
    // Only the errors matter, so the tree is dropped. The replacements are needed because parsing
    // works on the replaced text.
    registrar::parse(script, replacements);
    return {};
  } catch (const registrar::script_error& error) {
    return script_failure(error);
  }
}

registry_script_result run_registry_script(std::string_view script, const registry_replacements& replacements,
                                           registry_script_mode mode) {
  registrar::script parsed;
  try {
    // Parsing is complete before the transaction begins, so a script with a syntax error never
    // reaches the registry.
    parsed = registrar::parse(script, replacements);
  } catch (const registrar::script_error& error) {
    return script_failure(error);
  }
  // A script is applied whole or not at all.
  RegistryTransaction transaction;
  // `code` carries the first failure through the three steps: a transaction that did not start
  // applies nothing, and a script that failed part way is not committed.
  HRESULT code = HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.status()));
  if (SUCCEEDED(code)) code = registrar::apply(parsed, mode);
  if (SUCCEEDED(code)) code = HRESULT_FROM_WIN32(static_cast<DWORD>(transaction.commit()));
  if (FAILED(code)) {
    std::string detail = registry_failure_detail();
    return {code, "the registry refused a change of the script" + (detail.empty() ? "" : ": " + detail), 0, 0};
  }
  return {};
}

}  // namespace innkeep
