// The catalog program against fixture modules registered in the test's root: what installing
// reads from a type library, the life of applications, components and subscriptions as the
// export shows it, and every refusal, each of which leaves the catalog as it was.
#include <innkeep/guid.h>
#include <innkeep/registry_key.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_registration.h"
#include "registry_process.h"
#include "temp_root.h"

namespace {

// Runs the catalog program again and again in one temporary root and compares its exit code,
// output and error text with literal expectations. Each command is a run of its own, so the
// records one leaves in the root are what the next finds; the export serves as the picture of the
// whole catalog, taken after a change or on both sides of a refusal. Fixture modules have to be
// registered before anything is installed from them, and an application has to exist before its
// components. Successful commands are tested one story at a time, while refusals (exit 1) and
// unusable command lines (exit 2) are tables of rows that each share one test body.
const std::string kBin = BIN_DIR;
const std::string kFixture = kBin + "/CatalogFixture.so";
const std::string kTorn = kBin + "/CatalogTorn.so";
const std::string kBare = kBin + "/CatalogBare.so";

// Hands back the result unjudged, so that tests expecting exit 1 or 2 can use it as well as ok()
// and exported().
innkeep::test::Ran catalog(const std::vector<std::string>& args) {
  return innkeep::test::run_program(kBin + "/catalog", args, innkeep::test::temp_root());
}

// Runs a command that must succeed.
void ok(const std::vector<std::string>& args) {
  innkeep::test::Ran ran = catalog(args);
  // A fatal failure here returns from this helper only; a caller that does not check for it goes
  // on to its next command. args[0] is read just when the assertion fails, to name the command in
  // the message.
  ASSERT_EQ(ran.exit_code, 0) << args[0] << ": " << ran.err;
  // A command that exits 0 but prints a warning fails too: success has to be silent on the error
  // stream.
  EXPECT_EQ(ran.err, "");
}

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a function
// returning a string cannot do. After a failed export the caller still gets whatever was printed.
std::string exported() {
  innkeep::test::Ran ran = catalog({"export"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  return ran.out;
}

// The fixture's identities.
const std::string kLibrary = "{CA7A1000-0000-4000-8000-000000000001}";
// The first group tells the identities apart: CA7A1000 is the library, CA7A1100 an interface and
// CA7A1200 a class. This interface appears in event-class and subscription lines.
const std::string kEvents = "{CA7A1100-0000-4000-8000-000000000001}";
// The interface that installing Plain records as queueable.
const std::string kQueued = "{CA7A1100-0000-4000-8000-000000000002}";
// The classes are numbered in their last group, and the export lists components in that order
// whatever the order of installation. Numbers 2, 3 and 4 are written out where they are used.
const std::string kRequired = "{CA7A1200-0000-4000-8000-000000000001}";
const std::string kPlain = "{CA7A1200-0000-4000-8000-000000000005}";
const std::string kPublisher = "{CA7A1200-0000-4000-8000-000000000006}";
const std::string kListener = "{CA7A1200-0000-4000-8000-000000000007}";

// Builds the line the export must show for one fixture component. The default rest is what a
// freshly installed component has, so only a test that configures pooling or object control passes
// its own. The library and its version 1.2 are fixed, so it fits classes of kFixture only, and the
// name goes in without escaping. For Plain in App it ends in: application="App"
// library={CA7A1000-...} 1.2 transaction=not-supported pooling=no object-control=no.
std::string component_line(const std::string& clsid, const std::string& name, const std::string& application,
                           const std::string& transaction, const std::string& rest = "pooling=no object-control=no") {
  return "component " + clsid + " \"" + name + "\" application=\"" + application + "\" library=" + kLibrary +
         " 1.2 transaction=" + transaction + " " + rest + "\n";
}

class CatalogTool : public ::testing::Test {
 protected:
  // Registration comes first because installing refuses a class or a type library that is not
  // registered. The wrapper turns a fatal failure inside the helper into one of SetUp itself, and
  // the test body is then not run.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(kFixture));
    ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(kTorn));
  }
};

// With no class named after the module, install takes all seven. The application is found as
// "front desk" although it was created as "Front Desk", and the export keeps the spelling of its
// creation.
TEST_F(CatalogTool, InstallsEveryClassOfAModuleWithTheSettingsItsTypeLibraryCarries) {
  ok({"create-application", "Front Desk", "--server", "--queued", "--listener", "--idle", "60"});
  ok({"install", "front desk", kFixture});
  const std::string app = "Front Desk";
  // Components come in the order of their class identities, 1 to 7, and the queueable record after
  // them. Publisher was installed here by the plain install command, so it is a component like the
  // others and no event-class line follows.
  EXPECT_EQ(exported(),
            "application \"Front Desk\" activation=server queued=yes listener=yes idle=60\n" +
                component_line(kRequired, "Required", app, "required") +
                component_line("{CA7A1200-0000-4000-8000-000000000002}", "Supported", app, "supported") +
                component_line("{CA7A1200-0000-4000-8000-000000000003}", "RequiresNew", app, "requires-new") +
                component_line("{CA7A1200-0000-4000-8000-000000000004}", "NotSupported", app, "not-supported") +
                component_line(kPlain, "Plain", app, "not-supported") +
                component_line(kPublisher, "Publisher", app, "required") +
                component_line(kListener, "Listener", app, "supported") + "queueable " + kPlain + " " + kQueued +
                " \"IFixtureQueued\"\n");
}

// Follows two subscriptions from creation to removal, comparing the entire export after each stage
// so that a side effect on another record shows as well.
TEST_F(CatalogTool, EventClassesAndTheLifeOfTheirSubscriptions) {
  ok({"create-application", "Events"});
  // A class may be given by its name or by its identity; this command mixes both, and the next one
  // finds Publisher in lower case.
  ok({"install", "Events", kFixture, "Listener", kPlain});
  ok({"install-event-class", "Events", kFixture, "publisher"});
  // The arguments are the subscription's name, the event class and the subscriber. The order may
  // be negative, so -3 has to be taken as the value of --order and not as another option.
  ok({"add-subscription", "Notice", "Publisher", "Listener", "--order", "-3", "--disabled"});
  ok({"add-subscription", "Audit", kPublisher, kListener});
  // The part of the export that stays the same while subscriptions change. The application was
  // created without options, so its line shows the defaults: library activation, no queueing and
  // an idle time of 180.
  const std::string common = "application \"Events\" activation=library queued=no listener=no idle=180\n" +
                             component_line(kPlain, "Plain", "Events", "not-supported") +
                             component_line(kPublisher, "Publisher", "Events", "required") +
                             component_line(kListener, "Listener", "Events", "supported") + "queueable " + kPlain +
                             " " + kQueued + " \"IFixtureQueued\"\n" + "event-class " + kPublisher + " " + kEvents +
                             " \"IFixtureEvents\"\n";
  // Both subscriptions join the same event class, interface and subscriber, so their lines differ
  // in name, enabled state and order alone.
  auto subscription = [&](const std::string& name, bool enabled, int order) {
    return "subscription \"" + name + "\" event-class=" + kPublisher + " interface=" + kEvents +
           " subscriber=" + kListener + " enabled=" + (enabled ? "yes" : "no") + " order=" + std::to_string(order) +
           "\n";
  };
  // Audit was added last and has the higher order, yet comes first: the export sorts subscriptions
  // by name, not by their delivery order. Without options a subscription is enabled with order 0.
  EXPECT_EQ(exported(), common + subscription("Audit", true, 0) + subscription("Notice", false, -3));

  // Subscription names are matched without regard to case, as "notice" for Notice here and "AUDIT"
  // for Audit below.
  ok({"enable-subscription", "notice"});
  ok({"disable-subscription", "Audit"});
  // Switching a subscription on or off must leave its order alone: Notice keeps its -3.
  EXPECT_EQ(exported(), common + subscription("Audit", false, 0) + subscription("Notice", true, -3));

  ok({"remove-subscription", "AUDIT"});
  EXPECT_EQ(exported(), common + subscription("Notice", true, -3));

  // A removed subscriber takes its subscriptions along.
  ok({"remove", "Listener"});
  // Written out in full because the common part still holds the line of Listener, which is gone
  // now.
  EXPECT_EQ(exported(), "application \"Events\" activation=library queued=no listener=no idle=180\n" +
                            component_line(kPlain, "Plain", "Events", "not-supported") +
                            component_line(kPublisher, "Publisher", "Events", "required") + "queueable " + kPlain +
                            " " + kQueued + " \"IFixtureQueued\"\n" + "event-class " + kPublisher + " " + kEvents +
                            " \"IFixtureEvents\"\n");

  // So does a removed event class, and a removed component its queueable interfaces.
  ok({"remove", kPublisher});
  ok({"remove", "plain"});
  // The application outlives its last component; only delete-application removes it.
  EXPECT_EQ(exported(), "application \"Events\" activation=library queued=no listener=no idle=180\n");
}

// Configures one component twice, so that the second command would show if it reset what the first
// had set.
TEST_F(CatalogTool, ConfiguringChangesOnlyTheSettingsNamed) {
  ok({"create-application", "App"});
  ok({"install", "App", kFixture, "Plain"});
  // --pooling takes two values, the minimum and the maximum, which the export shows as 2..8.
  ok({"configure", "Plain", "--pooling", "2", "8", "--object-control"});
  EXPECT_EQ(exported(), "application \"App\" activation=library queued=no listener=no idle=180\n" +
                            component_line(kPlain, "Plain", "App", "not-supported", "pooling=2..8 object-control=yes") +
                            "queueable " + kPlain + " " + kQueued + " \"IFixtureQueued\"\n");
  // Object control is not mentioned here, so the yes from the first command must survive, while
  // the transaction setting changes and 2..8 gives way to no.
  ok({"configure", kPlain, "--transaction", "requires-new", "--no-pooling"});
  EXPECT_EQ(exported(), "application \"App\" activation=library queued=no listener=no idle=180\n" +
                            component_line(kPlain, "Plain", "App", "requires-new", "pooling=no object-control=yes") +
                            "queueable " + kPlain + " " + kQueued + " \"IFixtureQueued\"\n");
}

// Spreads related records over two applications, so that the deletion has to follow a relation
// from one into the other.
TEST_F(CatalogTool, DeletingAnApplicationRemovesWhatItHoldsAndNothingElse) {
  ok({"create-application", "Kept"});
  ok({"create-application", "Gone", "--server"});
  ok({"install", "Kept", kFixture, "Listener"});
  ok({"install-event-class", "Gone", kFixture, "Publisher"});
  ok({"install", "Gone", kFixture, "Plain"});
  // The event class lives in Gone and the subscriber in Kept, so this subscription depends on both
  // applications.
  ok({"add-subscription", "Audit", "Publisher", "Listener"});
  ok({"delete-application", "gone"});
  // Publisher goes with its application and takes its event-class record and Audit along; Plain
  // goes with its queueable record. Listener stays in Kept although its only subscription has
  // vanished.
  EXPECT_EQ(exported(), "application \"Kept\" activation=library queued=no listener=no idle=180\n" +
                            component_line(kListener, "Listener", "Kept", "supported"));
}

TEST_F(CatalogTool, ListShowsOneKindAndExportWritesAFile) {
  ok({"create-application", "Say \"hi\"\\"});
  ok({"install", "say \"HI\"\\", kFixture, "Plain"});
  innkeep::test::Ran applications = catalog({"list", "applications"});
  EXPECT_EQ(applications.exit_code, 0) << applications.err;
  // Read without the C++ escapes, the line holds "Say \"hi\"\\": the export puts a backslash
  // before each quote and each backslash, so the closing quote stays unambiguous.
  EXPECT_EQ(applications.out, "application \"Say \\\"hi\\\"\\\\\" activation=library queued=no listener=no idle=180\n");
  innkeep::test::Ran queueable = catalog({"list", "queueable"});
  EXPECT_EQ(queueable.out, "queueable " + kPlain + " " + kQueued + " \"IFixtureQueued\"\n");
  // A known kind without any records is a success with empty output; an unknown kind is a misuse
  // with exit 2.
  innkeep::test::Ran none = catalog({"list", "subscriptions"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  const std::string file = innkeep::test::temp_root() + "/catalog.txt";
  ok({"export", file});
  // The file must hold exactly the bytes that export prints when it is given no path.
  EXPECT_EQ(innkeep::test::file_contents(file), exported());
  innkeep::test::Ran all = catalog({"list"});
  EXPECT_EQ(all.out, exported());
}

// A refusal: the setup that makes it, the command refused and what its message says.
struct Refusal {
  // Also becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits only.
  const char* name;
  // Each step is a command line for the tool, or one of three steps that the test body carries out
  // itself on the registry.
  std::vector<std::vector<std::string>> setup;
  std::vector<std::string> command;
  // A fragment to be found in the error text, not the whole of it.
  std::string message;
  // GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
  friend void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }
};

class CatalogRefusal : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(kFixture));
    // Needed by the rows that install from kTorn: one meets a class with two transaction settings,
    // the other a second class named Required.
    ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(kTorn));
    // Something in every kind of record, so that a refusal that touched any of them would show.
    ok({"create-application", "App", "--server"});
    // Supported, RequiresNew and NotSupported stay out, so rows can try to install them or name
    // them as classes that are not installed.
    ok({"install", "App", kFixture, "Listener", "Plain", "Required"});
    ok({"install-event-class", "App", kFixture, "Publisher"});
    ok({"add-subscription", "Audit", "Publisher", "Listener"});
  }
};

