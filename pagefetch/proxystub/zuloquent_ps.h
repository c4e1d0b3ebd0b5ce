#pragma once
// ZuloquentPS's tables: what the platform's NDR engine marshals IWebPageCache and its
// asynchronous twin AsyncIWebPageCache by. Every per-interface list is in the lookup's index
// order, the ascending order of the IIDs' stored bytes: 0 AsyncIWebPageCache, 1 IWebPageCache.
#include <innkeep/proxy_file.h>

namespace zuloquent_ps {

constexpr int kAsyncIndex = 0;
constexpr int kSyncIndex = 1;

extern const unsigned char procedure_format[91];
extern const unsigned char type_format[55];
extern const USER_MARSHAL_ROUTINE_QUADRUPLE user_marshal_routines[1];
extern const MIDL_STUB_DESC stub_desc;

// Indexed by vtable slot (from 3 on).
extern const unsigned short* const web_page_cache_offsets;
extern const unsigned short* const async_web_page_cache_offsets;

extern const MIDL_STUBLESS_PROXY_INFO web_page_cache_proxy_info;
extern const MIDL_SERVER_INFO web_page_cache_server_info;
extern const MIDL_STUBLESS_PROXY_INFO async_web_page_cache_proxy_info;
extern const MIDL_SERVER_INFO async_web_page_cache_server_info;

extern CInterfaceProxyVtbl<4> web_page_cache_proxy_table;
extern CInterfaceProxyVtbl<5> async_web_page_cache_proxy_table;
extern CInterfaceStubVtbl web_page_cache_stub_table;
extern CInterfaceStubVtbl async_web_page_cache_stub_table;

extern const ProxyFileInfo file_info;
extern const ProxyFileInfo* const file_list[2];  // the record, then null
// The library's proxy/stub class: the IID the first stub table names; null without one.
const CLSID* proxy_stub_clsid();

// The factory object, all zero until the platform takes it over.
extern CStdPSFactoryBuffer factory;

// The record's IID lookup: 1 and the index for the two IIDs, 0 for any other.
int lookup(const IID* iid, int* index);
// The IWebPageCache stub's Release: the platform's, with the library's factory.
ULONG STDMETHODCALLTYPE web_page_cache_stub_release(IRpcStubBuffer* self);

}  // namespace zuloquent_ps
