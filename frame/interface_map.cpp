#include <frame/interface_map.h>
#include <frame/module.h>
#include <frame/query_trace.h>

#include <innkeep/debug_output.h>

namespace frame {

HRESULT query_map(void* object, const InterfaceEntry* map, const char* class_name, REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  HRESULT hr = E_NOINTERFACE;
  for (const InterfaceEntry* e = map; e->iid != nullptr; ++e) {
    if (*e->iid == riid) {
      auto* found = static_cast<IUnknown*>(e->get(object));
      found->AddRef();
      *result = found;
      hr = S_OK;
      break;
    }
  }
  if (this_module().traits().trace_queries && innkeep::debug_output_wanted())
    OutputDebugStringA(query_trace_line(class_name, riid, hr).c_str());
  return hr;
}

}  // namespace frame
