#pragma once
// Finding an interface among a library's file-level records, and its tables.
#include <innkeep/proxy_file.h>

#include <optional>

namespace innkeep::rpc {

struct proxy_file_entry {
  const ProxyFileInfo* file = nullptr;
  int index = 0;

  CInterfaceProxyHeader* proxy_table() const { return file->pProxyVtblList[index]; }
  CInterfaceStubVtbl* stub_table() const { return file->pStubVtblList[index]; }
  const IID& iid() const { return *stub_table()->header.piid; }
  const char* name() const { return file->pNamesArray[index]; }
  // The vtable's slot count, IUnknown's three included.
  size_t slots() const { return stub_table()->header.DispatchTableCount; }
  // Whether the record marks this interface as an asynchronous one, and the asynchronous twin it
  // names for a synchronous one (null: none).
  bool asynchronous() const;
  const IID* asynchronous_twin() const;
};

// The interface `iid` by the records' lookup routines; nothing when no record has it.
std::optional<proxy_file_entry> find_interface(const ProxyFileInfo* const* files, const IID& iid);

// Calls `visit` with every interface of every record, in the records' order.
template <class Visit>
void each_interface(const ProxyFileInfo* const* files, Visit&& visit) {
  for (; files && *files; ++files)
    for (int i = 0; i < (*files)->TableSize && (*files)->pStubVtblList[i]; ++i) visit(proxy_file_entry{*files, i});
}

}  // namespace innkeep::rpc
