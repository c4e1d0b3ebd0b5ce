// Late binding beside early binding: IReservation's HotelName written and read through
// DispInvoke (QUORVATHLib's description, argument coercion, the call) against the same calls
// made on the vtable directly, and the ratio of the two. Finding a name's DISPID is
// measured alone: early binding has no such step.
#include <innkeep/standard_dispatch.h>
#include <innkeep/typelib.h>
#include <reservation.h>

#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text_record.h"

namespace {

// The static's initializer runs on the first call only, so loading the library falls outside later
// timing loops. A failed load ends the process, so callers use the result without a null check.
ITypeInfo* reservation_type() {
  static ITypeInfo* info = [] {
    std::string path = std::string(TLB_DIR) + "/Quorvath.tlb";
    ITypeLib* library = nullptr;
    ITypeInfo* found = nullptr;
    if (FAILED(LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), &library)) ||
        FAILED(library->GetTypeInfoOfGuid(IID_IReservation, &found))) {
      std::fprintf(stderr, "cannot load IReservation from %s\n", path.c_str());
      std::exit(1);
    }
    // The type info holds a reference of its own, which is kept for the life of the process.
    library->Release();
    return found;
  }();
  return info;
}

void Direct_PutThenGet(benchmark::State& state) {
  IReservation* reservation = make_text_record();
  BSTR name = SysAllocString(u"Cardosa");
  for (auto _ : state) {
    // The record copies the text, so one BSTR serves every pass and is freed once after the loop;
    // each get allocates a new string, freed inside it.
    reservation->put_HotelName(name);
    BSTR got = nullptr;
    reservation->get_HotelName(&got);
    benchmark::DoNotOptimize(got);
    SysFreeString(got);
  }
  SysFreeString(name);
  reservation->Release();
}
BENCHMARK(Direct_PutThenGet);

void Dispatch_PutThenGet(benchmark::State& state) {
  IReservation* reservation = make_text_record();
  ITypeInfo* info = reservation_type();
  void* self = reservation;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"Cardosa");
  // Automation passes a property's new value as a named argument with this reserved id, hence one
  // argument and one named argument in the DISPPARAMS below.
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &put_id, 1, 1};
  DISPPARAMS none{};
  for (auto _ : state) {
    // The member is given by its id, 1, so no name lookup enters this timing.
    DispInvoke(self, info, 1, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
    VARIANT got;
    VariantInit(&got);
    DispInvoke(self, info, 1, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr);
    benchmark::DoNotOptimize(got.bstrVal);
    // Frees the string the getter allocated, matching SysFreeString in the direct loop.
    VariantClear(&got);
  }
  VariantClear(&value);
  reservation->Release();
}
BENCHMARK(Dispatch_PutThenGet);

void Dispatch_NameToId(benchmark::State& state) {
  ITypeInfo* info = reservation_type();
  // The case differs from DepartureDate, so the lookup must match names without regard to case.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"departuredate")};
  for (auto _ : state) {
    DISPID id;
    DispGetIDsOfNames(info, names, 1, &id);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(Dispatch_NameToId);

// The strings must equal the names BENCHMARK registers, which are the function names.
constexpr innkeep::bench::Pair kPairs[] = {
    {"property put and get", "Dispatch_PutThenGet", "Direct_PutThenGet",
     "the same put and get called through the vtable of an object whose class the caller cannot see"},
};

}  // namespace

int main(int argc, char** argv) { return innkeep::bench::run_and_report(argc, argv, kPairs); }
