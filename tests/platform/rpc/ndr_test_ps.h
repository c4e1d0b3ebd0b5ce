#pragma once
// The tables of the NDR engine's test library for ITestNdr, in the form a proxy/stub library
// hands them over, and copies of its format strings a test may change to see a description
// refused.
#include <innkeep/proxy_file.h>

#include <vector>

namespace ndr_test_ps {

extern const unsigned char procedure_format[155];
extern const unsigned char type_format[79];
extern const ProxyFileInfo* const file_list[2];
extern const CLSID* const proxy_stub_clsid;
extern CStdPSFactoryBuffer factory;

// A library of its own whose tables are the test library's but for the format strings given: a
// fresh factory, file record, proxy and stub table each time.
struct variant {
  variant(std::vector<unsigned char> procedures, std::vector<unsigned char> types);
  std::vector<unsigned char> procedures, types;
  MIDL_STUB_DESC stub_desc;
  MIDL_STUBLESS_PROXY_INFO proxy_info;
  MIDL_SERVER_INFO server_info;
  CInterfaceProxyVtbl<7> proxy_table;
  CInterfaceStubVtbl stub_table;
  CInterfaceProxyHeader* proxy_tables[2];
  CInterfaceStubVtbl* stub_tables[2];
  ProxyFileInfo file;
  const ProxyFileInfo* files[2];
  CStdPSFactoryBuffer factory{};
};

}  // namespace ndr_test_ps
