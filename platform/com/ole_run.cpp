/*
 * Puts an object into its running state through IRunnableObject; an object without that interface
 * succeeds with nothing done.
 */
#include <innkeep/runnable_object.h>

HRESULT OleRun(IUnknown* object) {
  if (object == nullptr) return E_INVALIDARG;
  IRunnableObject* runnable = nullptr;
  if (FAILED(object->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || runnable == nullptr)
    return S_OK;  // no running state to enter
  HRESULT hr = runnable->Run(nullptr);
  runnable->Release();
  return hr;
}
