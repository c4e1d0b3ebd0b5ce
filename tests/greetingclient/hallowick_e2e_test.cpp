// Hallowick end to end: the program run against registrations of the greeter classes, and
// exactly what it prints and how it ends for each.
#include <innkeep/guid.h>
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <string>

#include <Greeter.h>

#include "child_process.h"

namespace {

// How one greeter class is registered: not at all, or by a server, with the values that shape
// TestGreeter's objects.
struct Registration {
  const char* server = nullptr;
  bool lacks_greeter = false;
  uint32_t exchange_fails = 0;  // 0: ExchangeText succeeds
};

const Registration kUnregistered{};
const Registration kGreeter{GREETER_PATH};
const Registration kTestGreeter{TEST_GREETER_PATH};
const Registration kLacking{TEST_GREETER_PATH, true};
Registration failing(uint32_t hr) { return {TEST_GREETER_PATH, false, hr}; }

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

void register_class(REFCLSID clsid, const Registration& how) {
  if (how.server == nullptr) return;
  const std::string key = "CLSID\\" + innkeep::guid_to_string(clsid);
  set_text(key + "\\InprocServer32", "", how.server);
  set_text(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  if (how.lacks_greeter) set_text(key, "LacksIGreeter", "");
  if (how.exchange_fails != 0) set_value(key, "ExchangeTextFails", REG_DWORD, &how.exchange_fails, sizeof(DWORD));
}

struct Case {
  const char* name;
  Registration first;
  Registration second;
  std::string output;
};

class Hallowick : public ::testing::TestWithParam<Case> {};

TEST_P(Hallowick, PrintsAtMostOneLinePerPassAndExitsZero) {
  const Case& c = GetParam();
  register_class(CLSID_InprocGreeter, c.first);
  register_class(CLSID_LocalGreeter, c.second);
  innkeep::test::ChildProcess hallowick("Hallowick", {});
  EXPECT_EQ(hallowick.read_rest(), c.output);
  EXPECT_EQ(hallowick.wait(), 0);
}

// The error object TestGreeter leaves ("The greeter has no reply") is never shown: every line
// is the HRESULT error text of the code.
const Case kCases[] = {
    {"AllRegistered", kGreeter, kTestGreeter, ""},
    {"SecondUnregistered", kGreeter, kUnregistered, "ERROR: Class not registered\n"},
    {"SecondLacksIGreeter", kGreeter, kLacking, "ERROR: Invalid pointer\n"},
    {"SecondFailsWithSystemText", kGreeter, failing(0x80070005), "ERROR: Access is denied.\n"},
    {"SecondFailsInTheDispatchRange", kGreeter, failing(0x80040777), "ERROR: IDispatch error #1399\n"},
    {"SecondFailsAtTheRangesTop", kGreeter, failing(0x8004FFFF), "ERROR: IDispatch error #65023\n"},
    {"SecondFailsJustBelowTheRange", kGreeter, failing(0x80040200), "ERROR: Unknown error 0x80040200\n"},
    {"SecondFailsWithoutSystemText", kGreeter, failing(0x80050001), "ERROR: Unknown error 0x80050001\n"},
    {"FirstUnregistered", kUnregistered, kTestGreeter, ""},
    {"FirstLacksIGreeter", kLacking, kTestGreeter, ""},
    {"FirstFailsExchangeText", failing(0x80040301), kTestGreeter, "ERROR: IDispatch error #257\n"},
    {"BothFail", failing(0x80040301), kUnregistered, "ERROR: IDispatch error #257\nERROR: Class not registered\n"},
    {"NeitherRegistered", kUnregistered, kUnregistered, "ERROR: Class not registered\n"},
};

INSTANTIATE_TEST_SUITE_P(Registrations, Hallowick, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
