// A Reservation made through activation, filled with six properties and asked for its summary,
// against a plain C++ record doing the same string work; and a filled Reservation saved to and
// loaded from a memory stream against the same bytes written and read by hand through the same
// kind of stream. Prints the ratio of each pair.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/memory_stream.h>
#include <innkeep/persist.h>

#include <bench_root.h>
#include <benchmark/benchmark.h>
#include <ratio_report.h>
#include <registered_module.h>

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

IReservation* filled_reservation() {
  IReservation* r = nullptr;
  CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation, reinterpret_cast<void**>(&r));
  using Put = HRESULT (STDMETHODCALLTYPE IReservation::*)(BSTR);
  const Put puts[6] = {&IReservation::put_HotelName, &IReservation::put_City,        &IReservation::put_StateProvince,
                       &IReservation::put_Country,   &IReservation::put_ArrivalDate, &IReservation::put_DepartureDate};
  for (int i = 0; i < 6; ++i) {
    BSTR value = SysAllocString(kValues[i]);
    (r->*puts[i])(value);
    SysFreeString(value);
  }
  return r;
}

void rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

void component_save_load(benchmark::State& state) {
  IReservation* record = filled_reservation();
  IPersistStreamInit* persist = nullptr;
  record->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
  IStream* stream = innkeep::create_memory_stream();
  for (auto _ : state) {
    rewind(stream);
    persist->Save(stream, FALSE);
    rewind(stream);
    persist->Load(stream);
  }
  stream->Release();
  persist->Release();
  record->Release();
}

// The peer: the stream's bytes (version, then tag, byte count and characters with their NUL for
// each of six texts) written and read with the same calls on the same kind of stream, each text
// read into a new BSTR that replaces the old one, as a load does.
struct HandWrittenRecord {
  BSTR fields[6];
  void save(IStream* stream) const {
    const DWORD version = 0x300;
    const VARTYPE tag = VT_BSTR;
    stream->Write(&version, sizeof version, nullptr);
    for (BSTR field : fields) {
      DWORD count = SysStringByteLen(field) + sizeof(OLECHAR);
      stream->Write(&tag, sizeof tag, nullptr);
      stream->Write(&count, sizeof count, nullptr);
      stream->Write(field, count, nullptr);
    }
  }
  void load(IStream* stream) {
    DWORD version = 0;
    stream->Read(&version, sizeof version, nullptr);
    for (BSTR& field : fields) {
      VARTYPE tag = 0;
      DWORD count = 0;
      stream->Read(&tag, sizeof tag, nullptr);
      stream->Read(&count, sizeof count, nullptr);
      BSTR text = SysAllocStringByteLen(nullptr, count - sizeof(OLECHAR));
      stream->Read(text, count, nullptr);
      SysFreeString(field);
      field = text;
    }
  }
};

void hand_written_save_load(benchmark::State& state) {
  HandWrittenRecord record;
  for (int i = 0; i < 6; ++i) record.fields[i] = SysAllocString(kValues[i]);
  IStream* stream = innkeep::create_memory_stream();
  for (auto _ : state) {
    rewind(stream);
    record.save(stream);
    rewind(stream);
    record.load(stream);
  }
  stream->Release();
  for (BSTR field : record.fields) SysFreeString(field);
}

BENCHMARK(plain_record);
BENCHMARK(component_record);
BENCHMARK(hand_written_save_load);
BENCHMARK(component_save_load);

constexpr innkeep::bench::Pair kPairs[] = {
    {"fill six fields, get summary", "component_record", "plain_record",
     "a heap-allocated struct of six std::u16string, the summary built by appending"},
    {"save and load a filled record", "component_save_load", "hand_written_save_load",
     "the same bytes written and read by hand through a memory stream, a new BSTR per text"},
};

}  // namespace

int main(int argc, char** argv) {
  // A root of the benchmark's own, with Quorvath registered in it.
  innkeep::bench::bench_root();
  CoInitialize(nullptr);
  HMODULE quorvath = innkeep::bench::load_and_register(QUORVATH_PATH);
  if (quorvath == nullptr) return 1;
  int status = innkeep::bench::run_and_report(argc, argv, kPairs);
  FreeLibrary(quorvath);
  CoUninitialize();
  return status;
}
