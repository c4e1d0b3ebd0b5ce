// The catalog library itself: the order in which an event's subscriptions are delivered, and a
// catalog file whose rows were changed behind its back, which is refused rather than misread.
#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "fixture_registration.h"
#include "temp_root.h"

namespace {

using namespace innkeep::catalog;

// These three identities have to match the ones built into the fixture module. SetUp installs its
// classes by name, while the tests look them up and subscribe by these values, so a change on one
// side alone makes the lookups come back empty.
const GUID kEvents = *innkeep::guid_from_string("{CA7A1100-0000-4000-8000-000000000001}");
const GUID kPublisher = *innkeep::guid_from_string("{CA7A1200-0000-4000-8000-000000000006}");
const GUID kListener = *innkeep::guid_from_string("{CA7A1200-0000-4000-8000-000000000007}");

class CatalogLibrary : public ::testing::Test {
 protected:
  // Listener is installed as a component and Publisher as an event class, which is why each is
  // found by one kind of lookup and not by the other. A fatal failure in the registration ends
  // SetUp before anything is installed.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(FIXTURE_MODULE));
    create_application({"Events"});
    install(module_installation(FIXTURE_MODULE, "Events", {"Listener"}));
    install(event_class_installation(FIXTURE_MODULE, "Events", "Publisher"));
  }
  // Publisher, interface and listener are fixed here, so subscriptions made by one test differ in
  // name, order and enabled state alone, the three things that decide the delivery list.
  static void subscribe(const std::string& name, int64_t order, bool enabled = true) {
    add_subscription({name, kPublisher, kEvents, kListener, enabled, order});
  }
};

std::vector<std::string> names_of(const std::vector<Subscription>& subscriptions) {
  std::vector<std::string> names;
  for (const Subscription& subscription : subscriptions) names.push_back(subscription.name);
  return names;
}

TEST_F(CatalogLibrary, DeliveriesGoByOrderThenNameAndOnlyToEnabledSubscriptions) {
  // The rows are added in neither delivery nor name order, so the expected list can't come about
  // by insertion. Order -4 puts "first" at the head, the tie at 2 is settled by name ("A" before
  // "b"), and "off" with order 0 is left out because it is disabled.
  subscribe("late", 9);
  subscribe("b", 2);
  subscribe("off", 0, false);
  subscribe("A", 2);
  subscribe("first", -4);
  EXPECT_EQ(names_of(deliveries(kPublisher, kEvents)), (std::vector<std::string>{"first", "A", "b", "late"}));
  // The name is matched without regard to case: "OFF" enables "off", whose order 0 then places it
  // between "first" at -4 and "A" at 2.
  enable_subscription("OFF", true);
  enable_subscription("late", false);
  EXPECT_EQ(names_of(deliveries(kPublisher, kEvents)), (std::vector<std::string>{"first", "off", "A", "b"}));
  // Another interface of the same class has no subscriptions.
  EXPECT_TRUE(deliveries(kPublisher, kListener).empty());
}

TEST_F(CatalogLibrary, FindsWhatIsInstalledAndNothingElse) {
  std::optional<EventClass> event_class = find_event_class(kPublisher);
  ASSERT_TRUE(event_class);
  EXPECT_EQ(event_class->iid, kEvents);
  EXPECT_EQ(event_class->interface_name, "IFixtureEvents");
  // The listener is installed too, but as a component, so a lookup among event classes must not
  // find it.
  EXPECT_FALSE(find_event_class(kListener));
  std::optional<Component> listener = find_component(kListener);
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->settings.transaction, TransactionSetting::supported);
  EXPECT_EQ(listener->library_major, 1);
  EXPECT_EQ(listener->library_minor, 2);
  // The lookup ignores case, yet the name that comes back is the stored spelling, not the one
  // asked for.
  EXPECT_EQ(find_application("EVENTS")->name, "Events");
  EXPECT_FALSE(find_application("Elsewhere"));
}

// A change made to the file with SQLite itself, past every check of the catalog.
void damage(const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((innkeep::test::temp_root() + "/catalog.db").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // This expectation is not fatal, so the message and the connection below are still released when
  // the statement fails. SQLite allocates the message itself, which is why it goes back through
  // sqlite3_free, and that accepts the null left by a success.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// One kind of damage: the statement that causes it and a piece of the message the refusal must
// contain.
struct Damage {
  const char* name;
  const char* sql;
  const char* said;
};

// Deriving from CatalogLibrary runs its SetUp first, so the tables hold rows for the statements to
// change. An UPDATE on an empty table would succeed and damage nothing.
class CatalogDamage : public CatalogLibrary, public ::testing::WithParamInterface<Damage> {};

TEST_P(CatalogDamage, IsRefusedAsABadCatalogNotMisread) {
  // An ASSERT inside damage() returns from that helper alone; the wrapper is what stops the test
  // when the file could not be opened.
  ASSERT_NO_FATAL_FAILURE(damage(GetParam().sql));
  try {
    read_contents();
    ADD_FAILURE() << "a damaged catalog was read";
  } catch (const innkeep::Failure& failure) {
    // One code stands for each kind of damage, so the text is what tells them apart: it has to
    // quote the offending value and say what belongs in its place.
    EXPECT_EQ(failure.code(), HRESULT_FROM_WIN32(ERROR_BADDB));
    EXPECT_NE(std::string(failure.what()).find(GetParam().said), std::string::npos) << failure.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CatalogDamage,
    ::testing::Values(Damage{"NegativeIdleTime", "UPDATE applications SET idle_seconds = -5", "holds -5 where a count"},
                      Damage{"LibraryVersionTooLarge", "UPDATE components SET library_major = 70000",
                             "holds 70000 where a count up to 65535"},
                      Damage{"IdentityThatIsNone", "UPDATE event_classes SET iid = 'junk'",
                             "holds \"junk\" where an identity belongs"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
