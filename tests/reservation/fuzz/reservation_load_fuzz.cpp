// Feeds arbitrary bytes to a Reservation's Load, as a queue would: nothing in them may crash it,
// leak or make it allocate what the stream does not hold.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/memory_stream.h>
#include <innkeep/module.h>
#include <innkeep/persist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <Quorvath.h>

namespace {

bool prepare() {
  std::string root = (std::filesystem::temp_directory_path() / "innkeep-fuzz-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return false;
  setenv("INNKEEP_ROOT", root.c_str(), 1);
  CoInitialize(nullptr);
  HMODULE quorvath = LoadLibraryA(QUORVATH_PATH);
  auto register_server =
      quorvath ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(quorvath, "DllRegisterServer")) : nullptr;
  return register_server != nullptr && SUCCEEDED(register_server());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = prepare();
  if (!ready) {
    std::fprintf(stderr, "cannot register %s\n", QUORVATH_PATH);
    std::abort();
  }
  IPersistStreamInit* persist = nullptr;
  if (FAILED(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                              reinterpret_cast<void**>(&persist))))
    std::abort();
  IStream* stream = innkeep::create_memory_stream(std::vector<uint8_t>(data, data + size));
  persist->Load(stream);
  stream->Release();
  persist->Release();
  return 0;
}
