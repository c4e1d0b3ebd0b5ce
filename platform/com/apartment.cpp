#include <innkeep/apartment.h>

namespace {

// One thread's membership: which kind of apartment and how many CoInitialize calls to undo.
struct Membership {
  innkeep::ApartmentKind kind = innkeep::ApartmentKind::none;
  unsigned count = 0;
};

thread_local Membership membership;

}  // namespace

namespace innkeep {
ApartmentKind current_apartment() { return membership.kind; }
}  // namespace innkeep

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) {
  if (reserved != nullptr) return E_INVALIDARG;
  auto wanted = (flags & COINIT_APARTMENTTHREADED) ? innkeep::ApartmentKind::single_threaded
                                                   : innkeep::ApartmentKind::multi_threaded;
  if (membership.count > 0) {
    if (membership.kind != wanted) return RPC_E_CHANGED_MODE;
    ++membership.count;
    return S_FALSE;
  }
  membership.kind = wanted;
  membership.count = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (membership.count == 0) return;
  if (--membership.count == 0) membership.kind = innkeep::ApartmentKind::none;
}
