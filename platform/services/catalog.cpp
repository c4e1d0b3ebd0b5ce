/*
 * Turns the catalog's tables of applications, components, queueable interfaces, event classes and
 * subscriptions into records and back. Each public query or change opens its own transaction: a
 * query copies its rows into a local that outlives the lambda, and a change makes the checks that
 * depend on rows under the same write lock as the write. A refusal is thrown, so it also undoes
 * whatever the call had written. The row readers take columns by position and work only with the
 * matching column list. Deletions name one table and leave dependent rows to the schema's
 * cascades.
 */
#include <innkeep/failure.h>
#include <innkeep/hresult.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/typelib.h>
#include <innkeep/win32_error.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "catalog_store.h"
#include "type_info_reading.h"

namespace innkeep::catalog {
namespace {

using store::Connection;
using store::Statement;

// The words are the stored form as well as what activation_named accepts. The schema's CHECK lists
// the same words, so a word added only here would fail at the insert.
constexpr std::array<std::pair<Activation, std::string_view>, 2> kActivations{{
    {Activation::library, "library"},
    {Activation::server, "server"},
}};
// Changing a word strands the rows already written with it: stored() throws on a word this table
// lacks.
constexpr std::array<std::pair<TransactionSetting, std::string_view>, 4> kTransactions{{
    {TransactionSetting::not_supported, "not-supported"},
    {TransactionSetting::supported, "supported"},
    {TransactionSetting::required, "required"},
    {TransactionSetting::requires_new, "requires-new"},
}};

// The views point at string literals, so a result stays valid for the life of the process.
template <typename Value, size_t N>
std::string_view word_in(const std::array<std::pair<Value, std::string_view>, N>& words, Value value) {
  for (const auto& [known, word] : words)
    if (known == value) return word;
  // A value outside the table still gives something printable; written to the catalog it would
  // fail the column's CHECK.
  return "?";
}

// Words must match exactly, case included: "Library" gives nothing, although application names
// compare without regard to case.
template <typename Value, size_t N>
std::optional<Value> value_in(const std::array<std::pair<Value, std::string_view>, N>& words, std::string_view word) {
  for (const auto& [value, known] : words)
    if (known == word) return value;
  return std::nullopt;
}

// The strict form of value_in, for words read from the file rather than given by a caller.
template <typename Value, size_t N>
Value stored(const std::array<std::pair<Value, std::string_view>, N>& words, const std::string& word) {
  std::optional<Value> value = value_in(words, word);
  // An unknown word here means a damaged file, not a bad request, hence store::Error instead of
  // refuse().
  if (!value) throw store::Error(ERROR_BADDB, "the catalog holds the unknown setting \"" + word + "\"");
  return *value;
}

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);

// The columns each reader below expects, in order; pasted into literals, since a statement's
// text is its cache key.
#define APPLICATION_COLUMNS "name, activation, queued, listener, idle_seconds"
// configuration_of appends two columns and reads them at 11 and 12, so a column added here shifts
// those indexes as well as the ones in component_row.
#define COMPONENT_COLUMNS                                                                                \
  "clsid, name, application, type_library, library_major, library_minor, transaction_setting, pooling, " \
  "pool_minimum, pool_maximum, object_control"
#define SUBSCRIPTION_COLUMNS "name, event_class, iid, subscriber, enabled, position"

// Flags count as set for any nonzero integer. The idle time is range checked before it is
// narrowed, so a stored 4294967296 throws instead of becoming 0.
Application application_row(Statement& row) {
  return {row.text(0), stored(kActivations, row.text(1)), row.integer(2) != 0, row.integer(3) != 0,
          static_cast<uint32_t>(count_column(row, 4, UINT32_MAX))};
}

// Reads the current row without stepping, so the caller must already have had a true step().
Component component_row(Statement& row) {
  Component c;
  c.clsid = guid_column(row, 0);
  c.name = row.text(1);
  c.application = row.text(2);
  c.type_library = guid_column(row, 3);
  // Checked against 65535 first: a stored 65536 would otherwise be cut to 0 and name another
  // version of the library.
  c.library_major = static_cast<uint16_t>(count_column(row, 4, UINT16_MAX));
  c.library_minor = static_cast<uint16_t>(count_column(row, 5, UINT16_MAX));
  c.settings.transaction = stored(kTransactions, row.text(6));
  c.settings.pooling = {row.integer(7) != 0, static_cast<uint32_t>(count_column(row, 8, UINT32_MAX)),
                        static_cast<uint32_t>(count_column(row, 9, UINT32_MAX))};
  c.settings.object_control = row.integer(10) != 0;
  return c;
}

// The position is taken as it stands, without the range check that counts get, so a negative one
// is legal and sorts ahead of 0.
Subscription subscription_row(Statement& row) {
  return {row.text(0),         guid_column(row, 1), guid_column(row, 2),
          guid_column(row, 3), row.integer(4) != 0, row.integer(5)};
}

EventClass event_class_row(Statement& row) { return {guid_column(row, 0), guid_column(row, 1), row.text(2)}; }

// Record is deduced from the reader, which therefore has to be a plain function or a function
// pointer. No rows gives an empty vector.
template <typename Record>
std::vector<Record> all_rows(Connection& c, const char* sql, Record (*read)(Statement&)) {
  std::vector<Record> records;
  Statement query(c, sql);
  while (query.step()) records.push_back(read(query));
  return records;
}

// The statement must take exactly one parameter, the key. Only whether a first row comes back
// matters, so the selected value is never read.
bool exists(Connection& c, const char* sql, std::string_view key) {
  Statement query(c, sql);
  query.bind(key);
  return query.step();
}

// The column's NOCASE collation decides equality, so "Sales" and "sales" are one application.
// SQLite folds only the ASCII letters this way.
bool application_exists(Connection& c, std::string_view name) {
  return exists(c, "SELECT 1 FROM applications WHERE name = ?", name);
}

// The application's name as it was created, whatever case `name` is in.
std::string application_name(Connection& c, const std::string& name) {
  Statement query(c, "SELECT name FROM applications WHERE name = ?");
  query.bind(name);
  // refuse() does not return, so the name below is read only when there is a row.
  if (!query.step()) refuse(kNotFound, "there is no application \"" + name + "\"");
  return query.text(0);
}

// The column compares byte for byte, so the key has to be in the form guid_to_string gives, the
// one the inserts use.
bool component_exists(Connection& c, const std::string& clsid) {
  return exists(c, "SELECT 1 FROM components WHERE clsid = ?", clsid);
}

// The bounds matter only while pooling is on: 0 to 0 passes when it is off. When on, 0 to 1
// passes, 5 to 3 is refused for its minimum and 0 to 0 for its maximum.
void check_settings(const ComponentSettings& settings, const std::string& clsid) {
  const Pooling& pool = settings.pooling;
  if (pool.enabled && (pool.maximum == 0 || pool.minimum > pool.maximum))
    refuse(E_INVALIDARG, "the pool of " + clsid + " needs a maximum of at least 1 and no less than its minimum (" +
                             std::to_string(pool.minimum) + " to " + std::to_string(pool.maximum) + ")");
}

// Must run in a writing transaction, so that what the checks find still holds at the insert.
// Checking first gives a refusal that names the class, where the primary key alone would give a
// bare constraint failure.
void insert_component(Connection& c, const Component& component) {
  const std::string clsid = guid_to_string(component.clsid);
  if (component_exists(c, clsid))
    refuse(kExists, "the class " + component.name + " " + clsid + " is installed already");
  // Stores the application's own spelling: a component that asks for "SALES" when "Sales" was
  // created is kept under "Sales", so its rows all carry one form of the name.
  const std::string application = application_name(c, component.application);
  check_settings(component.settings, clsid);
  const ComponentSettings& s = component.settings;
  // Values are bound by position, so the chain of bind calls must keep the order of the column
  // list.
  Statement(c,
            "INSERT INTO components(clsid, name, application, type_library, library_major, library_minor, "
            "transaction_setting, pooling, pool_minimum, pool_maximum, object_control) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(clsid)
      .bind(component.name)
      .bind(application)
      .bind(guid_to_string(component.type_library))
      .bind(component.library_major)
      .bind(component.library_minor)
      .bind(word_of(s.transaction))
      .bind(s.pooling.enabled ? 1 : 0)
      .bind(s.pooling.minimum)
      .bind(s.pooling.maximum)
      .bind(s.object_control ? 1 : 0)
      .run();
}

// A subscriber whose class does not implement the event interface would fail every delivery.
void check_subscriber(const Component& subscriber, REFIID iid, const std::string& shown_iid) {
  const std::string shown = subscriber.name + " " + guid_to_string(subscriber.clsid);
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> info;
  // Reads the library through its registration, so the subscriber's type library must be
  // registered, in the version the catalog holds, when the subscription is added.
  check_read(LoadRegTypeLib(subscriber.type_library, subscriber.library_major, subscriber.library_minor, 0, &library),
             "load the type library of the subscriber " + shown);
  check_read(library->GetTypeInfoOfGuid(subscriber.clsid, &info),
             "find the subscriber " + shown + " in its type library");
  if (!implements(info.Get(), iid))
    refuse(E_NOINTERFACE, "the subscriber " + shown + " does not implement the event interface " + shown_iid);
}

std::string name_in_use(const char* what, std::string_view name) {
  return std::string("the ") + what + " \"" + std::string(name) + "\" exists already";
}

// Runs a change that must find its one row; refuses with `missing` when it found none.
void change_one(Connection& c, Statement& change, const std::string& missing) {
  change.run();
  // In SQLite an UPDATE counts each row it matches, even when the value stays the same, so
  // enabling an enabled subscription succeeds. Zero means that the WHERE clause matched nothing.
  if (c.changes() == 0) refuse(kNotFound, missing);
}

}  // namespace

std::string_view word_of(Activation activation) { return word_in(kActivations, activation); }
std::string_view word_of(TransactionSetting setting) { return word_in(kTransactions, setting); }
// For words a caller supplies: an unknown one comes back as an empty optional, for the caller to
// report, where stored() would throw.
std::optional<Activation> activation_named(std::string_view word) { return value_in(kActivations, word); }
std::optional<TransactionSetting> transaction_named(std::string_view word) { return value_in(kTransactions, word); }

// All five lists come from one read transaction, so they agree with each other even if another
// process commits a change meanwhile.
Contents read_contents() {
  Contents contents;
  in_transaction(false, [&](Connection& c) {
    contents.applications =
        all_rows(c, "SELECT " APPLICATION_COLUMNS " FROM applications ORDER BY name", application_row);
    contents.components = all_rows(c, "SELECT " COMPONENT_COLUMNS " FROM components ORDER BY clsid", component_row);
    // The plus turns the captureless lambda into a function pointer; all_rows could not deduce its
    // record type from the lambda itself.
    contents.queueable_interfaces = all_rows(
        c, "SELECT component, iid, name FROM queueable_interfaces ORDER BY component, iid", +[](Statement& row) {
          return QueueableInterface{guid_column(row, 0), guid_column(row, 1), row.text(2)};
        });
    contents.event_classes =
        all_rows(c, "SELECT clsid, iid, interface_name FROM event_classes ORDER BY clsid", event_class_row);
    contents.subscriptions =
        all_rows(c, "SELECT " SUBSCRIPTION_COLUMNS " FROM subscriptions ORDER BY name", subscription_row);
  });
  return contents;
}

// An unknown name gives an empty optional, not a refusal. The name matches in any ASCII case, and
// the record holds the spelling used at creation.
std::optional<Application> find_application(std::string_view name) {
  std::optional<Application> found;
  in_transaction(false, [&](Connection& c) {
    Statement query(c, "SELECT " APPLICATION_COLUMNS " FROM applications WHERE name = ?");
    query.bind(name);
    if (query.step()) found = application_row(query);
  });
  return found;
}

// Empty when the class is not installed. The CLSID is the primary key, so one step is enough.
std::optional<Component> find_component(REFCLSID clsid) {
  std::optional<Component> found;
  in_transaction(false, [&](Connection& c) {
    Statement query(c, "SELECT " COMPONENT_COLUMNS " FROM components WHERE clsid = ?");
    query.bind(guid_to_string(clsid));
    if (query.step()) found = component_row(query);
  });
  return found;
}

// Accepts either a CLSID or a class name, and refuses when nothing matches or when a name fits
// several classes.
Component component_named(std::string_view reference) {
  std::optional<Component> found;
  in_transaction(false, [&](Connection& c) {
    // A reference that parses as a GUID is looked up only as a CLSID, never as a name.
    if (std::optional<GUID> clsid = guid_from_string(reference)) {
      Statement query(c, "SELECT " COMPONENT_COLUMNS " FROM components WHERE clsid = ?");
      query.bind(guid_to_string(*clsid));
      if (query.step()) found = component_row(query);
      // Leaves only the lambda; if no row was found, the refusal after the transaction still
      // follows.
      return;
    }
    // The component's name column has no collation of its own and is not unique, so the query asks
    // for NOCASE itself and may return several rows.
    Statement query(c, "SELECT " COMPONENT_COLUMNS " FROM components WHERE name = ? COLLATE NOCASE ORDER BY clsid");
    query.bind(reference);
    while (query.step()) {
      Component component = component_row(query);
      // The second match ends the search. Rows come in CLSID order, so the message names the same
      // two classes each time for the same catalog.
      if (found)
        refuse(E_INVALIDARG, "more than one installed class is named " + std::string(reference) + " (" +
                                 guid_to_string(found->clsid) + ", " + guid_to_string(component.clsid) +
                                 "): give its {CLSID}");
      found = std::move(component);
    }
  });
  if (!found) refuse(kNotFound, "no installed class is " + std::string(reference));
  return *found;
}

// Empty both for a class that is not installed and for an installed one that is not an event
// class.
std::optional<EventClass> find_event_class(REFCLSID clsid) {
  std::optional<EventClass> found;
  in_transaction(false, [&](Connection& c) {
    Statement query(c, "SELECT clsid, iid, interface_name FROM event_classes WHERE clsid = ?");
    query.bind(guid_to_string(clsid));
    if (query.step()) found = event_class_row(query);
  });
  return found;
}

// Gathers in one statement what the activator needs to place a class: its settings, its
// application's activation, and whether it is an event class.
std::optional<Configuration> configuration_of(REFCLSID clsid) {
  std::optional<Configuration> found;
  in_transaction(false, [&](Connection& c) {
    // The component's eleven columns take indexes 0 to 10, which lets component_row read this row
    // unchanged; the activation is then column 11 and the event class flag column 12.
    Statement query(c, "SELECT " COMPONENT_COLUMNS
                       ", (SELECT activation FROM applications WHERE applications.name = components.application)"
                       ", EXISTS(SELECT 1 FROM event_classes WHERE event_classes.clsid = components.clsid)"
                       " FROM components WHERE clsid = ?");
    query.bind(guid_to_string(clsid));
    if (query.step())
      found = Configuration{component_row(query), stored(kActivations, query.text(11)), query.integer(12) != 0};
  });
  return found;
}

// Gives the enabled subscriptions in delivery order. The name breaks ties: "b" at 2, "z" at 1 and
// "a" at 2 come out as z, a, b.
std::vector<Subscription> deliveries(REFCLSID event_class, REFIID iid) {
  std::vector<Subscription> found;
  in_transaction(false, [&](Connection& c) {
    Statement query(c,
                    "SELECT " SUBSCRIPTION_COLUMNS
                    " FROM subscriptions WHERE event_class = ? AND iid = ? AND enabled != 0 ORDER BY position, name");
    query.bind(guid_to_string(event_class)).bind(guid_to_string(iid));
    while (query.step()) found.push_back(subscription_row(query));
  });
  return found;
}

// The rules that need no catalog are checked before the transaction, so a malformed request never
// takes the write lock.
void create_application(const Application& application) {
  if (application.name.empty()) refuse(E_INVALIDARG, "an application needs a name");
  if (application.activation == Activation::library && (application.queued || application.listener))
    refuse(E_INVALIDARG, "only a server application can be queued or listen to its queue");
  // Together with the check above this leaves a library application with neither flag, or a server
  // application that is plain, queued, or queued and listening.
  if (application.listener && !application.queued)
    refuse(E_INVALIDARG, "only a queued application can listen to its queue");
  in_transaction(true, [&](Connection& c) {
    // Checked under the write lock, so no other process can take the name before the insert.
    if (application_exists(c, application.name)) refuse(kExists, name_in_use("application", application.name));
    Statement(c, "INSERT INTO applications(name, activation, queued, listener, idle_seconds) VALUES(?, ?, ?, ?, ?)")
        .bind(application.name)
        .bind(word_of(application.activation))
        .bind(application.queued ? 1 : 0)
        .bind(application.listener ? 1 : 0)
        .bind(application.idle_seconds)
        .run();
  });
}

// The cascades also remove the application's components, and with them their queueable interfaces,
// event classes and subscriptions. That relies on the foreign key setting in_transaction turns on
// for writers.
void delete_application(std::string_view name) {
  in_transaction(true, [&](Connection& c) {
    Statement remove(c, "DELETE FROM applications WHERE name = ?");
    remove.bind(name);
    change_one(c, remove, "there is no application \"" + std::string(name) + "\"");
  });
}

// One transaction covers the whole installation: if the third component is refused, the first two
// are not installed either.
void install(const Installation& installation) {
  in_transaction(true, [&](Connection& c) {
    // Components go first because the rows of the other two tables refer to them. Each check sees
    // the rows inserted before it, so a class listed twice in one installation is refused too.
    for (const Component& component : installation.components) insert_component(c, component);
    for (const QueueableInterface& queueable : installation.queueable_interfaces)
      Statement(c, "INSERT INTO queueable_interfaces(component, iid, name) VALUES(?, ?, ?)")
          .bind(guid_to_string(queueable.component))
          .bind(guid_to_string(queueable.iid))
          .bind(queueable.name)
          .run();
    for (const EventClass& event_class : installation.event_classes)
      Statement(c, "INSERT INTO event_classes(clsid, iid, interface_name) VALUES(?, ?, ?)")
          .bind(guid_to_string(event_class.clsid))
          .bind(guid_to_string(event_class.iid))
          .bind(event_class.interface_name)
          .run();
  });
}

// A setting absent from the change keeps its stored value, so the current row is read in the same
// transaction that updates it.
void configure_component(REFCLSID clsid, const SettingsChange& change) {
  const std::string key = guid_to_string(clsid);
  in_transaction(true, [&](Connection& c) {
    Statement row(c, "SELECT " COMPONENT_COLUMNS " FROM components WHERE clsid = ?");
    row.bind(key);
    if (!row.step()) refuse(kNotFound, "the class " + key + " is not installed");
    ComponentSettings settings = component_row(row).settings;
    settings.transaction = change.transaction.value_or(settings.transaction);
    // Pooling is replaced as a whole: a change that carries it must give the switch, the minimum
    // and the maximum together.
    settings.pooling = change.pooling.value_or(settings.pooling);
    settings.object_control = change.object_control.value_or(settings.object_control);
    // Checks the merged result rather than the change, since the merged settings are what gets
    // stored.
    check_settings(settings, key);
    Statement(c,
              "UPDATE components SET transaction_setting = ?, pooling = ?, pool_minimum = ?, pool_maximum = ?, "
              "object_control = ? WHERE clsid = ?")
        .bind(word_of(settings.transaction))
        .bind(settings.pooling.enabled ? 1 : 0)
        .bind(settings.pooling.minimum)
        .bind(settings.pooling.maximum)
        .bind(settings.object_control ? 1 : 0)
        .bind(key)
        .run();
  });
}

// Cascades drop the class's queueable interfaces, its event class row, and subscriptions that name
// it on either side. Its application stays, even when left empty.
void remove_component(REFCLSID clsid) {
  const std::string key = guid_to_string(clsid);
  in_transaction(true, [&](Connection& c) {
    Statement remove(c, "DELETE FROM components WHERE clsid = ?");
    remove.bind(key);
    change_one(c, remove, "the class " + key + " is not installed");
  });
}

// Each refusal comes before the insert: name taken, event class missing, wrong interface,
// subscriber missing, subscriber itself an event class, and last the type library check.
void add_subscription(const Subscription& subscription) {
  if (subscription.name.empty()) refuse(E_INVALIDARG, "a subscription needs a name");
  const std::string event_class = guid_to_string(subscription.event_class);
  const std::string subscriber = guid_to_string(subscription.subscriber);
  in_transaction(true, [&](Connection& c) {
    if (exists(c, "SELECT 1 FROM subscriptions WHERE name = ?", subscription.name))
      refuse(kExists, name_in_use("subscription", subscription.name));
    // This statement stays on its row until the subscriber check below, which shows the
    // interface's stored text in its message.
    Statement event(c, "SELECT iid FROM event_classes WHERE clsid = ?");
    event.bind(event_class);
    if (!event.step()) refuse(kNotFound, "the class " + event_class + " is not an installed event class");
    // An event class has one row and so publishes one interface; the subscription must name
    // exactly that one.
    if (guid_column(event, 0) != subscription.iid)
      refuse(E_NOINTERFACE, "the event class " + event_class + " publishes " + event.text(0) + ", not " +
                                guid_to_string(subscription.iid));
    Statement row(c, "SELECT " COMPONENT_COLUMNS " FROM components WHERE clsid = ?");
    row.bind(subscriber);
    if (!row.step()) refuse(kNotFound, "the subscriber " + subscriber + " is not installed");
    // The services make an event class's objects themselves: a delivery to one would publish
    // again, and an event class among its own subscribers would never end.
    if (exists(c, "SELECT 1 FROM event_classes WHERE clsid = ?", subscriber))
      refuse(E_INVALIDARG, "the subscriber " + subscriber + " is an event class, whose objects only publish");
    // Runs with the write lock still held, so the subscriber cannot be removed or reinstalled
    // between this check and the insert.
    check_subscriber(component_row(row), subscription.iid, event.text(0));
    Statement(c,
              "INSERT INTO subscriptions(name, event_class, iid, subscriber, enabled, position) "
              "VALUES(?, ?, ?, ?, ?, ?)")
        .bind(subscription.name)
        .bind(event_class)
        .bind(guid_to_string(subscription.iid))
        .bind(subscriber)
        .bind(subscription.enabled ? 1 : 0)
        .bind(subscription.order)
        .run();
  });
}

// A disabled subscription keeps its row and position; deliveries() merely skips it until it is
// enabled again.
void enable_subscription(std::string_view name, bool enabled) {
  in_transaction(true, [&](Connection& c) {
    Statement change(c, "UPDATE subscriptions SET enabled = ? WHERE name = ?");
    change.bind(enabled ? 1 : 0).bind(name);
    change_one(c, change, "there is no subscription \"" + std::string(name) + "\"");
  });
}

// Matches the name in any ASCII case, through the column's collation.
void remove_subscription(std::string_view name) {
  in_transaction(true, [&](Connection& c) {
    Statement remove(c, "DELETE FROM subscriptions WHERE name = ?");
    remove.bind(name);
    change_one(c, remove, "there is no subscription \"" + std::string(name) + "\"");
  });
}

}  // namespace innkeep::catalog