// Runs the row's setup, photographs the catalog, runs the refused command and requires an
// identical photograph afterwards.
TEST_P(CatalogRefusal, SaysWhyExitsOneAndChangesNothing) {
  const Refusal& refusal = GetParam();
  for (const std::vector<std::string>& step : refusal.setup)
    if (step[0] == "unregister-class") {
      // Removes the class's registration with its subkeys after SetUp has installed from the
      // module, so only the refused command meets the gap.
      ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + step[1]).c_str()), ERROR_SUCCESS);
    } else if (step[0] == "unregister-library") {
      // Takes away version 1.2 for language 0, the version the export shows for the fixture. The
      // identity is dereferenced unchecked, so a row has to give a well-formed one.
      ASSERT_EQ(UnRegisterTypeLib(*innkeep::guid_from_string(step[1]), 1, 2, 0, SYS_WIN32), S_OK);
    } else if (step[0] == "serve-from") {
      innkeep::RegistryKey server;
      ASSERT_EQ(innkeep::RegistryKey::create(HKEY_CLASSES_ROOT, "CLSID\\" + step[1] + "\\InprocServer32", KEY_WRITE,
                                             server),
                ERROR_SUCCESS);
      // A null name addresses the key's default value, which holds the server's path. The class
      // stays registered but now points to the module in step[2].
      ASSERT_EQ(server.set_text(nullptr, step[2]), ERROR_SUCCESS);
    } else {
      ok(step);
    }
  // Taken after the setup steps, so that their own changes do not count against the refused
  // command.
  const std::string before = exported();
  innkeep::test::Ran ran = catalog(refusal.command);
  EXPECT_EQ(ran.exit_code, 1) << ran.err;
  // Nothing may reach the output stream: a refused command reports on the error stream alone.
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("catalog: "), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find(refusal.message), std::string::npos) << ran.err;
  EXPECT_EQ(exported(), before);
}

