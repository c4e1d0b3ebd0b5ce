// A client the cross-process tests start and may kill: it unmarshals every reference of a file
// the export server wrote and holds what it got until its standard input ends.
//
//   reference_holder COUNT FILE
//
// Out: "holding" once it holds COUNT unmarshaled references, "released" once it let them go;
// "failed 0xHRESULT what" before it ends with status 1.
#include <innkeep/apartment.h>
#include <innkeep/com_ptr.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void check(HRESULT hr, const std::string& what) {
  if (SUCCEEDED(hr)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  say(std::string("failed ") + code + " " + what);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COUNT FILE\n", argv[0]);
    return 2;
  }
  const int count = std::stoi(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "joining an STA");
  {
    innkeep::ComPtr<IStream> stream;
    stream.Attach(innkeep::create_memory_stream(bytes));
    std::vector<innkeep::ComPtr<IUnknown>> held(static_cast<size_t>(count));
    for (auto& object : held)
      check(CoUnmarshalInterface(stream.Get(), IID_IUnknown, object.ReleaseAndGetVoidAddress()),
            "unmarshaling a reference");
    say("holding");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  CoUninitialize();
  say("released");
  return 0;
}
