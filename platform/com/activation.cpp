/*
 * Finds class objects by asking the installed activators in rank order, creates objects from them,
 * and translates between ProgIDs and CLSIDs through the registry. CoGetClassObject and
 * CoCreateInstance share one search and require the calling thread to be in an apartment. The
 * search also yields the class's model, which decides whether the object is created on the calling
 * thread or in another apartment. The exported functions run their bodies inside guarded, and
 * those with an output clear it before the work that can fail.
 */
#include <innkeep/activation.h>
#include <innkeep/activator.h>
#include <innkeep/apartment.h>
#include <innkeep/codepage.h>
#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/registry_key.h>
#include <innkeep/task_memory.h>

#include "activators.h"
#include "inproc_servers.h"
#include "object_placement.h"

namespace {

std::string class_key(REFCLSID clsid) { return "CLSID\\" + innkeep::guid_to_string(clsid); }

}  // namespace

namespace innkeep {

namespace {

// The model found travels with the class object: CoCreateInstance places the object by it.
HRESULT search_from(int first, const ClassQuery& query, FoundClass& found) {
  found = FoundClass{};
  for (int rank = first; rank < kActivatorRanks; ++rank) {
    const Activator* activator = com::activator_at(rank);
    // Skips empty slots and activators that share no context bit with the query.
    if (activator == nullptr || (activator->contexts & query.context) == 0) continue;
    HRESULT hr = activator->find(query, found);
    // S_FALSE passes the query to the next rank. Another result ends the search, a failure
    // included, so a failing activator keeps later ranks from being asked.
    if (hr != S_FALSE) return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace

HRESULT find_class_object(const ClassQuery& query, FoundClass& found) { return search_from(0, query, found); }

HRESULT find_class_object_after(ActivatorRank rank, const ClassQuery& query, FoundClass& found) {
  // Starting one rank later lets an activator pass a query on without being asked again itself.
  // After the last rank the loop does not run and the class counts as not registered.
  return search_from(static_cast<int>(rank) + 1, query, found);
}

}  // namespace innkeep

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID riid, void** object) {
  return innkeep::guarded([&]() -> HRESULT {
    // Checked and cleared before the other arguments, so that later failures leave the caller a
    // null pointer.
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (server != nullptr) return E_INVALIDARG;  // no remote machines
    if (innkeep::current_apartment() == innkeep::ApartmentKind::none) return CO_E_NOTINITIALIZED;
    innkeep::FoundClass found;
    HRESULT hr = innkeep::find_class_object({clsid, context, riid}, found);
    *object = found.object;
    return hr;
  });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  return innkeep::guarded([&]() -> HRESULT {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (innkeep::current_apartment() == innkeep::ApartmentKind::none) return CO_E_NOTINITIALIZED;
    innkeep::FoundClass found;
    // Asks for IID_IClassFactory, not the caller's riid: the static_cast below relies on it, and
    // riid applies to the object the factory makes.
    HRESULT hr = innkeep::find_class_object({clsid, context, IID_IClassFactory}, found);
    innkeep::ComPtr<IClassFactory> factory;  // released even when the server throws
    // Attach takes over the reference without adding one, and does so before the result is
    // checked.
    factory.Attach(static_cast<IClassFactory*>(found.object));
    if (FAILED(hr)) return hr;
    // With a home apartment the creation is handed to it; without one the factory is called
    // directly on this thread.
    if (auto home = innkeep::com::home_apartment(found.model))
      return innkeep::com::create_in(*home, factory.Get(), outer, riid, object);
    return factory->CreateInstance(outer, riid, object);
  });
}

void CoFreeUnusedLibraries() {
  // Nothing to report: a server that could not be freed stays loaded, as one that is in use does.
  innkeep::guarded([] {
    innkeep::com::free_unused_servers();
    return S_OK;
  });
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid) {
  return innkeep::guarded([&]() -> HRESULT {
    if (progid == nullptr || clsid == nullptr) return E_INVALIDARG;
    *clsid = GUID_NULL;
    auto text = innkeep::registry_text(HKEY_CLASSES_ROOT, innkeep::to_utf8(progid) + "\\CLSID");
    // An unknown ProgID and a malformed CLSID text give the same error, and clsid stays GUID_NULL
    // in both cases.
    if (!text) return CO_E_CLASSSTRING;
    auto parsed = innkeep::guid_from_string(*text);
    if (!parsed) return CO_E_CLASSSTRING;
    *clsid = *parsed;
    return S_OK;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid) {
  return innkeep::guarded([&]() -> HRESULT {
    if (progid == nullptr) return E_INVALIDARG;
    *progid = nullptr;
    auto text = innkeep::registry_text(HKEY_CLASSES_ROOT, class_key(clsid) + "\\ProgID");
    if (!text) return REGDB_E_CLASSNOTREG;
    std::u16string wide = innkeep::to_utf16(*text);
    // The caller frees this with CoTaskMemFree. The extra character is for the terminator, and
    // progid is set once the copy is complete.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(wide.begin(), wide.end(), copy);
    copy[wide.size()] = 0;
    *progid = copy;
    return S_OK;
  });
}
