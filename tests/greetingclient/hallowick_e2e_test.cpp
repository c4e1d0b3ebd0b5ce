// Hallowick end to end: the program run against registrations of the greeter classes, exactly
// what it prints and how it ends for each, and the second greeter's server, which activation
// starts for it and which ends by itself once Hallowick has let go of its greeter.
#include <innkeep/guid.h>
#include <innkeep/registry.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <Greeter.h>

#include "child_process.h"
#include "temp_root.h"

namespace {

using innkeep::test::ChildProcess;

// Far longer than a server's idle time and pause; a wait that reaches it has failed.
constexpr std::chrono::seconds kBound{60};

// Who serves one greeter class: nobody, the greeter's own registration (Greeter.so for the
// first class, the program GreeterServer for the second), or a test build shaped by values
// beside the registration (TestGreeter.so for the first class, TestGreeterServer for the second).
enum class Server { none, own, test };

struct Registration {
  Server server = Server::none;
  bool lacks_greeter = false;
  uint32_t exchange_fails = 0;  // 0: ExchangeText succeeds
};

const Registration kUnregistered{};
const Registration kOwn{Server::own};
const Registration kTest{Server::test};
const Registration kLacking{Server::test, true};
Registration failing(uint32_t hr) { return {Server::test, false, hr}; }

int run_to_end(const std::string& program, const std::vector<std::string>& arguments) {
  ChildProcess child(program, arguments);
  child.close_input();
  return child.wait(kBound);
}

void set_value(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void set_text(const std::string& path, const char* name, const std::string& text) {
  set_value(path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// The greeter's type library, which its own registrations write and the automation marshaler
// reads to carry IGreeter to the second greeter's server.
void register_type_library() {
  const std::u16string path = u"" GREETER_TLB;
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLib(path.c_str(), &library), S_OK);
  EXPECT_EQ(RegisterTypeLib(library, path.c_str(), nullptr), S_OK);
  library->Release();
}

void register_class(REFCLSID clsid, const Registration& how) {
  const bool first = clsid == CLSID_InprocGreeter;
  const std::string key = "CLSID\\" + innkeep::guid_to_string(clsid);
  switch (how.server) {
    case Server::none: return;
    case Server::own:
      if (first)
        ASSERT_EQ(run_to_end("regsvr", {innkeep::test::bin_folder() + "/Greeter.so"}), 0);
      else
        ASSERT_EQ(run_to_end("GreeterServer", {"-RegServer"}), 0);
      return;
    case Server::test:
      if (first) {
        set_text(key + "\\InprocServer32", "", innkeep::test::bin_folder() + "/TestGreeter.so");
        set_text(key + "\\InprocServer32", "ThreadingModel", "Apartment");
      } else {
        set_text(key + "\\LocalServer32", "", "\"" + innkeep::test::bin_folder() + "/TestGreeterServer\"");
        register_type_library();
      }
      if (how.lacks_greeter) set_text(key, "LacksIGreeter", "");
      if (how.exchange_fails != 0) set_value(key, "ExchangeTextFails", REG_DWORD, &how.exchange_fails, sizeof(DWORD));
      return;
  }
}

// The program a registration of the second class has activation start, if any.
std::optional<std::string> server_program(const Registration& second) {
  switch (second.server) {
    case Server::none: return std::nullopt;
    case Server::own: return "GreeterServer";
    case Server::test: return "TestGreeterServer";
  }
  return std::nullopt;
}

struct Case {
  const char* name;
  Registration first;
  Registration second;
  std::string output;
};

class Hallowick : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(run_to_end("regsvr", {"--platform"}), 0);
  }
};

TEST_P(Hallowick, PrintsAtMostOneLinePerPassAndExitsZero) {
  const Case& c = GetParam();
  register_class(CLSID_InprocGreeter, c.first);
  register_class(CLSID_LocalGreeter, c.second);
  ASSERT_FALSE(HasFatalFailure());
  ChildProcess hallowick("Hallowick", {});
  hallowick.close_input();
  EXPECT_EQ(hallowick.read_rest(kBound), c.output);
  EXPECT_EQ(hallowick.wait(kBound), 0);

  // The second greeter's server outlives Hallowick, and ends by itself, as an idle server does:
  // with 0, its class object withdrawn.
  const std::vector<pid_t> servers = innkeep::test::adopted_children();
  const std::optional<std::string> program = server_program(c.second);
  ASSERT_EQ(servers.size(), program ? 1u : 0u);
  if (!program) return;
  EXPECT_EQ(innkeep::test::process_name(servers[0]), program->substr(0, 15));
  EXPECT_EQ(innkeep::test::adopted_exit_status(servers[0], kBound), 0);
  const auto offer = std::filesystem::path(innkeep::test::temp_root()) / "run" / "classes" /
                     innkeep::guid_to_string(CLSID_LocalGreeter);
  EXPECT_FALSE(std::filesystem::exists(offer)) << offer;
}

// The error object the failing greeter leaves ("The greeter has no reply") is never shown: every
// line is the HRESULT error text of the code.
const Case kCases[] = {
    {"AllRegistered", kOwn, kOwn, ""},
    {"SecondUnregistered", kOwn, kUnregistered, "ERROR: Class not registered\n"},
    {"SecondLacksIGreeter", kOwn, kLacking, "ERROR: Invalid pointer\n"},
    {"SecondFailsWithSystemText", kOwn, failing(0x80070005), "ERROR: Access is denied.\n"},
    {"SecondFailsInTheDispatchRange", kOwn, failing(0x80040777), "ERROR: IDispatch error #1399\n"},
    {"SecondFailsAtTheRangesTop", kOwn, failing(0x8004FFFF), "ERROR: IDispatch error #65023\n"},
    {"SecondFailsJustBelowTheRange", kOwn, failing(0x80040200), "ERROR: Unknown error 0x80040200\n"},
    {"SecondFailsWithoutSystemText", kOwn, failing(0x80050001), "ERROR: Unknown error 0x80050001\n"},
    {"FirstUnregistered", kUnregistered, kOwn, ""},
    {"FirstLacksIGreeter", kLacking, kOwn, ""},
    {"FirstFailsExchangeText", failing(0x80040301), kOwn, "ERROR: IDispatch error #257\n"},
    {"BothFail", failing(0x80040301), kUnregistered, "ERROR: IDispatch error #257\nERROR: Class not registered\n"},
    {"NeitherRegistered", kUnregistered, kUnregistered, "ERROR: Class not registered\n"},
};

INSTANTIATE_TEST_SUITE_P(Registrations, Hallowick, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
