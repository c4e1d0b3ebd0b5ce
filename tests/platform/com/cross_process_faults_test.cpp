// When a process of a call goes away: a server killed in or between calls fails its clients'
// calls with its absence instead of leaving them waiting; a client killed while it holds
// references gives them up, so the object goes when nobody else holds it; an object its server
// disconnected answers RPC_E_DISCONNECTED.
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>

#include <signal.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "cross_process_fixture.h"
#include "temp_root.h"

namespace innkeep::test {
namespace {

// What a server's absence answers: the call was under way, or could not be made.
void expect_server_gone(HRESULT hr, const char* when) {
  EXPECT_TRUE(hr == RPC_S_CALL_FAILED || hr == RPC_S_SERVER_UNAVAILABLE)
      << when << ": 0x" << std::hex << static_cast<uint32_t>(hr);
}

struct Death {
  const char* name;
  const char* apartment;  // the server's
  bool mid_call;          // killed while a call of Pass waits inside the object, or between calls
};

class ServerDeath : public CrossProcess, public ::testing::WithParamInterface<Death> {};

INSTANTIATE_TEST_SUITE_P(Kills, ServerDeath,
                         ::testing::Values(Death{"MidCallInAnSta", "sta", true}, Death{"MidCallInTheMta", "mta", true},
                                           Death{"BetweenCalls", "sta", false}),
                         [](const auto& p) { return std::string(p.param.name); });

struct Outcome {
  HRESULT in_call = S_OK;  // the call the server died in, or the first after it died
  HRESULT after = S_OK;    // the next call
};

TEST_P(ServerDeath, CallsFailInsteadOfWaiting) {
  ExportServer server(Served{.object = "gate", .apartment = GetParam().apartment});
  const std::vector<uint8_t> reference = server.reference(0);
  const bool mid_call = GetParam().mid_call;
  // The client calls on a thread of its own, so that this one can kill the server meanwhile and
  // give up on a client that never returns.
  auto connected = std::make_shared<std::promise<HRESULT>>();
  auto killed = std::make_shared<std::promise<void>>();
  auto outcome = std::make_shared<std::promise<Outcome>>();
  std::thread([reference, mid_call, connected, killed, outcome, killed_future = killed->get_future().share()] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Outcome seen;
    {
      ComPtr<ITestCombiner> combiner;
      ComPtr<ITestGate> gate;
      HRESULT hr = unmarshal(reference, IID_ITestCombiner, combiner.ReleaseAndGetVoidAddress());
      if (SUCCEEDED(hr)) hr = combiner->QueryInterface(IID_ITestGate, gate.ReleaseAndGetVoidAddress());
      LONG sum = 0;
      BSTR joined = nullptr;
      if (SUCCEEDED(hr)) hr = combiner->Combine(1, 2, nullptr, &sum, &joined);
      SysFreeString(joined);
      connected->set_value(hr);
      if (SUCCEEDED(hr)) {
        if (!mid_call) killed_future.wait();
        seen.in_call = gate->Pass();
        joined = nullptr;
        seen.after = combiner->Combine(1, 2, nullptr, &sum, &joined);
        SysFreeString(joined);
      }
    }  // releasing proxies of a dead server ends too
    CoUninitialize();
    outcome->set_value(seen);
  }).detach();

