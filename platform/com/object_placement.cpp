/*
 * Decides whether a new object belongs in another apartment than its creator's and, if so, makes
 * it there. The object crosses back as a marshaled reference in a memory stream, written in the
 * home apartment, then rewound and unmarshaled in the calling one.
 */
#include "object_placement.h"

#include <innkeep/com_ptr.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>

namespace innkeep::com {

std::shared_ptr<Apartment> home_apartment(ThreadingModel model) {
  ApartmentKind here = current_apartment();
  if (model == ThreadingModel::apartment && here == ApartmentKind::multi_threaded) return host_apartment();
  if (model == ThreadingModel::free && here == ApartmentKind::single_threaded) return multi_threaded_apartment();
  return nullptr;
}

HRESULT create_in(Apartment& home, IClassFactory* factory, IUnknown* outer, REFIID iid, void** object) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  ComPtr<IStream> reference;
  reference.Attach(create_memory_stream());
  // By value: a call that fails early (its apartment torn down) may still be served.
  auto make = [factory = ComPtr<IClassFactory>(factory), reference, made_iid = IID(iid)](const CallRequest&) {
    ComPtr<IUnknown> created;
    HRESULT hr = factory->CreateInstance(nullptr, made_iid, created.ReleaseAndGetVoidAddress());
    // Flags of 0 marshal normally: the reference holds the object, which therefore outlives
    // `created`.
    if (SUCCEEDED(hr)) hr = CoMarshalInterface(reference.Get(), made_iid, created.Get(), MSHCTX_INPROC, nullptr, 0);
    return CallReply{hr, {}};
  };
  CallReply made = home.call(CallRequest{}, make);
  if (FAILED(made.result)) return made.result;
  // Marshaling left the stream's position after the reference, and unmarshaling reads from the
  // position.
  LARGE_INTEGER start{};
  if (HRESULT hr = reference->Seek(start, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
  HRESULT hr = CoUnmarshalInterface(reference.Get(), iid, object);
  if (FAILED(hr)) {
    // The failed attempt may have moved the position, and the release has to read the same
    // reference from its start.
    reference->Seek(start, STREAM_SEEK_SET, nullptr);
    CoReleaseMarshalData(reference.Get());  // the object goes again in its apartment
  }
  return hr;
}

}  // namespace innkeep::com
