// The catalog program with the real deliverables, registered by regsvr as an administrator
// would: the event class of Bravinstel and the record class of Quorvath; the subscribers' type
// libraries, which describe IReservationSystem only by importing Bravinstel's; and the queued
// transfer's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_registration.h"
#include "registry_process.h"
#include "temp_root.h"

namespace {

// Registers the built modules with regsvr, installs them with catalog and checks the resulting
// records as text, all within one temporary root per test. The order matters throughout:
// registration first, then the application, then its components, and subscriptions last, once both
// the event class and the subscriber are installed. Where only a type library exists it is
// registered through the test helper and then given to catalog in the place of a module.
const std::string kBin = BIN_DIR;

// Takes the program's name because these tests drive two programs, which must share the root:
// catalog looks for what regsvr registered there.
innkeep::test::Ran run(const std::string& program, const std::vector<std::string>& args) {
  return innkeep::test::run_program(kBin + "/" + program, args, innkeep::test::temp_root());
}

// Checks the exit code only, so a program may print to the error stream and still pass. The fatal
// assertion leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop at the first failed step.
void ok(const std::string& program, const std::vector<std::string>& args) {
  innkeep::test::Ran ran = run(program, args);
  ASSERT_EQ(ran.exit_code, 0) << program << ": " << ran.err;
}

// Must return a string, so a failed export is recorded without ending the test.
std::string exported() {
  innkeep::test::Ran ran = run("catalog", {"export"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  return ran.out;
}

// Gives no settings on the install commands, so the transaction values in the export have to come
// from the type libraries.
TEST(CatalogDeliverables, TheEventClassAndTheRecordInstallWithTheirLibrariesSettings) {
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {"--platform"}));
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {kBin + "/Bravinstel.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {kBin + "/Quorvath.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Reservations", "--server"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Records"}));
  // No class is named, which the tool accepts only where the library leaves no choice; for a
  // library of several classes it asks for the name.
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install-event-class", "Reservations", kBin + "/Bravinstel.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install", "Records", kBin + "/Quorvath.so"}));
  // Applications are sorted by name, so Records comes first though it was created second, and
  // components by class identity, 15FE... before B8ED.... The event-class record carries the
  // identity and the name of the interface whose events it stands for.
  EXPECT_EQ(exported(),
            "application \"Records\" activation=library queued=no listener=no idle=180\n"
            "application \"Reservations\" activation=server queued=no listener=no idle=180\n"
            "component {15FE644E-D07B-4040-A98B-B6C1F2FDB6C7} \"ReservationSystemEventClass\" "
            "application=\"Reservations\" library={83F6FE0D-5CF6-4F2C-8E1C-8303D97D7850} 1.0 transaction=required "
            "pooling=no object-control=no\n"
            "component {B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49} \"Reservation\" application=\"Records\" "
            "library={35D41D98-6292-4E97-9D76-D844271C95D1} 1.0 transaction=not-supported pooling=no "
            "object-control=no\n"
            "event-class {15FE644E-D07B-4040-A98B-B6C1F2FDB6C7} {3B6314D4-456D-4977-BE08-742A795B8A28} "
            "\"IReservationSystem\"\n");
}

// Leaves regsvr out on purpose. The application is created first, so that the missing registration
// is the only reason left to refuse.
TEST(CatalogDeliverables, AnUnregisteredDeliverableIsRefused) {
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Reservations"}));
  innkeep::test::Ran refused = run("catalog", {"install-event-class", "Reservations", kBin + "/Bravinstel.so"});
  EXPECT_EQ(refused.exit_code, 1);
  // The message also has to tell the user the remedy, not just the cause.
  EXPECT_NE(refused.err.find("is not registered (regsvr registers the module)"), std::string::npos) << refused.err;
  innkeep::test::Ran components = run("catalog", {"list", "components"});
  // The refused install must not leave a component behind.
  EXPECT_EQ(components.out, "");
}

