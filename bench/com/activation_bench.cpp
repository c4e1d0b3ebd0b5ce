// Making a Reservation through activation, against asking its class object directly: the
// component's own new and QueryInterface, which is all activation adds its lookup to. Prints the
// ratio of the two.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <registered_module.h>

#include <cstdio>

#include <Quorvath.h>

namespace {

IClassFactory* reservation_factory = nullptr;

// The peer: the class object, asked once, makes each object (new, then QueryInterface).
void class_object_creates(benchmark::State& state) {
  for (auto _ : state) {
    IReservation* r = nullptr;
    reservation_factory->CreateInstance(nullptr, IID_IReservation, reinterpret_cast<void**>(&r));
    benchmark::DoNotOptimize(r);
    r->Release();
  }
}

void co_create_instance(benchmark::State& state) {
  for (auto _ : state) {
    IReservation* r = nullptr;
    CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation, reinterpret_cast<void**>(&r));
    benchmark::DoNotOptimize(r);
    r->Release();
  }
}

BENCHMARK(class_object_creates);
BENCHMARK(co_create_instance);

constexpr innkeep::bench::Pair kPairs[] = {
    {"make a Reservation and release it", "co_create_instance", "class_object_creates",
     "the class object, asked for once, makes each object: its new and QueryInterface"},
};

}  // namespace

int main(int argc, char** argv) {
  // A root of the benchmark's own, with Quorvath registered in it.
  innkeep::bench::bench_root();
  CoInitialize(nullptr);
  HMODULE quorvath = innkeep::bench::load_and_register(QUORVATH_PATH);
  if (quorvath == nullptr) return 1;
  if (FAILED(CoGetClassObject(CLSID_Reservation, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&reservation_factory)))) {
    std::fprintf(stderr, "cannot activate the Reservation class of %s\n", QUORVATH_PATH);
    return 1;
  }
  int status = innkeep::bench::run_and_report(argc, argv, kPairs);
  reservation_factory->Release();
  FreeLibrary(quorvath);
  CoUninitialize();
  return status;
}
