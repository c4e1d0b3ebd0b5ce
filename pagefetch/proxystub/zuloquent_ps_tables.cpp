/*
 * Describes two interfaces as static data that the NDR engine interprets, in place of marshaling
 * code per method. A call's vtable slot picks an offset, the offset a procedure string, and its
 * parameters name entries in the type table. The proxy and stub tables tie those to an IID, and
 * file_info gathers them for the entry points. The lists run in parallel, so a change to an
 * interface or its order has to be made in each of them.
 */
#include "zuloquent_ps.h"

#include <Zuloquent.h>

#include <cstring>

namespace zuloquent_ps {

// clang-format off
const unsigned char procedure_format[91] = {
    // GetPage: automatic handle, Oi flags 6C, RPC flags 0, procedure 3, a 16-byte stack, client
    // buffer 0, server buffer 8, interpreter flags 07 (both sides size, result), three entries.
    0x33, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x07, 0x03,
    0x8B, 0x00, 0x04, 0x00, 0x1A, 0x00,  // URL: [in] by value, stack 4, type 26
    0x13, 0x21, 0x08, 0x00, 0x2C, 0x00,  // HTMLText: [out] simple reference, 8 bytes provided, stack 8, type 44
    0x70, 0x00, 0x0C, 0x00, 0x08, 0x00,  // result: FC_LONG at stack 12
    // Begin_GetPage (34): procedure 3, a 12-byte stack, interpreter flags 26 (client sizes, result,
    // asynchronous twin), two entries.
    0x33, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x08, 0x00, 0x26, 0x02,
    0x8B, 0x00, 0x04, 0x00, 0x1A, 0x00,  // URL
    0x70, 0x00, 0x08, 0x00, 0x08, 0x00,  // result at stack 8
    // Finish_GetPage (62): procedure 4, a 12-byte stack, interpreter flags 25 (server sizes, result,
    // asynchronous twin), two entries.
    0x33, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x08, 0x00, 0x25, 0x02,
    0x13, 0x21, 0x04, 0x00, 0x2C, 0x00,  // HTMLText at stack 4
    0x70, 0x00, 0x08, 0x00, 0x08, 0x00,  // result at stack 8
    0x00};

// Margin numbers count from the table's start. Links between entries are relative to the link
// itself, while procedure_format names entries 26 and 44 by absolute offset, so inserting bytes
// can break both kinds.
const unsigned char type_format[55] = {
    0x00, 0x00,              //  0: no type
    0x12, 0x00, 0x0C, 0x00,  //  2: FC_UP to 16
    0x1B, 0x01, 0x02, 0x00,  //  6: FC_CARRAY, 2-byte aligned, 2-byte elements
    0x09, 0x00, 0xFC, 0xFF,  // 10:   counted by the u32 4 bytes before it
    0x06, 0x5B,              // 14:   FC_SHORT, FC_END
    0x17, 0x03, 0x08, 0x00,  // 16: FC_CSTRUCT, 4-byte aligned, 8 fixed bytes
    0xF2, 0xFF,              // 20:   its array at 6
    0x08, 0x08, 0x5C, 0x5B,  // 22:   FC_LONG, FC_LONG, FC_PAD, FC_END
    0xB4, 0x83, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xE0, 0xFF,  // 26: FC_USER_MARSHAL, wire type at 2
    0x11, 0x04, 0x06, 0x00,  // 36: FC_RP, on the stub's stack, to 44
    0x13, 0x00, 0xE6, 0xFF,  // 40: FC_OP to 16
    0xB4, 0x83, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xF4, 0xFF,  // 44: FC_USER_MARSHAL, wire type at 40
    0x00};
// clang-format on

const USER_MARSHAL_ROUTINE_QUADRUPLE user_marshal_routines[1] = {
    {reinterpret_cast<USER_MARSHAL_SIZING_ROUTINE>(&BSTR_UserSize),
     reinterpret_cast<USER_MARSHAL_MARSHALLING_ROUTINE>(&BSTR_UserMarshal),
     reinterpret_cast<USER_MARSHAL_UNMARSHALLING_ROUTINE>(&BSTR_UserUnmarshal),
     reinterpret_cast<USER_MARSHAL_FREEING_ROUTINE>(&BSTR_UserFree)}};

// All four info records below point here, so both interfaces share one type table, one set of BSTR
// routines and one allocate/free pair.
const MIDL_STUB_DESC stub_desc = {.RpcInterfaceInformation = nullptr,
                                  .pfnAllocate = NdrOleAllocate,
                                  .pfnFree = NdrOleFree,
                                  .pImplicitHandleInfo = nullptr,
                                  .apfnNdrRundownRoutines = nullptr,
                                  .aGenericBindingRoutinePairs = nullptr,
                                  .apfnExprEval = nullptr,
                                  .aXmitQuintuple = nullptr,
                                  .pFormatTypes = type_format,
                                  .fCheckBounds = 1,
                                  .Version = 0x00050002,
                                  .pMallocFreeStruct = nullptr,
                                  .MIDLVersion = 0x050100A4,
                                  .CommFaultOffsets = nullptr,
                                  .aUserMarshalQuadruple = user_marshal_routines,
                                  .NotifyRoutineTable = nullptr,
                                  .mFlags = 1,
                                  .CsRoutineTables = nullptr,
                                  .Reserved4 = nullptr,
                                  .Reserved5 = 0};

namespace {
const unsigned short web_page_cache_entries[] = {0};             // slot 3
// GetPage takes a 16-byte header and three 6-byte entries, 34 bytes, so Begin_GetPage starts at
// 34. Its 16 + 2 * 6 = 28 bytes put Finish_GetPage at 62; another 28 and the end byte make 91.
const unsigned short async_web_page_cache_entries[] = {34, 62};  // slots 3 and 4
constexpr size_t kUnknownSlots = 3;
}  // namespace

// Shifted back by the three IUnknown slots, so slot 3 finds entry 0. Slots 0 to 2 have no entry
// and must not be looked up.
const unsigned short* const web_page_cache_offsets = web_page_cache_entries - kUnknownSlots;
const unsigned short* const async_web_page_cache_offsets = async_web_page_cache_entries - kUnknownSlots;

// The proxy side reads this record and the stub side the server info; both use the same strings
// and offsets, so the two ends agree on the wire format.
const MIDL_STUBLESS_PROXY_INFO web_page_cache_proxy_info = {
    &stub_desc, procedure_format, web_page_cache_offsets, nullptr, 0, nullptr};
const MIDL_SERVER_INFO web_page_cache_server_info = {
    &stub_desc, nullptr, procedure_format, web_page_cache_offsets, nullptr, nullptr, 0, nullptr};
const MIDL_STUBLESS_PROXY_INFO async_web_page_cache_proxy_info = {
    &stub_desc, procedure_format, async_web_page_cache_offsets, nullptr, 0, nullptr};
const MIDL_SERVER_INFO async_web_page_cache_server_info = {
    &stub_desc, nullptr, procedure_format, async_web_page_cache_offsets, nullptr, nullptr, 0, nullptr};

namespace {
// A marker, not a callable address: the platform has to replace it before the slot is used, which
// is why the proxy tables are not const.
void* const kFilledByPlatform = reinterpret_cast<void*>(~uintptr_t{0});
}

CInterfaceProxyVtbl<4> web_page_cache_proxy_table = {{&web_page_cache_proxy_info, &IID_IWebPageCache},
                                                     {reinterpret_cast<void*>(&IUnknown_QueryInterface_Proxy),
                                                      reinterpret_cast<void*>(&IUnknown_AddRef_Proxy),
                                                      reinterpret_cast<void*>(&IUnknown_Release_Proxy),
                                                      kFilledByPlatform}};

// Five slots are IUnknown's three plus Begin_GetPage and Finish_GetPage. A new method needs
// another marker here, another offset entry and a higher slot count in the stub table.
CInterfaceProxyVtbl<5> async_web_page_cache_proxy_table = {{&async_web_page_cache_proxy_info, &IID_AsyncIWebPageCache},
                                                           {reinterpret_cast<void*>(&IUnknown_QueryInterface_Proxy),
                                                            reinterpret_cast<void*>(&IUnknown_AddRef_Proxy),
                                                            reinterpret_cast<void*>(&IUnknown_Release_Proxy),
                                                            kFilledByPlatform, kFilledByPlatform}};

// A vtable call passes only the stub, but the platform's release also needs the factory, so this
// wrapper supplies it.
ULONG STDMETHODCALLTYPE web_page_cache_stub_release(IRpcStubBuffer* self) {
  return NdrCStdStubBuffer_Release(self, reinterpret_cast<IPSFactoryBuffer*>(&factory));
}

// The count 4 includes the IUnknown slots. With no dispatch table, calls are interpreted from the
// server info.
CInterfaceStubVtbl web_page_cache_stub_table = {
    {&IID_IWebPageCache, &web_page_cache_server_info, 4, nullptr},
    {CStdStubBuffer_QueryInterface, CStdStubBuffer_AddRef, web_page_cache_stub_release, CStdStubBuffer_Connect,
     CStdStubBuffer_Disconnect, CStdStubBuffer_Invoke, CStdStubBuffer_IsIIDSupported, CStdStubBuffer_CountRefs,
     CStdStubBuffer_DebugServerQueryInterface, CStdStubBuffer_DebugServerRelease}};

CInterfaceStubVtbl async_web_page_cache_stub_table = {{&IID_AsyncIWebPageCache, &async_web_page_cache_server_info, 5,
                                                       nullptr},
                                                      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr}};