  auto connection = connected->get_future();
  ASSERT_EQ(connection.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(connection.get(), S_OK);
  if (mid_call) server.expect("entered");
  server.kill();
  killed->set_value();
  auto ended = outcome->get_future();
  ASSERT_EQ(ended.wait_for(kBound), std::future_status::ready) << "the client still waits on a dead server";
  Outcome seen = ended.get();
  expect_server_gone(seen.in_call, mid_call ? "the call the server died in" : "the first call after its death");
  expect_server_gone(seen.after, "the next call");
}

struct HolderEnd {
  const char* name;
  int held;     // references the holder unmarshals
  bool killed;  // or ends by itself, releasing them
};

class ClientDeath : public CrossProcess, public ::testing::WithParamInterface<HolderEnd> {};

INSTANTIATE_TEST_SUITE_P(Holders, ClientDeath,
                         ::testing::Values(HolderEnd{"KilledHoldingOne", 1, true},
                                           HolderEnd{"KilledHoldingTwo", 2, true},
                                           HolderEnd{"EndingByItself", 1, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(ClientDeath, TheObjectGoesWithItsLastClient) {
  ExportServer server(Served{.object = "gate", .count = GetParam().held});
  ChildProcess holder(REFERENCE_HOLDER_PATH, {std::to_string(GetParam().held), server.reference_file()});
  ASSERT_EQ(holder.read_line(kBound), "holding");
  server.command("let go", "let go");  // not "destroyed" first: the holder keeps it
  if (GetParam().killed) {
    holder.kill();
    EXPECT_EQ(holder.wait(kBound), 128 + SIGKILL);
  } else {
    holder.close_input();
    EXPECT_EQ(holder.read_line(kBound), "released");
    EXPECT_EQ(holder.wait(kBound), 0);
  }
  server.expect("destroyed");
}

TEST_F(CrossProcess, AClientsDeathLeavesWhatOthersHold) {
  ExportServer server(Served{.object = "gate", .count = 2});
  ComPtr<ITestCombiner> mine = imported<ITestCombiner>(server, 0);
  ASSERT_TRUE(mine);
  std::string theirs = temp_root() + "/theirs";
  std::vector<uint8_t> held = server.reference(1);
  std::ofstream(theirs, std::ios::binary)
      .write(reinterpret_cast<const char*>(held.data()), static_cast<std::streamsize>(held.size()));
  ChildProcess holder(REFERENCE_HOLDER_PATH, {"1", theirs});
  ASSERT_EQ(holder.read_line(kBound), "holding");
  server.command("let go", "let go");
  holder.kill();
  holder.wait(kBound);

  LONG sum = 0;
  BSTR joined = nullptr;
  EXPECT_EQ(mine->Combine(20, 22, nullptr, &sum, &joined), S_OK);
  EXPECT_EQ(sum, 42);
  SysFreeString(joined);
  server.command("ping", "pong");  // and nothing destroyed before
  mine = nullptr;
  server.expect("destroyed");
}

struct Disconnected {
  const char* name;
  Served served;
};

class Disconnection : public CrossProcess, public ::testing::WithParamInterface<Disconnected> {};

INSTANTIATE_TEST_SUITE_P(Objects, Disconnection,
                         ::testing::Values(Disconnected{"GateInAnSta", Served{.object = "gate"}},
                                           Disconnected{"GateInTheMta", Served{.object = "gate", .apartment = "mta"}},
                                           Disconnected{"Reservation", Served{.object = "reservation"}}),
                         [](const auto& p) { return std::string(p.param.name); });

// One call of the object's everyday interface, on a proxy unmarshaled now.
std::function<HRESULT()> caller_of(const ExportServer& server, const std::string& object) {
  if (object == "reservation") {
    ComPtr<IReservation> reservation = imported<IReservation>(server);
    return [reservation] {
      BSTR name = nullptr;
      HRESULT hr = reservation ? reservation->get_HotelName(&name) : E_POINTER;
      SysFreeString(name);
      return hr;
    };
  }
  ComPtr<ITestCombiner> combiner = imported<ITestCombiner>(server);
  return [combiner] {
    LONG sum = 0;
    BSTR joined = nullptr;
    HRESULT hr = combiner ? combiner->Combine(1, 2, nullptr, &sum, &joined) : E_POINTER;
    SysFreeString(joined);
    return hr;
  };
}

TEST_P(Disconnection, TheNextCallAnswersDisconnected) {
  ExportServer server(GetParam().served);
  std::function<HRESULT()> call = caller_of(server, GetParam().served.object);
  ASSERT_EQ(call(), S_OK);
  server.command("disconnect", "disconnected");
  EXPECT_EQ(call(), RPC_E_DISCONNECTED);
  EXPECT_EQ(call(), RPC_E_DISCONNECTED) << "and every call after it";
}

}  // namespace
}  // namespace innkeep::test
