/*
 * Owns the catalog's schema and its one store in the process, and runs the work of queries and
 * changes as transactions on the shared connection. A transaction takes the store's lock, ties the
 * watch to the connection in use, runs the work and commits; only then is the watch marked used.
 * catalog_stamp relies on that mark to tell, under the same lock, whether the connection's change
 * mark can be read. The column readers turn values that do not fit into store errors.
 */
#include "catalog_store.h"

#include <innkeep/failure.h>
#include <innkeep/hresult.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/root.h>
#include <innkeep/win32_error.h>

#include <filesystem>
#include <optional>

namespace innkeep::catalog {
namespace {

// Names compare without regard to case, as the platform's other names do. A component belongs
// to one application; what refers to a component goes with it.
constexpr const char* kSchema = R"sql(
CREATE TABLE applications(
  name TEXT PRIMARY KEY COLLATE NOCASE,
  activation TEXT NOT NULL CHECK(activation IN ('library', 'server')),
  queued INTEGER NOT NULL,
  listener INTEGER NOT NULL,
  idle_seconds INTEGER NOT NULL);
CREATE TABLE components(
  clsid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  application TEXT NOT NULL REFERENCES applications(name) ON DELETE CASCADE,
  type_library TEXT NOT NULL,
  library_major INTEGER NOT NULL,
  library_minor INTEGER NOT NULL,
  transaction_setting TEXT NOT NULL
    CHECK(transaction_setting IN ('not-supported', 'supported', 'required', 'requires-new')),
  pooling INTEGER NOT NULL,
  pool_minimum INTEGER NOT NULL,
  pool_maximum INTEGER NOT NULL,
  object_control INTEGER NOT NULL);
CREATE INDEX components_by_application ON components(application);
CREATE TABLE queueable_interfaces(
  component TEXT NOT NULL REFERENCES components(clsid) ON DELETE CASCADE,
  iid TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY(component, iid)) WITHOUT ROWID;
CREATE TABLE event_classes(
  clsid TEXT PRIMARY KEY REFERENCES components(clsid) ON DELETE CASCADE,
  iid TEXT NOT NULL,
  interface_name TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE subscriptions(
  name TEXT PRIMARY KEY COLLATE NOCASE,
  event_class TEXT NOT NULL REFERENCES event_classes(clsid) ON DELETE CASCADE,
  iid TEXT NOT NULL,
  subscriber TEXT NOT NULL REFERENCES components(clsid) ON DELETE CASCADE,
  enabled INTEGER NOT NULL,
  position INTEGER NOT NULL);
CREATE INDEX subscriptions_by_event ON subscriptions(event_class, iid);
CREATE INDEX subscriptions_by_subscriber ON subscriptions(subscriber);
)sql";

// "INKC" marks the file as an innkeep catalog.
constexpr store::Format kFormat{"catalog.db", "catalog", 0x494E4B43, 1, kSchema};

store::Store& catalog_store() {
  static auto* kept = new store::Store(kFormat);  // used by whatever runs during static destruction
  return *kept;
}

// The index header of the shared connection, once a transaction on it has mapped the index. Used
// under the store's lock.
struct Watch {
  uint64_t serial = 0;  // the connection's
  // Set once a transaction has committed on this connection; until then catalog_stamp gives
  // nothing.
  bool used = false;
  store::ChangeWatch header;
};

Watch& watch() {
  static Watch kept;
  return kept;
}

}  // namespace

// An error while looking counts as no catalog. The activator asks this first, so without a file it
// passes the class on and never opens a connection.
bool catalog_exists() {
  std::error_code ignored;
  return std::filesystem::exists(root_path() + "/" + kFormat.file, ignored);
}

// The guard is declared before the transaction and so destroyed after it: a rollback finishes
// before another thread can use the connection. Readers skip the foreign key setting, as they
// delete nothing.
void in_transaction(bool writing, const std::function<void(store::Connection&)>& work) {
  store::Store& file = catalog_store();
  auto guard = file.lock();
  store::Connection& connection = file.connection();
  // Outside the transaction: SQLite ignores the setting inside one.
  if (writing) connection.exec("PRAGMA foreign_keys=ON");
  Watch& watched = watch();
  // A different serial means the connection was replaced, so the header read through the old one
  // and its used mark are dropped together.
  if (watched.serial != connection.serial()) watched = Watch{connection.serial()};
  store::Transaction transaction(connection, writing);
  work(connection);
  transaction.commit();
  // Reached only after the commit: if the first transaction on a connection throws, there is still
  // no stamp.
  watched.used = true;
}

// An empty result means that it cannot tell, not that nothing changed, so a caller must then read
// the catalog again.
std::optional<CatalogStamp> catalog_stamp() {
  store::Store& file = catalog_store();
  auto guard = file.lock();
  store::Connection* connection = file.current();
  Watch& watched = watch();
  if (connection == nullptr || !connection->logged() || watched.serial != connection->serial() || !watched.used)
    return std::nullopt;
  // The mark is combined with the file's identity, so equal marks from two different catalog files
  // do not make equal stamps.
  std::optional<store::ChangeMark> mark = watched.header.read(connection->handle());
  if (!mark) return std::nullopt;
  return CatalogStamp{connection->identity(), *mark};
}

void refuse(HRESULT code, const std::string& what) { throw Failure(code, what); }

// Text that does not parse is reported as a damaged catalog, so no caller goes on with a made-up
// GUID.
GUID guid_column(store::Statement& row, int column) {
  std::string text = row.text(column);
  std::optional<GUID> guid = guid_from_string(text);
  if (!guid) throw store::Error(ERROR_BADDB, "the catalog holds \"" + text + "\" where an identity belongs");
  return *guid;
}

// Both bounds are inclusive: with a limit of 65535, 0 and 65535 pass while -1 and 65536 throw.
// Callers rely on this to narrow the result without loss.
int64_t count_column(store::Statement& row, int column, int64_t most) {
  int64_t value = row.integer(column);
  if (value < 0 || value > most)
    throw store::Error(ERROR_BADDB, "the catalog holds " + std::to_string(value) + " where a count up to " +
                                        std::to_string(most) + " belongs");
  return value;
}

}  // namespace innkeep::catalog
