// Late binding beside early binding: IReservation's HotelName written and read through
// DispInvoke (QUORVATHLib's description, argument coercion, the libffi call) against the same
// calls made on the vtable directly, and the ratio of the two. Finding a name's DISPID is
// measured alone: early binding has no such step.
#include <innkeep/standard_dispatch.h>
#include <innkeep/typelib.h>
#include <reservation.h>

#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A record that keeps one text for every property: enough to measure the call path. Not final,
// and reached through a pointer the compiler cannot see through, so the direct calls stay
// calls through the vtable, as a client's are.
class Record : public IReservation {
 public:
  ~Record() { SysFreeString(text_); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_HotelName(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_HotelName(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_City(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_City(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_StateProvince(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_StateProvince(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_Country(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_Country(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_ArrivalDate(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_ArrivalDate(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_DepartureDate(BSTR* v) override { return get(v); }
  HRESULT STDMETHODCALLTYPE put_DepartureDate(BSTR v) override { return put(v); }
  HRESULT STDMETHODCALLTYPE get_Summary(BSTR* v) override { return get(v); }

 private:
  HRESULT get(BSTR* v) {
    *v = SysAllocStringLen(text_, SysStringLen(text_));
    return S_OK;
  }
  HRESULT put(BSTR v) { return SysReAllocStringLen(&text_, v, SysStringLen(v)) ? S_OK : E_OUTOFMEMORY; }
  BSTR text_ = nullptr;
};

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
    library->Release();
    return found;
  }();
  return info;
}

void Direct_PutThenGet(benchmark::State& state) {
  Record record;
  IReservation* reservation = &record;
  benchmark::DoNotOptimize(reservation);
  BSTR name = SysAllocString(u"Cardosa");
  for (auto _ : state) {
    reservation->put_HotelName(name);
    BSTR got = nullptr;
    reservation->get_HotelName(&got);
    benchmark::DoNotOptimize(got);
    SysFreeString(got);
  }
  SysFreeString(name);
}
BENCHMARK(Direct_PutThenGet);

void Dispatch_PutThenGet(benchmark::State& state) {
  Record record;
  ITypeInfo* info = reservation_type();
  void* self = static_cast<IReservation*>(&record);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"Cardosa");
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &put_id, 1, 1};
  DISPPARAMS none{};
  for (auto _ : state) {
    DispInvoke(self, info, 1, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
    VARIANT got;
    VariantInit(&got);
    DispInvoke(self, info, 1, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr);
    benchmark::DoNotOptimize(got.bstrVal);
    VariantClear(&got);
  }
  VariantClear(&value);
}
BENCHMARK(Dispatch_PutThenGet);

void Dispatch_NameToId(benchmark::State& state) {
  ITypeInfo* info = reservation_type();
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"departuredate")};
  for (auto _ : state) {
    DISPID id;
    DispGetIDsOfNames(info, names, 1, &id);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(Dispatch_NameToId);

constexpr innkeep::bench::Pair kPairs[] = {
    {"property put and get", "Dispatch_PutThenGet", "Direct_PutThenGet",
     "the same put and get called through the vtable of an object the compiler cannot see"},
};

}  // namespace

int main(int argc, char** argv) { return innkeep::bench::run_and_report(argc, argv, kPairs); }
