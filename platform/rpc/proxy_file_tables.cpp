/*
 * Looks an interface up by asking each record's own routine in turn, and reads from a record's
 * optional asynchronous table whether an entry carries the mark or names a twin.
 */
#include "proxy_file_tables.h"

namespace innkeep::rpc {
namespace {

constexpr unsigned short kAsyncTableVersion = 6;  // the first whose record carries the table

const IID* async_entry(const proxy_file_entry& e) {
  // The version is tested first, because a record below 6 does not carry the field that the second
  // test reads.
  if (e.file->TableVersion < kAsyncTableVersion || !e.file->pAsyncIIDLookup) return nullptr;
  return e.file->pAsyncIIDLookup[e.index];
}

}  // namespace

bool proxy_file_entry::asynchronous() const { return async_entry(*this) == kAsynchronousInterfaceMark; }

const IID* proxy_file_entry::asynchronous_twin() const {
  const IID* entry = async_entry(*this);
  // The mark is known by its address alone, so it is turned into null here and not handed out as a
  // twin.
  return entry == kAsynchronousInterfaceMark ? nullptr : entry;
}

std::optional<proxy_file_entry> find_interface(const ProxyFileInfo* const* files, const IID& iid) {
  for (; files && *files; ++files) {
    const ProxyFileInfo* file = *files;
    int index = -1;
    if (!file->pIIDLookupRtn || !file->pIIDLookupRtn(&iid, &index)) continue;
    // A lookup that answers past its own table found nothing.
    if (index < 0 || index >= file->TableSize || !file->pStubVtblList[index] || !file->pProxyVtblList[index]) continue;
    proxy_file_entry found{file, index};
    // The stub header has the last word: if the index leads to another IID, the search goes on
    // with the next record.
    if (found.iid() == iid) return found;
  }
  return std::nullopt;
}

}  // namespace innkeep::rpc
