// A client process of the activation race: activates CLSID_TestLocalServer on the local server,
// prints the HRESULT and the process id of the server that made its object ("0x00000000 1234"),
// and keeps the object until its standard input ends, so that every client of a race holds one
// at once.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/com_ptr.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "local_server_test_class.h"
#include "marshal_test_interfaces.h"

int main() {
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return 1;
  innkeep::ComPtr<ITestCombiner> combiner;
  HRESULT hr = CoCreateInstance(CLSID_TestLocalServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCombiner,
                                combiner.ReleaseAndGetVoidAddress());
  std::string server = "-";
  if (SUCCEEDED(hr)) {
    LONG sum = 0;
    BSTR joined = nullptr;
    hr = combiner->Combine(1, 2, nullptr, &sum, &joined);
    if (SUCCEEDED(hr)) {
      server.clear();
      for (UINT i = 0; i < SysStringLen(joined); ++i) server += static_cast<char>(joined[i]);
    }
    SysFreeString(joined);
  }
  std::printf("0x%08X %s\n", static_cast<unsigned>(hr), server.c_str());
  std::fflush(stdout);
  char rest[64];
  while (::read(0, rest, sizeof rest) > 0) {
  }
  combiner = nullptr;
  CoUninitialize();
  return 0;
}
