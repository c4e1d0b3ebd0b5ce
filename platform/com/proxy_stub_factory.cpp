/*
 * Finds an interface's proxy/stub class in the registry and activates it in process;
 * proxy_stub_factory goes through proxy_stub_class first, while the asynchronous twin is a
 * separate lookup under the same key.
 */
#include "proxy_stub_factory.h"

#include <innkeep/activation.h>
#include <innkeep/registry_key.h>

namespace innkeep::com {

HRESULT proxy_stub_class(REFIID iid, CLSID& clsid) {
  clsid = GUID_NULL;
  auto text = registry_text(HKEY_CLASSES_ROOT, "Interface\\" + guid_to_string(iid) + "\\ProxyStubClsid32");
  auto named = text ? guid_from_string(*text) : std::nullopt;
  // A missing value and text that is no GUID both end here, with clsid left GUID_NULL.
  if (!named) return REGDB_E_IIDNOTREG;
  clsid = *named;
  return S_OK;
}

std::optional<IID> asynchronous_interface(REFIID iid) {
  auto text = registry_text(HKEY_CLASSES_ROOT, "Interface\\" + guid_to_string(iid) + "\\AsynchronousInterface");
  return text ? guid_from_string(*text) : std::nullopt;
}

HRESULT proxy_stub_factory(REFIID iid, ComPtr<IPSFactoryBuffer>& factory) {
  CLSID clsid;
  if (HRESULT hr = proxy_stub_class(iid, clsid); FAILED(hr)) return hr;
  return CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IPSFactoryBuffer,
                          factory.ReleaseAndGetVoidAddress());
}

}  // namespace innkeep::com