// The subscribers' modules are not built yet: their type libraries stand in for them, registered
// as their servers would be.
TEST(CatalogDeliverables, SubscribersWhoseLibrariesImportTheEventInterfaceSubscribe) {
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {"--platform"}));
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {kBin + "/Bravinstel.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {kBin + "/Quorvath.so"}));
  // Registering the library's own path matters: install refuses a class whose registered server is
  // another file than the one it is given.
  ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(kBin + "/Telmundra.tlb"));
  ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(kBin + "/Ostrupel.tlb"));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Reservations", "--server"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install-event-class", "Reservations", kBin + "/Bravinstel.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install", "Reservations", kBin + "/Telmundra.tlb"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install", "Reservations", kBin + "/Ostrupel.tlb"}));
  // Installs the record class too, so that the refused subscription below fails for its missing
  // interface and not for a class that is not installed.
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install", "Reservations", kBin + "/Quorvath.so"}));
  // The names are the subscription's, the event class's and the subscriber's. For this subscriber
  // to be accepted, the tool has to recognise the event interface through the library that imports
  // it.
  ASSERT_NO_FATAL_FAILURE(
      ok("catalog", {"add-subscription", "System", "ReservationSystemEventClass", "ReservationSystem"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"add-subscription", "Billing", "ReservationSystemEventClass",
                                         "ReservationBilling", "--order", "1"}));
  // Reservation is an installed component but does not implement the event interface, so it is
  // refused with exit 1 and the interface's identity.
  innkeep::test::Ran refused =
      run("catalog", {"add-subscription", "Record", "ReservationSystemEventClass", "Reservation"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("does not implement the event interface {3B6314D4-456D-4977-BE08-742A795B8A28}"),
            std::string::npos)
      << refused.err;
  innkeep::test::Ran listed = run("catalog", {"list", "subscriptions"});
  // Billing precedes System although its order is 1 against 0, because the list is sorted by name.
  // Both lines carry the interface identity of the event class, and the refused Record is absent.
  EXPECT_EQ(listed.out,
            "subscription \"Billing\" event-class={15FE644E-D07B-4040-A98B-B6C1F2FDB6C7} "
            "interface={3B6314D4-456D-4977-BE08-742A795B8A28} subscriber={9EDF6B8F-EBF3-48AA-82DD-8F320B83265C} "
            "enabled=yes order=1\n"
            "subscription \"System\" event-class={15FE644E-D07B-4040-A98B-B6C1F2FDB6C7} "
            "interface={3B6314D4-456D-4977-BE08-742A795B8A28} subscriber={39EC8E2C-87BB-4B5A-A6BB-3E4A12F706B8} "
            "enabled=yes order=0\n");
  innkeep::test::Ran components = run("catalog", {"list", "components"});
  // The closing quote after the name keeps this from matching ReservationSystemEventClass, which
  // is in the same application. The search starts at the name and stops at the transaction
  // setting, so the class identity and the pooling are not compared.
  EXPECT_NE(components.out.find("\"ReservationSystem\" application=\"Reservations\" "
                                "library={A9F935EA-E1D8-4877-99D2-79F2077D32E9} 1.0 transaction=required"),
            std::string::npos)
      << components.out;
  // The two subscribers differ in their transaction setting, supported here and required above, so
  // each must have been read from its own library.
  EXPECT_NE(components.out.find("\"ReservationBilling\" application=\"Reservations\" "
                                "library={91954A30-1576-4102-9139-049BE5AC98A8} 1.0 transaction=supported"),
            std::string::npos)
      << components.out;
}

// The queued component's application: the transfer's module is not built yet either, its type
// library stands in for it. Its interface is recorded as queueable for its class.
TEST(CatalogDeliverables, TheTransferInstallsIntoAQueuedApplicationWithItsQueueableInterface) {
  // Registration again precedes everything else, as in the tests above.
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {"--platform"}));
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {kBin + "/Quorvath.so"}));
  ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(kBin + "/Kelvadine.tlb"));
  // The three options build on each other: a listener needs a queued application, and queueing
  // needs a server application.
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Transfers", "--server", "--queued", "--listener"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install", "Transfers", kBin + "/Kelvadine.tlb"}));
  // The queueable record appears without any option on the install command. It repeats the
  // component's class identity and adds the interface's identity and name.
  EXPECT_EQ(exported(),
            "application \"Transfers\" activation=server queued=yes listener=yes idle=180\n"
            "component {62CADF2F-0EB3-4E2C-9498-F134AEE58DD4} \"ReservationTransfer\" application=\"Transfers\" "
            "library={1100CFAF-0614-4390-89D2-7EFCD6203D10} 1.0 transaction=supported pooling=no object-control=no\n"
            "queueable {62CADF2F-0EB3-4E2C-9498-F134AEE58DD4} {90952478-A0FC-4FB9-8B50-2A7F563FB6A6} "
            "\"IReservationTransfer\"\n");
}

}  // namespace
