// The catalog program with the real deliverables, registered by regsvr as an administrator
// would: the event class of Bravinstel and the record class of Quorvath.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_process.h"
#include "temp_root.h"

namespace {

const std::string kBin = BIN_DIR;

innkeep::test::Ran run(const std::string& program, const std::vector<std::string>& args) {
  return innkeep::test::run_program(kBin + "/" + program, args, innkeep::test::temp_root());
}

void ok(const std::string& program, const std::vector<std::string>& args) {
  innkeep::test::Ran ran = run(program, args);
  ASSERT_EQ(ran.exit_code, 0) << program << ": " << ran.err;
}

TEST(CatalogDeliverables, TheEventClassAndTheRecordInstallWithTheirLibrariesSettings) {
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {"--platform"}));
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {kBin + "/Bravinstel.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("regsvr", {kBin + "/Quorvath.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Reservations", "--server"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Records"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install-event-class", "Reservations", kBin + "/Bravinstel.so"}));
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"install", "Records", kBin + "/Quorvath.so"}));
  innkeep::test::Ran exported = run("catalog", {"export"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out,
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

TEST(CatalogDeliverables, AnUnregisteredDeliverableIsRefused) {
  ASSERT_NO_FATAL_FAILURE(ok("catalog", {"create-application", "Reservations"}));
  innkeep::test::Ran refused = run("catalog", {"install-event-class", "Reservations", kBin + "/Bravinstel.so"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("is not registered (regsvr registers the module)"), std::string::npos) << refused.err;
  innkeep::test::Ran components = run("catalog", {"list", "components"});
  EXPECT_EQ(components.out, "");
}

}  // namespace