// Named once because the row that uses it expects the same path back in the message.
const std::string kNoModule = "/nonexistent/Missing.so";

// Rows naming several classes put an installable one before the one at fault, such as Supported
// before Nope or RequiresNew before the unregistered Supported. An install that wrote as it went
// would leave the first behind, and the comparison of exports would show it. A new row should keep
// that order. Where the tool ignores case, the message still repeats the spelling of the command:
// "APP" and "audit", not App and Audit.
INSTANTIATE_TEST_SUITE_P(
    Catalog, CatalogRefusal,
    ::testing::Values(
        Refusal{"ApplicationNameInUse", {}, {"create-application", "APP"}, "the application \"APP\" exists already"},
        Refusal{"ApplicationWithoutAName", {}, {"create-application", ""}, "an application needs a name"},
        Refusal{"LibraryApplicationQueued", {}, {"create-application", "Q", "--queued"}, "only a server application"},
        Refusal{"ListenerNotQueued", {}, {"create-application", "L", "--server", "--listener"}, "only a queued"},
        Refusal{"DeleteUnknownApplication", {}, {"delete-application", "Nowhere"}, "no application \"Nowhere\""},
        Refusal{"InstallIntoUnknownApplication",
                {},
                {"install", "Nowhere", kFixture, "Supported"},
                "no application \"Nowhere\""},
        Refusal{
            "InstallUnknownClass", {}, {"install", "App", kFixture, "Supported", "Nope"}, "describes no class Nope"},
        Refusal{"InstallUnknownClassIdentity",
                {},
                {"install", "App", kFixture, "{CA7A1200-0000-4000-8000-0000000000FF}"},
                "describes no class {CA7A1200-0000-4000-8000-0000000000FF}"},
        Refusal{"ModuleWithoutTypeLibrary", {}, {"install", "App", kBare}, "has no type library"},
        Refusal{"MissingModule", {}, {"install", "App", kNoModule}, "there is no module " + kNoModule},
        Refusal{"ClassNotRegistered",
                {{"unregister-class", "{CA7A1200-0000-4000-8000-000000000002}"}},
                {"install", "App", kFixture, "RequiresNew", "Supported"},
                "Supported {CA7A1200-0000-4000-8000-000000000002} is not registered as an in-process server"},
        Refusal{"ClassServedByAnotherModule",
                {{"serve-from", "{CA7A1200-0000-4000-8000-000000000002}", kTorn}},
                {"install", "App", kFixture, "Supported"},
                "(its server is " + kTorn + ")"},
        Refusal{"TypeLibraryNotRegistered",
                {{"unregister-library", "{CA7A1000-0000-4000-8000-000000000001}"}},
                {"install", "App", kFixture, "Supported"},
                "{CA7A1000-0000-4000-8000-000000000001} 1.2 of " + kFixture + " is not registered"},
        Refusal{"ClassInstalledAlready",
                {},
                {"install", "App", kFixture, "Supported", "Listener"},
                "Listener " + kListener + " is installed already"},
        Refusal{"EveryClassWhenSomeAreInstalled", {}, {"install", "App", kFixture}, "is installed already"},
        Refusal{
            "TwoTransactionSettings",
            {},
            {"install", "App", kTorn},
            "Torn {CA7A2200-0000-4000-8000-000000000001} carries two transaction settings (required and supported)"},
        Refusal{"EventClassUnnamedInALibraryOfSeveral",
                {},
                {"install-event-class", "App", kFixture},
                "describes 7 classes: name the event class"},
        Refusal{"EventClassInstalledAlready",
                {},
                {"install-event-class", "App", kFixture, "Listener"},
                "is installed already"},
        Refusal{"ConfigureUnknownClass",
                {},
                {"configure", "Supported", "--object-control"},
                "no installed class is Supported"},
        Refusal{"PoolSmallerThanItsMinimum",
                {},
                {"configure", "Plain", "--pooling", "5", "4"},
                "needs a maximum of at least 1 and no less than its minimum (5 to 4)"},
        Refusal{"AmbiguousClassName",
                {{"install", "App", kTorn, "Required"}},
                {"remove", "required"},
                "more than one installed class is named required"},
        Refusal{"RemoveUnknownClass",
                {},
                {"remove", "{CA7A1200-0000-4000-8000-000000000004}"},
                "no installed class is {CA7A1200-0000-4000-8000-000000000004}"},
        Refusal{"SubscriptionNameInUse",
                {},
                {"add-subscription", "audit", "Publisher", "Listener"},
                "the subscription \"audit\" exists already"},
        Refusal{"SubscriptionWithoutAName",
                {},
                {"add-subscription", "", "Publisher", "Listener"},
                "a subscription needs a name"},
        Refusal{"SubscriptionToANonEventClass",
                {},
                {"add-subscription", "New", "Listener", "Listener"},
                "Listener " + kListener + " is not an installed event class"},
        Refusal{"SubscriberNotInstalled",
                {},
                {"add-subscription", "New", "Publisher", "Supported"},
                "no installed class is Supported"},
        Refusal{"SubscriberWithoutTheEventInterface",
                {},
                {"add-subscription", "New", "Publisher", "Plain"},
                "Plain " + kPlain + " does not implement the event interface " + kEvents},
        Refusal{"EventClassSubscribingToItself",
                {},
                {"add-subscription", "New", "Publisher", "Publisher"},
                "the subscriber " + kPublisher + " is an event class"},
        Refusal{"EventClassSubscribingToAnother",
                {{"remove", "Listener"}, {"install-event-class", "App", kFixture, "Listener"}},
                {"add-subscription", "New", "Publisher", "Listener"},
                "the subscriber " + kListener + " is an event class"},
        Refusal{"EnableUnknownSubscription", {}, {"enable-subscription", "Nope"}, "no subscription \"Nope\""},
        Refusal{"DisableUnknownSubscription", {}, {"disable-subscription", "Nope"}, "no subscription \"Nope\""},
        Refusal{"RemoveUnknownSubscription", {}, {"remove-subscription", "Nope"}, "no subscription \"Nope\""},
        Refusal{"ExportToAFolderThatIsNot",
                {},
                {"export", "/nonexistent/catalog.txt"},
                "cannot write /nonexistent/catalog.txt"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A command line the tool cannot act on: exit 2, the reason and the usage, nothing changed.
struct Misuse {
  // Serves as the test's name as well, under the same limits as the name of a refusal.
  const char* name;
  std::vector<std::string> command;
  // A fragment of the reason; the test looks for the usage text separately.
  std::string message;
  friend void PrintTo(const Misuse& misuse, std::ostream* os) { *os << misuse.name; }
};

// Needs no modules: these command lines must be turned down before any class is looked up. The
// rows that configure X show it, since no such class is installed and yet they expect exit 2 and
// not the 1 of a refusal.
class CatalogMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(CatalogMisuse, ExitsTwoWithTheReasonAndTheUsage) {
  // Gives a wrongly accepted command something to damage: "delete-application App More" would
  // remove App if it acted before noticing the extra argument.
  ok({"create-application", "App"});
  const std::string before = exported();
  // Calls catalog() directly because one row has an empty command.
  innkeep::test::Ran ran = catalog(GetParam().command);
  EXPECT_EQ(ran.exit_code, 2) << ran.err;
  EXPECT_NE(ran.err.find(GetParam().message), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("usage: catalog create-application"), std::string::npos) << ran.err;
  EXPECT_EQ(exported(), before);
}

// Covers the command word, the number of arguments, the options and their values. An idle time of
// -1 is a misuse, although a subscription's order may be negative.
INSTANTIATE_TEST_SUITE_P(
    Catalog, CatalogMisuse,
    ::testing::Values(
        Misuse{"NoCommand", {}, "a command is needed"},
        Misuse{"UnknownCommand", {"launch", "App"}, "unknown command: launch"},
        Misuse{"MissingName", {"create-application"}, "create-application needs more arguments"},
        Misuse{"ExtraArgument", {"delete-application", "App", "More"}, "unexpected argument"},
        Misuse{"UnknownOption", {"create-application", "B", "--fast"}, "unknown option"},
        Misuse{"OptionTwice", {"create-application", "B", "--server", "--server"}, "given twice"},
        Misuse{"IdleNotANumber", {"create-application", "B", "--idle", "soon"}, "--idle must be"},
        Misuse{"IdleNegative", {"create-application", "B", "--idle", "-1"}, "--idle must be"},
        Misuse{"IdleWithoutValue", {"create-application", "B", "--idle"}, "--idle needs a value"},
        Misuse{"UnknownTransaction", {"configure", "X", "--transaction", "maybe"}, "maybe"},
        Misuse{"PoolingBothWays", {"configure", "X", "--pooling", "1", "2", "--no-pooling"}, "cannot be combined"},
        Misuse{"NothingToConfigure", {"configure", "X"}, "needs a setting"},
        Misuse{"UnknownKind", {"list", "widgets"}, "unknown kind of record: widgets"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
