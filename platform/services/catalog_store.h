#pragma once
// The catalog's file, root/catalog.db, on the store kit: its schema, the one connection of the
// process, and the transactions every query and write of the catalog runs in.
#include <innkeep/guid.h>
#include <innkeep/internal/store.h>
#include <innkeep/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace innkeep::catalog {

// Runs `work` inside one transaction of the catalog, committed when `work` returns and rolled
// back when it throws. A writing transaction holds the write lock from its start, so what it
// checks holds until it commits.
void in_transaction(bool writing, const std::function<void(store::Connection&)>& work);

// A refusal of a command: nothing was changed.
[[noreturn]] void refuse(HRESULT code, const std::string& what);

// Identities are kept in their registry form, so that the file reads plainly and sorts stably.
GUID guid_column(store::Statement& row, int column);

// A count kept in the file, from 0 to `most`; anything else is a damaged catalog.
int64_t count_column(store::Statement& row, int column, int64_t most);

}  // namespace innkeep::catalog
