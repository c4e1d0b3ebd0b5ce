// The deliverables' registry scripts, run through the registrar: the keys each one writes
// (compared with tests/contracts/expected/<Deliverable>.txt), that registering again changes
// nothing, and that unregistering removes exactly that deliverable's keys.
#include <gtest/gtest.h>
#include <innkeep/registrar.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry_dump.h"

namespace innkeep {
namespace {

// Each row feeds both kinds of test: the parameterized ones receive it through GetParam, while
// register_all_but and the two RegistryScriptsTogether tests walk or index the table directly. The
// name has three uses, as the stem of the expected-keys file, the suffix of the test name and the
// match in register_all_but, so it must be unique and hold only characters gtest accepts in a test
// name.
struct Deliverable {
  const char* name;
  // The order holds for unregistering too: run does not reverse it.
  std::vector<const char*> scripts;  // in the order the housing runs them
  const char* module;
};

const Deliverable deliverables[] = {
    {"Telmundra", {"Telmundra.rgs"}, "/opt/innkeep/bin/Telmundra.so"},
    {"Bravinstel", {"Bravinstel.rgs"}, "/opt/innkeep/bin/Bravinstel.so"},
    {"Quorvath", {"Quorvath.rgs"}, "/opt/innkeep/bin/Quorvath.so"},
    {"Ostrupel", {"Ostrupel.rgs"}, "/opt/innkeep/bin/Ostrupel.so"},
    {"Kelvadine", {"Kelvadine.rgs"}, "/opt/innkeep/bin/Kelvadine.so"},
    {"Zuloquent", {"ZuloquentAppID.rgs", "Zuloquent.rgs"}, "/opt/innkeep/bin/Zuloquent"},
    {"Pindrawell", {"Pindrawell.rgs"}, "/opt/innkeep/bin/Pindrawell"},
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. An unreadable file
// therefore records a failure and yields an empty string, and the caller carries on with that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void run(const Deliverable& d, registry_script_mode mode) {
  for (const char* script : d.scripts) {
    registry_script_result result =
        run_registry_script(read_file(std::string(CONTRACTS_DIR) + "/" + script), {{"MODULE", d.module}}, mode);
    // ASSERT leaves only this function: the deliverable's remaining scripts are skipped, but the
    // calling test continues.
    ASSERT_EQ(result.code, S_OK) << script << ": " << result.message << " at " << result.line << ":" << result.column;
  }
}

// An empty left_out matches no row, so every deliverable is registered.
void register_all_but(const char* left_out) {
  for (const Deliverable& d : deliverables) {
    if (std::string(d.name) != left_out) run(d, registry_script_mode::register_keys);
  }
}

class RegistryScripts : public ::testing::TestWithParam<Deliverable> {
 protected:
  void SetUp() override { test::clear_classes_root(); }
};

TEST_P(RegistryScripts, RegisterWritesTheExpectedKeysAndAgainChangesNothing) {
  const Deliverable& d = GetParam();
  run(d, registry_script_mode::register_keys);
  std::string once = test::dump_classes_root();
  EXPECT_EQ(once, read_file(std::string(EXPECTED_DIR) + "/" + d.name + ".txt"));
  run(d, registry_script_mode::register_keys);
  EXPECT_EQ(test::dump_classes_root(), once);
}

TEST_P(RegistryScripts, UnregisterLeavesTheSharedParentsAndEveryOtherDeliverable) {
  const Deliverable& self = GetParam();
  // The baseline is a registry in which this deliverable never existed. Matching it after a full
  // registration and one unregistration shows both that no key stayed behind and that none of the
  // others' keys went.
  register_all_but(self.name);
  std::string others = test::dump_classes_root();

  test::clear_classes_root();
  register_all_but("");
  run(self, registry_script_mode::unregister_keys);
  std::string after = test::dump_classes_root();
  EXPECT_EQ(after, others);
  // The newline makes the search match the parent's own line, not a subkey beneath it.
  for (const char* parent : {"HKCR\\AppID\n", "HKCR\\CLSID\n"}) EXPECT_NE(after.find(parent), std::string::npos);
}

TEST(RegistryScriptsTogether, UnregisteringTelmundraLeavesQuorvathsTelmundraReservation) {
  // These tests do not use the fixture, so its SetUp does not clear the keys for them.
  test::clear_classes_root();
  register_all_but("");
  // Index 0 must remain Telmundra's row.
  run(deliverables[0], registry_script_mode::unregister_keys);
  std::string after = test::dump_classes_root();
  // Without the closing newline this would also match Telmundra.ReservationSystem. The last search
  // omits it on purpose, so that versioned names and subkeys count as leftovers.
  EXPECT_NE(after.find("HKCR\\Telmundra.Reservation\n"), std::string::npos);
  EXPECT_NE(after.find("HKCR\\Telmundra.Reservation.1\n"), std::string::npos);
  EXPECT_EQ(after.find("HKCR\\Telmundra.ReservationSystem"), std::string::npos);
}

TEST(RegistryScriptsTogether, UnregisterOfWhatWasNeverRegisteredSucceedsAndWritesNothing) {
  test::clear_classes_root();
  for (const Deliverable& d : deliverables) run(d, registry_script_mode::unregister_keys);
  EXPECT_EQ(test::dump_classes_root(), "");
}

INSTANTIATE_TEST_SUITE_P(Deliverables, RegistryScripts, ::testing::ValuesIn(deliverables),
                         [](const ::testing::TestParamInfo<Deliverable>& param) { return param.param.name; });

}  // namespace
}  // namespace innkeep