namespace {
CInterfaceProxyHeader* const proxy_tables[] = {&async_web_page_cache_proxy_table.header,
                                               &web_page_cache_proxy_table.header, nullptr};
CInterfaceStubVtbl* const stub_tables[] = {&async_web_page_cache_stub_table, &web_page_cache_stub_table, nullptr};
const char* const names[] = {"AsyncIWebPageCache", "IWebPageCache", nullptr};
// Read by the same index: the mark says entry 0 is itself asynchronous, and entry 1 names the twin
// of IWebPageCache. Unlike the lists above, it has no closing null.
const IID* const async_table[] = {kAsynchronousInterfaceMark, &IID_AsyncIWebPageCache};
}  // namespace

int lookup(const IID* iid, int* index) {
  int against_sync = std::memcmp(iid, &IID_IWebPageCache, sizeof(IID));
  if (against_sync == 0) {
    *index = kSyncIndex;
    return 1;
  }
  // Relies on the asynchronous IID sorting below the other one: an IID that compares higher is
  // refused without a second look. On a miss, index is left untouched.
  if (against_sync < 0 && std::memcmp(iid, &IID_AsyncIWebPageCache, sizeof(IID)) == 0) {
    *index = kAsyncIndex;
    return 1;
  }
  return 0;
}

// The 2 counts the interfaces, without the closing nulls.
const ProxyFileInfo file_info = {proxy_tables, stub_tables, names, nullptr, lookup, 2, 6, async_table, 0, 0, 0};
const ProxyFileInfo* const file_list[2] = {&file_info, nullptr};

// The first stub table is the asynchronous one, so the library registers under
// IID_AsyncIWebPageCache; reordering stub_tables would change its class ID.
const CLSID* proxy_stub_clsid() {
  return file_info.pStubVtblList[0] ? file_info.pStubVtblList[0]->header.piid : nullptr;
}

// The entry points and the stub's Release must share this one object, because its reference count
// decides whether the library can unload.
CStdPSFactoryBuffer factory = {};

}  // namespace zuloquent_ps
