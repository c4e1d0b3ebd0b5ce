/*
 * Creates a COM object and, where the context allows a local or remote server, has OleRun run it
 * before asking for the wanted interface.
 */
#include <innkeep/com_ptr.h>
#include <innkeep/interface_ptr.h>
#include <innkeep/runnable_object.h>

namespace innkeep {

HRESULT create_running_instance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if ((context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) == 0)
    return CoCreateInstance(clsid, outer, context, iid, object);
  ComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(clsid, outer, context, IID_IUnknown, unknown.ReleaseAndGetVoidAddress());
  if (SUCCEEDED(hr)) hr = OleRun(unknown.Get());
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(iid, object);
  // Whichever of the three steps failed, the caller finds null here.
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

}  // namespace innkeep
