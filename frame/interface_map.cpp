/*
 * Answers interface queries by a linear search of a table that ends at a null iid, then traces the
 * outcome when the module's traits ask for it and debug output is wanted.
 */
#include <frame/interface_map.h>
#include <frame/module.h>
#include <frame/query_trace.h>

#include <innkeep/debug_output.h>

namespace frame {
namespace {

HRESULT find(void* object, const InterfaceEntry* map, REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  for (const InterfaceEntry* e = map; e->iid != nullptr; ++e) {
    if (*e->iid == riid) {
      // The entry's own function yields the pointer for this interface; the reference added next
      // belongs to the caller.
      auto* found = static_cast<IUnknown*>(e->get(object));
      found->AddRef();
      *result = found;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

}  // namespace

HRESULT query_map(void* object, const InterfaceEntry* map, const char* class_name, REFIID riid, void** result) {
  HRESULT hr = find(object, map, riid, result);
  // Every query is traced, a refused null result pointer too.
  if (this_module().traits().trace_queries && innkeep::debug_output_wanted())
    OutputDebugStringA(query_trace_line(class_name, riid, hr).c_str());
  return hr;
}

}  // namespace frame
