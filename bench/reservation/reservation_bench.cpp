// A Reservation made through activation, filled with six properties and asked for its summary,
// against a plain C++ record doing the same string work. Prints the ratio of the two.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/module.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>

#include <cstdio>
#include <string>

#include <Quorvath.h>

namespace {

const char16_t* const kValues[6] = {u"Grand Hotel", u"Vienna", u"Wien", u"Austria", u"9/1/2000", u"9/23/2000"};

// The peer: the same six copies in and the same summary text out, with std::u16string.
struct PlainReservation {
  std::u16string fields[6];
  std::u16string summary() const {
    static const char16_t* const labels[6] = {u"\n  Hotel Name:     ", u"\n  City:           ",
                                              u"\n  StateProvince:  ", u"\n  Country:        ",
                                              u"\n  ArrivalDate:    ", u"\n  DepartureDate:  "};
    std::u16string text = u"Reservation Summary Details:";
    for (int i = 0; i < 6; ++i) text += labels[i] + fields[i];
    return text;
  }
};

void plain_record(benchmark::State& state) {
  for (auto _ : state) {
    auto* r = new PlainReservation;
    for (int i = 0; i < 6; ++i) r->fields[i] = kValues[i];
    std::u16string s = r->summary();
    benchmark::DoNotOptimize(s.data());
    delete r;
  }
}

void component_record(benchmark::State& state) {
  BSTR values[6];
  for (int i = 0; i < 6; ++i) values[i] = SysAllocString(kValues[i]);
  for (auto _ : state) {
    IReservation* r = nullptr;
    CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation, reinterpret_cast<void**>(&r));
    r->put_HotelName(values[0]);
    r->put_City(values[1]);
    r->put_StateProvince(values[2]);
    r->put_Country(values[3]);
    r->put_ArrivalDate(values[4]);
    r->put_DepartureDate(values[5]);
    BSTR summary = nullptr;
    r->get_Summary(&summary);
    benchmark::DoNotOptimize(summary);
    SysFreeString(summary);
    r->Release();
  }
  for (BSTR v : values) SysFreeString(v);
}

BENCHMARK(plain_record);
BENCHMARK(component_record);

constexpr innkeep::bench::Pair kPairs[] = {
    {"fill six fields, get summary", "component_record", "plain_record"},
};

}  // namespace

int main(int argc, char** argv) {
  // A root of the benchmark's own, with Quorvath registered in it.
  innkeep::bench::bench_root();
  CoInitialize(nullptr);
  HMODULE quorvath = LoadLibraryA(QUORVATH_PATH);
  auto register_server = quorvath ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(quorvath, "DllRegisterServer"))
                                  : nullptr;
  if (register_server == nullptr || FAILED(register_server())) {
    std::fprintf(stderr, "cannot register %s\n", QUORVATH_PATH);
    return 1;
  }
  int status = innkeep::bench::run_and_report(argc, argv, kPairs);
  FreeLibrary(quorvath);
  CoUninitialize();
  return status;
}
