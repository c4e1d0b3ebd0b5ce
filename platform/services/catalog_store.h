#pragma once
// The catalog's file, root/catalog.db, on the store kit: its schema, the one connection of the
// process, and the transactions every query and write of the catalog runs in.
#include <innkeep/guid.h>
#include <innkeep/internal/store.h>
#include <innkeep/internal/store_change_watch.h>
#include <innkeep/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace innkeep::catalog {

// Runs `work` inside one transaction of the catalog, committed when `work` returns and rolled
// back when it throws. A writing transaction holds the write lock from its start, so what it
// checks holds until it commits.
void in_transaction(bool writing, const std::function<void(store::Connection&)>& work);

// The catalog file as this process last used it, as a value: two stamps are equal only while no
// process has committed a change to it between them, so what was read under one stays true under
// the other.
struct CatalogStamp {
  uint64_t file = 0;  // which catalog file
  store::ChangeMark commits;
  bool operator==(const CatalogStamp&) const = default;
};

// Nothing before this process's first transaction on the file, whose index it maps. Cheap: no
// system call and no look at the root setting, so a new root shows once the catalog is next read.
std::optional<CatalogStamp> catalog_stamp();

// A refusal of a command: nothing was changed.
[[noreturn]] void refuse(HRESULT code, const std::string& what);

// Identities are kept in their registry form, so that the file reads plainly and sorts stably.
GUID guid_column(store::Statement& row, int column);

// A count kept in the file, from 0 to `most`; anything else is a damaged catalog.
int64_t count_column(store::Statement& row, int column, int64_t most);

}  // namespace innkeep::catalog
