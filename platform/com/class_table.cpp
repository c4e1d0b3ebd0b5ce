#include "class_table.h"

#include <innkeep/apartment.h>
#include <innkeep/class_registration.h>
#include <innkeep/com_ptr.h>
#include <innkeep/debug_output.h>
#include <innkeep/entry_guard.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "reference_bytes.h"
#include "rendezvous.h"

namespace innkeep::com {
namespace {

struct Registration {
  DWORD cookie = 0;
  CLSID clsid{};
  bool single_use = false;
  bool suspended = false;
  bool used = false;               // a single-use class object someone connected to
  std::vector<uint8_t> reference;  // table-strong, for other processes and apartments
  std::string rendezvous;          // its file while published, else empty
};

class ClassTable {
 public:
  HRESULT add(Registration registration, DWORD& cookie) {
    std::lock_guard guard(lock_);
    bool taken = std::any_of(entries_.begin(), entries_.end(),
                             [&](const Registration& entry) { return entry.clsid == registration.clsid; });
    if (taken) return CO_E_OBJISREG;
    registration.cookie = cookie = next_cookie_++;
    entries_.push_back(std::move(registration));
    if (!entries_.back().suspended) publish(entries_.back());
    return S_OK;
  }

  // The registration of `cookie`, out of the table; false when there is none.
  bool take(DWORD cookie, Registration& taken) {
    std::lock_guard guard(lock_);
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Registration& entry) { return entry.cookie == cookie; });
    if (found == entries_.end()) return false;
    taken = std::move(*found);
    entries_.erase(found);
    if (!taken.rendezvous.empty()) withdraw_rendezvous(taken.rendezvous, taken.reference);
    return true;
  }

  void resume() {
    std::lock_guard guard(lock_);
    for (Registration& entry : entries_) {
      if (!entry.suspended) continue;
      entry.suspended = false;
      publish(entry);
    }
  }

  // The reference of the class's live registration; a single-use one is used up by it.
  bool reference_of(REFCLSID clsid, std::vector<uint8_t>& reference) {
    std::lock_guard guard(lock_);
    for (Registration& entry : entries_) {
      if (entry.clsid != clsid || entry.suspended || entry.used) continue;
      reference = entry.reference;
      if (entry.single_use) {
        entry.used = true;
        unpublish(entry);
      }
      return true;
    }
    return false;
  }

 private:
  // Other processes find the class from now on; when the file cannot be written they do not,
  // which is all the registration can lose, so it stands and the reason is told the debugger.
  static void publish(Registration& entry) {
    try {
      std::string path = rendezvous_path(entry.clsid, entry.single_use);
      publish_rendezvous(path, entry.reference);
      entry.rendezvous = path;
    } catch (const std::system_error& error) {
      OutputDebugStringA(("CoRegisterClassObject: " + std::string(error.what()) + "\n").c_str());
    }
  }
  static void unpublish(Registration& entry) {
    if (entry.rendezvous.empty()) return;
    withdraw_rendezvous(entry.rendezvous, entry.reference);
    entry.rendezvous.clear();
  }

  std::mutex lock_;
  std::vector<Registration> entries_;
  DWORD next_cookie_ = 1;
};

ClassTable& table() {
  static auto* classes = new ClassTable;  // never destroyed: registrations may outlive statics
  return *classes;
}

constexpr DWORD kUseFlags = REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE;

}  // namespace

HRESULT registered_class_object(REFCLSID clsid, REFIID iid, void** object) {
  *object = nullptr;
  std::vector<uint8_t> reference;
  if (!table().reference_of(clsid, reference)) return S_FALSE;
  return unmarshal_from_bytes(reference, iid, object);
}

}  // namespace innkeep::com

using namespace innkeep;
using namespace innkeep::com;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, DWORD* cookie) {
  return guarded([&]() -> HRESULT {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (object == nullptr) return E_INVALIDARG;
    // Only activations for a local server look in the table: a registration for another context
    // would never be found.
    if ((context & CLSCTX_LOCAL_SERVER) == 0) return E_INVALIDARG;
    if ((flags & ~(kUseFlags | REGCLS_SUSPENDED)) != 0 || (flags & kUseFlags) == kUseFlags) return E_INVALIDARG;
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    Registration registration{.cookie = 0,
                              .clsid = clsid,
                              .single_use = (flags & kUseFlags) == REGCLS_SINGLEUSE,
                              .suspended = (flags & REGCLS_SUSPENDED) != 0};
    // Offered as what activation asks of it, so that a client's proxy needs no question first;
    // as IUnknown where IClassFactory cannot be marshaled (a root without the platform's
    // classes), which this process's own activations still find.
    ComPtr<IClassFactory> factory;
    HRESULT hr = E_NOINTERFACE;
    if (SUCCEEDED(object->QueryInterface(IID_IClassFactory, factory.ReleaseAndGetVoidAddress())))
      hr = marshal_to_bytes(object, IID_IClassFactory, MSHCTX_LOCAL, MSHLFLAGS_TABLESTRONG, registration.reference);
    if (FAILED(hr))
      hr = marshal_to_bytes(object, IID_IUnknown, MSHCTX_LOCAL, MSHLFLAGS_TABLESTRONG, registration.reference);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> reference = registration.reference;
    hr = table().add(std::move(registration), *cookie);
    if (FAILED(hr)) release_bytes(reference);
    return hr;
  });
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  return guarded([&]() -> HRESULT {
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    Registration taken;
    if (!table().take(cookie, taken)) return CO_E_OBJNOTREG;
    return release_bytes(taken.reference);
  });
}

HRESULT CoResumeClassObjects() {
  return guarded([&]() -> HRESULT {
    if (current_apartment() == ApartmentKind::none) return CO_E_NOTINITIALIZED;
    table().resume();
    return S_OK;
  });
}
