// ZuloquentPS's tables, field by field, as the page-fetch interfaces' marshaling fixes them,
// and the IID lookup that indexes them.
#include <innkeep/guid.h>

#include <Zuloquent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "zuloquent_ps.h"

namespace innkeep::test {
namespace {

// Splits the text on white space and reads each piece as one base-16 byte, so "33 6C" gives {0x33,
// 0x6C}. The cast keeps only the low eight bits: two bytes run together as "0333" would come out
// as the single byte 0x33. The joined literals in the tests therefore need a space at each seam,
// and the tests check the length before the contents.
std::vector<uint8_t> hex(const std::string& text) {
  std::istringstream in(text);
  std::vector<uint8_t> bytes;
  for (std::string byte; in >> byte;) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// The factory as the library was loaded, before any test could have handed it to the platform.
const CStdPSFactoryBuffer factory_at_load = zuloquent_ps::factory;

// A pointer with every bit set, which the proxy tables are expected to hold where a method's
// address would go.
void* const kMark = reinterpret_cast<void*>(~uintptr_t{0});
// Drops a function pointer's signature so that routines of different types can share one vector or
// be compared with each other. Only the address counts.
void* word(auto function) { return reinterpret_cast<void*>(function); }

TEST(ZuloquentPSTables, TheProcedureFormatStringIsGetPageThenBeginAndFinish) {
  std::vector<uint8_t> expected = hex(
      // GetPage at 0
      "33 6C 00 00 00 00 03 00 10 00 00 00 08 00 07 03"
      " 8B 00 04 00 1A 00  13 21 08 00 2C 00  70 00 0C 00 08 00"
      // Begin_GetPage at 34
      " 33 6C 00 00 00 00 03 00 0C 00 00 00 08 00 26 02"
      " 8B 00 04 00 1A 00  70 00 08 00 08 00"
      // Finish_GetPage at 62
      " 33 6C 00 00 00 00 04 00 0C 00 00 00 08 00 25 02"
      " 13 21 04 00 2C 00  70 00 08 00 08 00"
      " 00");
  // The parts add up to 34 bytes for GetPage, 28 each for Begin_GetPage and Finish_GetPage, and
  // one closing zero: 34 + 28 + 28 + 1 = 91. A slip in the typed text stops the test here, before
  // it could pass for a difference in the library's table.
  ASSERT_EQ(expected.size(), 91u);
  // Comparing whole vectors checks the table's length too, so an extra byte at its end fails as
  // surely as a changed one.
  EXPECT_EQ(std::vector<uint8_t>(std::begin(zuloquent_ps::procedure_format), std::end(zuloquent_ps::procedure_format)),
            expected);
}

TEST(ZuloquentPSTables, TheTypeFormatStringDescribesTheBstrInAndOut) {
  std::vector<uint8_t> expected =
      hex("00 00  12 00 0C 00  1B 01 02 00  09 00 FC FF  06 5B  17 03 08 00  F2 FF  08 08 5C 5B"
          " B4 83 00 00 04 00 00 00 E0 FF  11 04 06 00  13 00 E6 FF  B4 83 00 00 04 00 00 00 F4 FF  00");
  // The two literals hold 26 and 29 bytes; the second opens with a space so that its first byte
  // stays apart from the last byte of the first.
  ASSERT_EQ(expected.size(), 55u);
  EXPECT_EQ(std::vector<uint8_t>(std::begin(zuloquent_ps::type_format), std::end(zuloquent_ps::type_format)), expected);
}

TEST(ZuloquentPSTables, TheFileRecordListsTheTwoInterfacesInLookupOrder) {
  using namespace zuloquent_ps;
  EXPECT_EQ(file_list[0], &file_info);
  EXPECT_EQ(file_list[1], nullptr);
  const ProxyFileInfo& f = file_info;
  // The proxy, stub and name lists run in parallel, because the NDR engine uses the one index that
  // the lookup returns for all of them. The asynchronous interface is at 0 and the synchronous one
  // at 1 in each; reordering a single list would pair an IID with the other interface's table.
  EXPECT_EQ(f.pProxyVtblList[0], &async_web_page_cache_proxy_table.header);
  EXPECT_EQ(f.pProxyVtblList[1], &web_page_cache_proxy_table.header);
  // One null closes each list after its two entries. TableSize below counts the entries without
  // it, hence 2 and not 3.
  EXPECT_EQ(f.pProxyVtblList[2], nullptr);
  EXPECT_EQ(f.pStubVtblList[0], &async_web_page_cache_stub_table);
  EXPECT_EQ(f.pStubVtblList[1], &web_page_cache_stub_table);
  EXPECT_EQ(f.pStubVtblList[2], nullptr);
  EXPECT_STREQ(f.pNamesArray[0], "AsyncIWebPageCache");
  EXPECT_STREQ(f.pNamesArray[1], "IWebPageCache");
  EXPECT_EQ(f.pNamesArray[2], nullptr);
  EXPECT_EQ(f.pDelegatedIIDs, nullptr);
  EXPECT_EQ(f.pIIDLookupRtn, &lookup);
  EXPECT_EQ(f.TableSize, 2);
  EXPECT_EQ(f.TableVersion, 6);
  // This list follows the same index: entry 0 speaks for the asynchronous interface, entry 1 for
  // the synchronous one.
  EXPECT_EQ(f.pAsyncIIDLookup[0], reinterpret_cast<const IID*>(~uintptr_t{0})) << "marks an asynchronous interface";
  EXPECT_EQ(f.pAsyncIIDLookup[1], &IID_AsyncIWebPageCache) << "names the twin";
  EXPECT_EQ(f.Filler2, 0);
  EXPECT_EQ(f.Filler3, 0);
  EXPECT_EQ(f.Filler4, 0);
  EXPECT_EQ(*proxy_stub_clsid(), IID_AsyncIWebPageCache) << "the IID the first stub table names";
}

TEST(ZuloquentPSTables, TheProxyTablesHoldIUnknownsRoutinesAndAMarkPerMethod) {
  using namespace zuloquent_ps;
  auto& sync = web_page_cache_proxy_table;
  EXPECT_EQ(sync.header.pStublessProxyInfo, &web_page_cache_proxy_info);
  EXPECT_EQ(sync.header.piid, &IID_IWebPageCache);
  // Slots 0 to 2 belong to IUnknown and GetPage is slot 3, so one mark follows the three routines.
  std::vector<void*> expected_sync = {word(&IUnknown_QueryInterface_Proxy), word(&IUnknown_AddRef_Proxy),
                                      word(&IUnknown_Release_Proxy), kMark};
  EXPECT_EQ(std::vector<void*>(std::begin(sync.Vtbl), std::end(sync.Vtbl)), expected_sync);
  auto& async = async_web_page_cache_proxy_table;
  EXPECT_EQ(async.header.pStublessProxyInfo, &async_web_page_cache_proxy_info);
  EXPECT_EQ(async.header.piid, &IID_AsyncIWebPageCache);
  // The asynchronous form splits GetPage into a Begin and a Finish method, which makes two marks
  // and five slots in all, the number its stub table gives as DispatchTableCount.
  std::vector<void*> expected_async = {word(&IUnknown_QueryInterface_Proxy), word(&IUnknown_AddRef_Proxy),
                                       word(&IUnknown_Release_Proxy), kMark, kMark};
  EXPECT_EQ(std::vector<void*>(std::begin(async.Vtbl), std::end(async.Vtbl)), expected_async);
}

TEST(ZuloquentPSTables, TheStubTablesNameTheirInterfacesAndTheSynchronousOneItsMethods) {
  using namespace zuloquent_ps;
  const CInterfaceStubHeader& sync = web_page_cache_stub_table.header;
  EXPECT_EQ(sync.piid, &IID_IWebPageCache);
  EXPECT_EQ(sync.pServerInfo, &web_page_cache_server_info);
  // The count takes in IUnknown's three slots: 3 + 1 for GetPage here, 3 + 2 for the asynchronous
  // interface below.
  EXPECT_EQ(sync.DispatchTableCount, 4u);
  // With no dispatch table, the engine interprets the methods from the format strings it reaches
  // through pServerInfo.
  EXPECT_EQ(sync.pDispatchTable, nullptr);
  const IRpcStubBufferVtbl& m = web_page_cache_stub_table.Vtbl;
  EXPECT_EQ(m.QueryInterface, &CStdStubBuffer_QueryInterface);
  EXPECT_EQ(m.AddRef, &CStdStubBuffer_AddRef);
  // Release is the one entry of the ten that does not come from the platform's CStdStubBuffer
  // family; the library supplies its own.
  EXPECT_EQ(m.Release, &web_page_cache_stub_release);
  EXPECT_EQ(m.Connect, &CStdStubBuffer_Connect);
  EXPECT_EQ(m.Disconnect, &CStdStubBuffer_Disconnect);
  EXPECT_EQ(m.Invoke, &CStdStubBuffer_Invoke);
  EXPECT_EQ(m.IsIIDSupported, &CStdStubBuffer_IsIIDSupported);
  EXPECT_EQ(m.CountRefs, &CStdStubBuffer_CountRefs);
  EXPECT_EQ(m.DebugServerQueryInterface, &CStdStubBuffer_DebugServerQueryInterface);
  EXPECT_EQ(m.DebugServerRelease, &CStdStubBuffer_DebugServerRelease);

  const CInterfaceStubHeader& async = async_web_page_cache_stub_table.header;
  EXPECT_EQ(async.piid, &IID_AsyncIWebPageCache);
  EXPECT_EQ(async.pServerInfo, &async_web_page_cache_server_info);
  EXPECT_EQ(async.DispatchTableCount, 5u);
  EXPECT_EQ(async.pDispatchTable, nullptr);
}

TEST(ZuloquentPSTables, TheInterfaceRecordsShareTheDescriptorAndProcedureStringAndIndexBySlot) {
  using namespace zuloquent_ps;
  for (const MIDL_STUBLESS_PROXY_INFO* info : {&web_page_cache_proxy_info, &async_web_page_cache_proxy_info}) {
    // Pointer equality is the point here: proxy and stub must read the very same descriptor and
    // procedure string, not equal copies that could drift apart.
    EXPECT_EQ(info->pStubDesc, &stub_desc);
    EXPECT_EQ(info->ProcFormatString, procedure_format);
    // The last three fields would list further transfer syntaxes; null, zero and null mean that
    // there are none.
    EXPECT_EQ(info->pTransferSyntax, nullptr);
    EXPECT_EQ(info->nCount, 0u);
    EXPECT_EQ(info->pSyntaxInfo, nullptr);
  }
  for (const MIDL_SERVER_INFO* info : {&web_page_cache_server_info, &async_web_page_cache_server_info}) {
    EXPECT_EQ(info->pStubDesc, &stub_desc);
    EXPECT_EQ(info->DispatchTable, nullptr);
    EXPECT_EQ(info->ProcString, procedure_format);
    EXPECT_EQ(info->ThunkTable, nullptr);
    EXPECT_EQ(info->pTransferSyntax, nullptr);
    EXPECT_EQ(info->nCount, 0u);
    EXPECT_EQ(info->pSyntaxInfo, nullptr);
  }
  // Each interface has one offset array, shared by its proxy and server records, so both sides
  // find a method's description at the same place.
  EXPECT_EQ(web_page_cache_proxy_info.FormatStringOffset, web_page_cache_offsets);
  EXPECT_EQ(web_page_cache_server_info.FmtStringOffset, web_page_cache_offsets);
  EXPECT_EQ(async_web_page_cache_proxy_info.FormatStringOffset, async_web_page_cache_offsets);
  EXPECT_EQ(async_web_page_cache_server_info.FmtStringOffset, async_web_page_cache_offsets);
  // The arrays are indexed by vtable slot, and the first slot after IUnknown's is 3. The values
  // are the starting bytes in the procedure string: 0, then 0 + 34 = 34, then 34 + 28 = 62. A
  // change in the length of one description moves every offset after it.
  EXPECT_EQ(web_page_cache_offsets[3], 0) << "GetPage";
  EXPECT_EQ(async_web_page_cache_offsets[3], 34) << "Begin_GetPage";
  EXPECT_EQ(async_web_page_cache_offsets[4], 62) << "Finish_GetPage";
}

TEST(ZuloquentPSTables, TheStubDescriptorHoldsTheAllocatorTypesVersionsAndBstrRoutines) {
  const MIDL_STUB_DESC& d = zuloquent_ps::stub_desc;
  EXPECT_EQ(d.RpcInterfaceInformation, nullptr);
  // These use the COM task allocator, so memory the engine allocates on one side of a call can be
  // freed by a caller that knows only COM's rules.
  EXPECT_EQ(d.pfnAllocate, &NdrOleAllocate);
  EXPECT_EQ(d.pfnFree, &NdrOleFree);
  EXPECT_EQ(d.pImplicitHandleInfo, nullptr);
  EXPECT_EQ(d.apfnNdrRundownRoutines, nullptr);
  EXPECT_EQ(d.aGenericBindingRoutinePairs, nullptr);
  EXPECT_EQ(d.apfnExprEval, nullptr);
  EXPECT_EQ(d.aXmitQuintuple, nullptr);
  EXPECT_EQ(d.pFormatTypes, zuloquent_ps::type_format);
  EXPECT_EQ(d.fCheckBounds, 1);
  EXPECT_EQ(d.Version, 0x00050002u);
  EXPECT_EQ(d.pMallocFreeStruct, nullptr);
  EXPECT_EQ(d.MIDLVersion, 0x050100A4);
  EXPECT_EQ(d.CommFaultOffsets, nullptr);
  EXPECT_EQ(d.NotifyRoutineTable, nullptr);
  EXPECT_EQ(d.mFlags, 1u);
  EXPECT_EQ(d.CsRoutineTables, nullptr);
  EXPECT_EQ(d.Reserved4, nullptr);
  EXPECT_EQ(d.Reserved5, 0u);
  // Fatal on purpose, since the next line reads through this pointer.
  ASSERT_EQ(d.aUserMarshalQuadruple, zuloquent_ps::user_marshal_routines);
  const USER_MARSHAL_ROUTINE_QUADRUPLE& row = d.aUserMarshalQuadruple[0];
  // The row's members are declared with untyped data pointers while the BSTR routines take a
  // BSTR*, so the two sides only compare after `word` has removed their signatures.
  EXPECT_EQ(word(row.pfnBufferSize), word(&BSTR_UserSize));
  EXPECT_EQ(word(row.pfnMarshall), word(&BSTR_UserMarshal));
  EXPECT_EQ(word(row.pfnUnmarshall), word(&BSTR_UserUnmarshal));
  EXPECT_EQ(word(row.pfnFree), word(&BSTR_UserFree));
}

TEST(ZuloquentPSTables, TheFactoryIsFourZeroWordsAtLoad) {
  // Fixes the meaning of "four words", so that the memcmp below covers exactly that much of the
  // structure.
  static_assert(sizeof(CStdPSFactoryBuffer) == 4 * sizeof(void*));
  CStdPSFactoryBuffer zero{};
  // Looks at the copy taken during static initialisation. The live factory would not do:
  // NdrDllGetClassObject fills it in, and GetPageWire hands it over in SetUp.
  EXPECT_EQ(std::memcmp(&factory_at_load, &zero, sizeof zero), 0);
}

// An IID made from `base` with one stored byte changed by `delta`.
IID changed(const IID& base, size_t byte, int delta) {
  IID out = base;
  auto* bytes = reinterpret_cast<uint8_t*>(&out);
  // The sum is an int and the cast wraps it at 256, so 0xFF plus one becomes 0x00 and 0x00 less
  // one becomes 0xFF. Nothing carries into the next byte, so the result differs from `base` in
  // this byte alone.
  bytes[byte] = static_cast<uint8_t>(bytes[byte] + delta);
  return out;
}

// The near misses share 15 of their 16 bytes with a real IID, so a lookup that stopped comparing
// early would report them as found. Changes at the end, in the middle and at the front cover each
// stretch of the comparison.
TEST(ZuloquentPSLookup, FindsExactlyTheTwoInterfacesAndNothingThatSharesTheirLeadingBytes) {
  struct Case {
    const char* what;
    IID iid;
    int found;
    // Only meaningful when `found` is 1; the 0 in the other rows is a filler that is not compared.
    int index;
  };
  // In a byte-by-byte comparison no IID is greater than this one and none is less than GUID_NULL,
  // so the two probe both ends of the order.
  IID all_set;
  std::memset(&all_set, 0xFF, sizeof all_set);
  const Case cases[] = {
      {"IWebPageCache", IID_IWebPageCache, 1, zuloquent_ps::kSyncIndex},
      {"AsyncIWebPageCache", IID_AsyncIWebPageCache, 1, zuloquent_ps::kAsyncIndex},
      {"IWebPageCache, last byte one more", changed(IID_IWebPageCache, 15, 1), 0, 0},
      {"IWebPageCache, last byte one less", changed(IID_IWebPageCache, 15, -1), 0, 0},
      {"IWebPageCache, eighth byte one less", changed(IID_IWebPageCache, 7, -1), 0, 0},
      {"AsyncIWebPageCache, last byte one more", changed(IID_AsyncIWebPageCache, 15, 1), 0, 0},
      {"AsyncIWebPageCache, last byte one less", changed(IID_AsyncIWebPageCache, 15, -1), 0, 0},
      {"AsyncIWebPageCache, ninth byte one more", changed(IID_AsyncIWebPageCache, 8, 1), 0, 0},
      {"between the two", changed(IID_AsyncIWebPageCache, 0, 1), 0, 0},
      {"below both", GUID_NULL, 0, 0},
      {"above both", all_set, 0, 0},
      {"IUnknown", IID_IUnknown, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that is no valid index, so a lookup that reports success without storing
    // one is caught.
    int index = -1;
    EXPECT_EQ(zuloquent_ps::lookup(&c.iid, &index), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(index, c.index) << c.what;
    }
  }
}

}  // namespace
}  // namespace innkeep::test
