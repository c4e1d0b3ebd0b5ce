// Local servers: a class object another process offers through its rendezvous, or, when none
// is live, the class's LocalServer32 program started and waited for. A client that finds no
// live offer takes the class's launch lock before it starts the program, so that clients asking
// at once start one server: those that do not get the lock wait for the offer the holder's
// server makes, or for the lock to be let go. An offer whose server has gone is removed by the
// lock's holder, the one client that may start another.
#include <innkeep/activator.h>
#include <innkeep/debug_output.h>
#include <innkeep/internal/server_command_line.h>
#include <innkeep/internal/server_start_timeout.h>
#include <innkeep/registry_key.h>

#include <atomic>
#include <optional>
#include <system_error>

#include "class_table.h"
#include "launch_lock.h"
#include "launch_watch.h"
#include "reference_bytes.h"
#include "rendezvous.h"
#include "server_launch.h"

namespace innkeep {
namespace {

std::atomic<long long> start_timeout_ms{kServerStartTimeout.count()};

}  // namespace

std::chrono::milliseconds server_start_timeout() { return std::chrono::milliseconds(start_timeout_ms.load()); }

void set_server_start_timeout(std::chrono::milliseconds timeout) { start_timeout_ms = timeout.count(); }

}  // namespace innkeep

namespace innkeep::com {
namespace {

// What unmarshaling an offer fails with when its server has gone or the file holds no
// reference: the offer is dead.
bool dead(HRESULT hr) {
  return hr == RPC_S_SERVER_UNAVAILABLE || hr == CO_E_OBJNOTCONNECTED || hr == RPC_E_DISCONNECTED ||
         hr == RPC_E_INVALID_OBJREF || hr == RPC_S_CALL_FAILED;
}

// The class object a live offer holds, as `iid`: S_FALSE when there is none. A dead multiple-use
// offer is removed when `clean`; a dead single-use one is gone with its claim.
HRESULT connect_offered(REFCLSID clsid, REFIID iid, void** object, bool clean) {
  std::string shared = rendezvous_path(clsid, false);
  if (auto reference = read_rendezvous(shared)) {
    HRESULT hr = unmarshal_from_bytes(*reference, iid, object);
    if (!dead(hr)) return hr;
    if (clean) withdraw_rendezvous(shared, *reference);
  }
  std::string once = rendezvous_path(clsid, true);
  while (auto reference = claim_rendezvous(once)) {
    HRESULT hr = unmarshal_from_bytes(*reference, iid, object);
    if (!dead(hr)) return hr;
  }
  return S_FALSE;
}

HRESULT exec_failure(const std::string& why) {
  OutputDebugStringA(("local server: " + why + "\n").c_str());
  return CO_E_SERVER_EXEC_FAILURE;
}

// With the launch lock held and no live offer: starts the program and waits for its offer.
HRESULT start_and_connect(const ClassQuery& query, std::string_view command, LaunchWatch& watch, void** object) {
  auto arguments = split_server_command_line(command);
  if (!arguments) return exec_failure("the command line \"" + std::string(command) + "\" names no program");
  arguments->push_back("-Embedding");
  std::optional<StartedServer> server;
  try {
    server.emplace(*arguments);
  } catch (const std::system_error& error) {
    return exec_failure(error.what());
  }
  watch.add(server->exit_fd());
  for (;;) {
    HRESULT hr = connect_offered(query.clsid, query.iid, object, true);
    if (hr != S_FALSE) return hr;
    if (server->ended()) return exec_failure(arguments->front() + " ended without offering its class");
    if (!watch.wait()) {
      // It would serve nobody: the client that waited for it has given up.
      server->kill();
      return exec_failure(arguments->front() + " did not offer its class in time");
    }
  }
}

HRESULT launch(const ClassQuery& query, std::string_view command, void** object) {
  auto deadline = std::chrono::steady_clock::now() + server_start_timeout();
  LaunchWatch watch(classes_path(), deadline);
  LaunchLock lock(launch_lock_path(query.clsid));
  for (;;) {
    if (HRESULT hr = connect_offered(query.clsid, query.iid, object, false); hr != S_FALSE) return hr;
    if (lock.try_take()) {
      // Another holder's server may have offered the class since the look above.
      if (HRESULT hr = connect_offered(query.clsid, query.iid, object, true); hr != S_FALSE) return hr;
      return start_and_connect(query, command, watch, object);
    }
    if (!watch.wait()) return exec_failure("another client's start of the server did not end in time");
  }
}

// The class object this process or another offers; S_FALSE when none does.
HRESULT offered(const ClassQuery& query, FoundClass& found) {
  // A proxy lives in the apartment that unmarshaled it: its objects are made where it is asked.
  found.model = ThreadingModel::both;
  if (HRESULT hr = registered_class_object(query.clsid, query.iid, &found.object); hr != S_FALSE) return hr;
  return connect_offered(query.clsid, query.iid, &found.object, false);
}

HRESULT find(const ClassQuery& query, FoundClass& found) {
  if (HRESULT hr = offered(query, found); hr != S_FALSE) return hr;
  auto command = registry_text(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(query.clsid) + "\\LocalServer32");
  if (!command) return S_FALSE;
  return launch(query, *command, &found.object);
}

const Activator kLocalServers{ActivatorRank::local_server, CLSCTX_LOCAL_SERVER, &find};
const bool installed = add_activator(kLocalServers);

}  // namespace
}  // namespace innkeep::com

namespace innkeep {

HRESULT find_local_class_object(const ClassQuery& query, std::string_view command, FoundClass& found) {
  found = FoundClass{};
  if (HRESULT hr = com::offered(query, found); hr != S_FALSE) return hr;
  return com::launch(query, command, &found.object);
}

}  // namespace innkeep
