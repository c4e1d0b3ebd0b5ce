#pragma once
// The registrar: applies registry scripts, the brace notation in which components describe the
// keys they write under HKEY_CLASSES_ROOT and remove again when they unregister.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49} = s 'Reservation Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// Tokens are separated by white space; names are bare words or single-quoted strings (a quote
// inside one is doubled). Values: s 'text' (REG_SZ), d 'number' (REG_DWORD, decimal or 0x hex),
// b 'hex bytes' (REG_BINARY), m 'one\0two' (REG_MULTI_SZ, items separated by the characters
// \0). %NAME% is replaced by the caller's text before the script is read (%% is a single %),
// which is why a replacement that lands inside a quoted string must double its own quotes.
//
// Register mode creates every key and writes every value; a ForceRemove key is first deleted
// with its subtree, a Delete key is only deleted. Unregister mode removes what the script
// writes: a ForceRemove key with its whole subtree; any other key after its listed subkeys and
// values, and only if nothing else is left in it (another component's entries survive); a
// NoRemove key and its default value are never removed, but the script's keys and named values
// below it are. Root keys are never removed.
//
// The whole script is read before the registry is touched, so a malformed script changes
// nothing and fails with DISP_E_EXCEPTION, the registrar's code for a script it cannot read.
#include <map>
#include <string>
#include <string_view>

#include "guid.h"
#include "hresult.h"
#include "unknown.h"

INNKEEP_GUID(CLSID_Registrar, 0x44EC053A, 0x400F, 0x11D0, 0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3);
INNKEEP_GUID(IID_IRegistrar, 0x44EC053B, 0x400F, 0x11D0, 0x9D, 0xCD, 0x00, 0xA0, 0xC9, 0x03, 0x91, 0xD3);

// The registrar component. Replacements added with AddReplacement apply to every later script
// run through it. Resource forms read the script from a "REGISTRY"-typed (or szType) resource of
// a module file opened as data; File forms read a script file; String forms take the text.
struct IRegistrar : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceRegisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceUnregisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) = 0;
  virtual HRESULT STDMETHODCALLTYPE FileRegister(LPCOLESTR fileName) = 0;
  virtual HRESULT STDMETHODCALLTYPE FileUnregister(LPCOLESTR fileName) = 0;
  virtual HRESULT STDMETHODCALLTYPE StringRegister(LPCOLESTR data) = 0;
  virtual HRESULT STDMETHODCALLTYPE StringUnregister(LPCOLESTR data) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceRegister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResourceUnregister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) = 0;
};
INNKEEP_INTERFACE_ID(IRegistrar, IID_IRegistrar);

namespace innkeep {

// Case-insensitive names, as the registrar compares them.
struct PLATFORM_API replacement_name_less {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
// %NAME% -> text.
using registry_replacements = std::map<std::string, std::string, replacement_name_less>;

enum class registry_script_mode { register_keys, unregister_keys };

// What went wrong with a script: the HRESULT and, for a script that cannot be read, the line
// and column (from 1) in the script as given, with a sentence saying what was expected.
struct registry_script_result {
  HRESULT code = S_OK;
  std::string message;
  size_t line = 0;
  size_t column = 0;
};

// Reads the script without touching the registry: S_OK, or DISP_E_EXCEPTION with the place.
PLATFORM_API registry_script_result check_registry_script(std::string_view script,
                                                          const registry_replacements& replacements);
// Reads the script and applies it in `mode`. A registry call that fails stops the run with its
// error as an HRESULT (FACILITY_WIN32); keys already written stay.
PLATFORM_API registry_script_result run_registry_script(std::string_view script,
                                                        const registry_replacements& replacements,
                                                        registry_script_mode mode);

// A new registrar component, asked for `iid`.
PLATFORM_API HRESULT create_registrar(REFIID iid, void** object);

}  // namespace innkeep
