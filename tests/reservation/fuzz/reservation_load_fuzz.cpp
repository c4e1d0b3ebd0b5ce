// Feeds arbitrary bytes to a Reservation's Load, as a queue would: nothing in them may crash it,
// leak or make it allocate what the stream does not hold. Whatever loads must save, and what it
// saves must load into a new object that saves the same bytes again.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/memory_stream.h>
#include <innkeep/module.h>
#include <innkeep/persist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <Quorvath.h>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The run's own root, removed when the process ends so that runs leave nothing behind.
std::string fuzz_root;

void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(fuzz_root, ignored);
}

bool prepare() {
  fuzz_root = (std::filesystem::temp_directory_path() / "innkeep-fuzz-XXXXXX").string();
  if (mkdtemp(fuzz_root.data()) == nullptr) return false;
  std::atexit(remove_root);
  setenv("INNKEEP_ROOT", fuzz_root.c_str(), 1);
  CoInitialize(nullptr);
  HMODULE quorvath = LoadLibraryA(QUORVATH_PATH);
  auto register_server =
      quorvath ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(quorvath, "DllRegisterServer")) : nullptr;
  return register_server != nullptr && SUCCEEDED(register_server());
}

IPersistStreamInit* make() {
  IPersistStreamInit* persist = nullptr;
  if (FAILED(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                              reinterpret_cast<void**>(&persist))))
    std::abort();
  return persist;
}

HRESULT load(IPersistStreamInit* persist, std::vector<uint8_t> bytes) {
  IStream* stream = innkeep::create_memory_stream(std::move(bytes));
  HRESULT hr = persist->Load(stream);
  stream->Release();
  return hr;
}

std::vector<uint8_t> save(IPersistStreamInit* persist) {
  IStream* stream = innkeep::create_memory_stream();
  require(persist->Save(stream, TRUE) == S_OK);
  HRESULT read = S_OK;
  std::vector<uint8_t> saved = innkeep::stream_contents(stream, &read);
  require(read == S_OK);
  stream->Release();
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = prepare();
  if (!ready) {
    std::fprintf(stderr, "cannot register %s\n", QUORVATH_PATH);
    std::abort();
  }
  IPersistStreamInit* persist = make();
  if (load(persist, std::vector<uint8_t>(data, data + size)) == S_OK) {
    require(persist->IsDirty() == S_FALSE);
    std::vector<uint8_t> saved = save(persist);
    IPersistStreamInit* copy = make();
    require(load(copy, saved) == S_OK);
    require(save(copy) == saved);
    copy->Release();
  }
  persist->Release();
  return 0;
}
