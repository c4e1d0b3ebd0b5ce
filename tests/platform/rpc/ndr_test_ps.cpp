#include "ndr_test_ps.h"

#include <innkeep/task_memory.h>

#include <cstring>

#include "ndr_test_interface.h"

namespace ndr_test_ps {

// clang-format off
const unsigned char procedure_format[155] = {
    // Add, slot 3, at 0: a 20-byte stack, three arguments and the result.
    0x33, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x14, 0x00, 0x10, 0x00, 0x24, 0x00, 0x04, 0x04,
    0x48, 0x00, 0x04, 0x00, 0x08, 0x00,  // a: [in] FC_LONG
    0x48, 0x00, 0x08, 0x00, 0x06, 0x00,  // b: [in] FC_SHORT
    0x50, 0x21, 0x0C, 0x00, 0x08, 0x00,  // total: [out] FC_LONG by simple reference
    0x70, 0x00, 0x10, 0x00, 0x08, 0x00,  // result
    // SumItems, slot 4, at 40.
    0x33, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x14, 0x00, 0x08, 0x00, 0x24, 0x00, 0x06, 0x04,
    0x48, 0x00, 0x04, 0x00, 0x08, 0x00,  // count: [in] FC_LONG
    0x0B, 0x00, 0x08, 0x00, 0x02, 0x00,  // items: [in] type 2
    0x50, 0x21, 0x0C, 0x00, 0x08, 0x00,  // sum: [out] FC_LONG
    0x70, 0x00, 0x10, 0x00, 0x08, 0x00,  // result
    // Reverse, slot 5, at 80.
    0x33, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x07, 0x03,
    0x0B, 0x00, 0x04, 0x00, 0x10, 0x00,  // in: [in] type 16
    0x13, 0x00, 0x08, 0x00, 0x28, 0x00,  // out: [out] type 40
    0x70, 0x00, 0x0C, 0x00, 0x08, 0x00,  // result
    // Mix, slot 6, at 114: the double takes two stack slots.
    0x33, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x18, 0x00, 0x00, 0x00, 0x08, 0x00, 0x07, 0x04,
    0x48, 0x00, 0x04, 0x00, 0x0C, 0x00,  // scale: [in] FC_DOUBLE
    0x1B, 0x01, 0x0C, 0x00, 0x2C, 0x00,  // text: [in, out] simple reference to type 44
    0x50, 0x21, 0x10, 0x00, 0x0B, 0x00,  // big: [out] FC_HYPER
    0x70, 0x00, 0x14, 0x00, 0x08, 0x00,  // result
    0x00};

const unsigned char type_format[79] = {
    0x00, 0x00,
    0x11, 0x00, 0x02, 0x00,                                      //  2: FC_RP to 6
    0x1B, 0x01, 0x02, 0x00, 0x28, 0x00, 0x04, 0x00, 0x06, 0x5B,  //  6: FC_CARRAY of shorts, counted by the LONG at stack 4
    0x12, 0x00, 0x02, 0x00,                                      // 16: FC_UP to 20
    0x17, 0x03, 0x08, 0x00, 0x06, 0x00, 0x08, 0x06, 0x06, 0x5B,  // 20: FC_CSTRUCT {LONG, SHORT, SHORT}, array at 30
    0x1B, 0x03, 0x04, 0x00, 0x06, 0x00, 0xFC, 0xFF, 0x08, 0x5B,  // 30: FC_CARRAY of LONGs, counted by the SHORT 4 before
    0x11, 0x04, 0xE6, 0xFF,                                      // 40: FC_RP on the stack to 16
    0xB4, 0x83, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00,  // 44: FC_USER_MARSHAL, BSTR, wire type at 54
    0x12, 0x00, 0x02, 0x00,                                      // 54: FC_UP to 58
    0x17, 0x03, 0x08, 0x00, 0x06, 0x00, 0x08, 0x08, 0x5C, 0x5B,  // 58: FC_CSTRUCT {LONG, LONG}, array at 68
    0x1B, 0x01, 0x02, 0x00, 0x09, 0x00, 0xFC, 0xFF, 0x06, 0x5B,  // 68: FC_CARRAY of shorts, counted by the ULONG 4 before
    0x00};
// clang-format on

namespace {

const USER_MARSHAL_ROUTINE_QUADRUPLE user_marshal_routines[1] = {
    {reinterpret_cast<USER_MARSHAL_SIZING_ROUTINE>(&BSTR_UserSize),
     reinterpret_cast<USER_MARSHAL_MARSHALLING_ROUTINE>(&BSTR_UserMarshal),
     reinterpret_cast<USER_MARSHAL_UNMARSHALLING_ROUTINE>(&BSTR_UserUnmarshal),
     reinterpret_cast<USER_MARSHAL_FREEING_ROUTINE>(&BSTR_UserFree)}};

const unsigned short entries[] = {0, 40, 80, 114};  // slots 3 to 6
const unsigned short* const offsets = entries - 3;
void* const kMark = reinterpret_cast<void*>(~uintptr_t{0});

MIDL_STUB_DESC stub_desc_of(const unsigned char* types) {
  return {.pfnAllocate = NdrOleAllocate,
          .pfnFree = NdrOleFree,
          .pFormatTypes = types,
          .fCheckBounds = 1,
          .Version = 0x00050002,
          .MIDLVersion = 0x050100A4,
          .aUserMarshalQuadruple = user_marshal_routines,
          .mFlags = 1};
}

CInterfaceProxyVtbl<7> proxy_table_of(const MIDL_STUBLESS_PROXY_INFO* info) {
  return {{info, &IID_ITestNdr},
          {reinterpret_cast<void*>(&IUnknown_QueryInterface_Proxy), reinterpret_cast<void*>(&IUnknown_AddRef_Proxy),
           reinterpret_cast<void*>(&IUnknown_Release_Proxy), kMark, kMark, kMark, kMark}};
}

CInterfaceStubVtbl stub_table_of(const MIDL_SERVER_INFO* info) {
  return {{&IID_ITestNdr, info, 7, nullptr},
          {CStdStubBuffer_QueryInterface, CStdStubBuffer_AddRef, CStdStubBuffer_Release, CStdStubBuffer_Connect,
           CStdStubBuffer_Disconnect, CStdStubBuffer_Invoke, CStdStubBuffer_IsIIDSupported, CStdStubBuffer_CountRefs,
           CStdStubBuffer_DebugServerQueryInterface, CStdStubBuffer_DebugServerRelease}};
}

int lookup(const IID* iid, int* index) {
  if (std::memcmp(iid, &IID_ITestNdr, sizeof(IID)) != 0) return 0;
  *index = 0;
  return 1;
}

const char* const names[] = {"ITestNdr", nullptr};

const MIDL_STUB_DESC stub_desc = stub_desc_of(type_format);
const MIDL_STUBLESS_PROXY_INFO proxy_info = {&stub_desc, procedure_format, offsets, nullptr, 0, nullptr};
const MIDL_SERVER_INFO server_info = {&stub_desc, nullptr, procedure_format, offsets, nullptr, nullptr, 0, nullptr};
CInterfaceProxyVtbl<7> proxy_table = proxy_table_of(&proxy_info);
CInterfaceStubVtbl stub_table = stub_table_of(&server_info);
CInterfaceProxyHeader* const proxy_tables[] = {&proxy_table.header, nullptr};
CInterfaceStubVtbl* const stub_tables[] = {&stub_table, nullptr};
const ProxyFileInfo file = {proxy_tables, stub_tables, names, nullptr, lookup, 1, 2, nullptr, 0, 0, 0};

}  // namespace

const ProxyFileInfo* const file_list[2] = {&file, nullptr};
const CLSID* const proxy_stub_clsid = &CLSID_TestNdrPS;
CStdPSFactoryBuffer factory = {};

variant::variant(std::vector<unsigned char> p, std::vector<unsigned char> t)
    : procedures(std::move(p)),
      types(std::move(t)),
      stub_desc(stub_desc_of(types.data())),
      proxy_info{&stub_desc, procedures.data(), offsets, nullptr, 0, nullptr},
      server_info{&stub_desc, nullptr, procedures.data(), offsets, nullptr, nullptr, 0, nullptr},
      proxy_table(proxy_table_of(&proxy_info)),
      stub_table(stub_table_of(&server_info)),
      proxy_tables{&proxy_table.header, nullptr},
      stub_tables{&stub_table, nullptr},
      file{proxy_tables, stub_tables, names, nullptr, lookup, 1, 2, nullptr, 0, 0, 0},
      files{&file, nullptr} {}

}  // namespace ndr_test_ps

Counted* make_counted(LONG tag, const std::vector<LONG>& items) {
  auto* record = static_cast<Counted*>(CoTaskMemAlloc(sizeof(Counted) + items.size() * sizeof(LONG)));
  record->tag = tag;
  record->count = static_cast<SHORT>(items.size());
  record->spare = 0;
  if (!items.empty()) std::memcpy(record->items(), items.data(), items.size() * sizeof(LONG));
  return record;
}

std::vector<LONG> items_of(Counted* record) { return {record->items(), record->items() + record->count}; }
