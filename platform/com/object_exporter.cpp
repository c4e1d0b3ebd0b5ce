/*
 * Keeps the tables of the objects this process has exported and serves the calls that come in for
 * them. Exporting finds or makes one stub manager per object identity and apartment, gives the
 * wanted interface an id and a stub, and counts the reference. An incoming call is decoded, its
 * interface pointer id looked up, and the answer comes from the interface's stub or from the
 * remote unknown. One Exporter holds the tables, and its mutex guards them together with the
 * managers' counts. Counts change first and settle follows, which disconnects an object that
 * nothing keeps.
 */
#include "object_exporter.h"

#include <innkeep/com_ptr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/marshal.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "call_extensions.h"
#include "error_extension.h"
#include "orpc_header.h"
#include "proxy_stub_factory.h"
#include "rpc_channel.h"
#include "rpc_fragments.h"

namespace innkeep::com {
namespace {

// One interface of an exported object. The entry is complete before it joins its manager's list,
// and its id then stays the same until the object is disconnected.
struct ExportedInterface {
  IID iid{};
  GUID ipid{};
  ComPtr<IUnknown> pointer;
  ComPtr<IRpcStubBuffer> stub;  // none for IUnknown, which only the remote unknown serves
};

// The export state of one object in one apartment. References are counted for the object as a
// whole, not per interface, so a reference to one interface keeps the others exported too. The
// apartment and object ids are set before the manager enters the tables and stay as they are,
// which is why they are read without the lock.
struct StubManager {
  // Weak, so that an exported object does not keep its apartment alive; users lock it and must
  // expect null.
  std::weak_ptr<Apartment> apartment;
  uint64_t apartment_id = 0;
  uint64_t object_id = 0;
  ComPtr<IUnknown> identity;
  std::vector<ExportedInterface> interfaces;
  uint32_t strong = 0;                   // all of them, the sessions' included
  std::map<Session, uint32_t> sessions;  // those of other processes, by session
  uint32_t table_strong = 0;
  uint32_t table_weak = 0;
  // Turns false once, in Exporter::disconnect, and does not turn back; exporting the same object
  // again makes a new manager with a new object id.
  bool connected = true;

  // The result points into the vector, so it holds only under the exporter's lock and until the
  // next interface is added.
  const ExportedInterface* find(REFIID iid) const {
    auto found = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.iid == iid; });
    return found == interfaces.end() ? nullptr : &*found;
  }
  const ExportedInterface* find_ipid(const GUID& ipid) const {
    auto found = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.ipid == ipid; });
    return found == interfaces.end() ? nullptr : &*found;
  }

  // References held by references on their way, in no session.
  uint32_t travelling() const {
    // The part of strong that no session accounts for. With strong 5 and sessions holding 2 and 1,
    // the result is 2; the min keeps the unsigned subtraction from wrapping.
    uint32_t held = 0;
    for (const auto& [session, count] : sessions) held += count;
    return strong - std::min(strong, held);
  }
  // Session 0 raises strong alone; another session's share is recorded as well, so that
  // end_session can take it back when the peer goes.
  void add(Session session, uint32_t count) {
    strong += count;
    if (session != 0) sessions[session] += count;
  }
  // Gives back up to `count` of `session`'s references (of this process's own, for 0: those
  // proxies here hold, which no session counts).
  void give_back(Session session, uint32_t count) {
    // A session can give back no more than it holds: one with 3 references that releases 5 loses
    // its entry and lowers strong by 3, leaving other holders' references alone. A session without
    // an entry changes nothing.
    if (session != 0) {
      auto found = sessions.find(session);
      if (found == sessions.end()) return;
      count = std::min(count, found->second);
      if ((found->second -= count) == 0) sessions.erase(found);
    }
    strong -= std::min(strong, count);
  }
  // Moves references a reference carried into `session`; those that are not left are added.
  void move_into(Session session, uint32_t count) {
    // Must come before the session's entry grows, since travelling() subtracts the sessions. With
    // strong 5 and a session holding 2, moving 4 finds 3 travelling: the session then holds 6, and
    // strong rises by the missing 1 to 6.
    uint32_t moved = std::min(count, travelling());
    sessions[session] += count;
    strong += count - moved;
  }
  // Clipped to the travelling part, so that this cannot eat into references a session holds.
  void give_back_travelling(uint32_t count) { strong -= std::min(count, travelling()); }
};
using StubManagerRef = std::shared_ptr<StubManager>;

uint64_t random_exporter_id() {
  std::random_device source;
  // Setting the lowest bit makes the id odd, whatever the random source yields.
  return (uint64_t{source()} << 32 | source()) | 1;  // never 0
}

// Interface pointer ids: a serial number (bytes 0-3), the exporting apartment's tag (4-7) and
// the exporter id (8-15), so that ids of two processes never meet and a peer can tell which
// apartment serves an id. Serial 0 is the apartment's remote unknown.
GUID ipid_of(uint32_t serial, uint32_t apartment) {
  GUID ipid;
  uint64_t exporter = exporter_id();
  std::memcpy(&ipid, &serial, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(&ipid) + 4, &apartment, 4);
  std::memcpy(reinterpret_cast<uint8_t*>(&ipid) + 8, &exporter, 8);
  return ipid;
}

// Keeps the low 32 bits, the room an interface pointer id has for its apartment.
uint32_t tag_of(uint64_t apartment_id) { return static_cast<uint32_t>(apartment_id); }

// The exporter id is compared too, since a serial of 0 alone would also match the remote unknown
// of another process.
bool is_remote_unknown(const GUID& ipid) {
  uint32_t serial;
  uint64_t exporter;
  std::memcpy(&serial, &ipid, 4);
  std::memcpy(&exporter, reinterpret_cast<const uint8_t*>(&ipid) + 8, 8);
  return serial == 0 && exporter == exporter_id();
}

// The process-wide tables. The mutex is not recursive, so nothing run under it may come back into
// a method that locks; code that calls objects or factories does so after letting it go.
class Exporter {
 public:
  StubManagerRef find_object(uint64_t object_id) {
    std::lock_guard lock(mutex_);
    auto found = by_object_.find(object_id);
    return found == by_object_.end() ? nullptr : found->second;
  }
  StubManagerRef find_ipid(const GUID& ipid) {
    std::lock_guard lock(mutex_);
    auto found = by_ipid_.find(ipid);
    return found == by_ipid_.end() ? nullptr : found->second;
  }
  // Null when the apartment has exported nothing, has been disconnected, or is already destroyed.
  std::shared_ptr<Apartment> exporting_apartment(uint32_t tag) {
    std::lock_guard lock(mutex_);
    auto found = hooked_.find(tag);
    return found == hooked_.end() ? nullptr : found->second.lock();
  }

  // The stub manager of `identity` in `apartment`, made when there is none; null when the
  // apartment is torn down.
  StubManagerRef manager_for(const std::shared_ptr<Apartment>& apartment, IUnknown* identity) {
    std::lock_guard lock(mutex_);
    // The raw pointer is usable as a key because the manager holds the object, and disconnect
    // removes the key in the same locked step that gives up the identity.
    auto key = std::make_pair(apartment->id(), identity);
    if (auto found = by_identity_.find(key); found != by_identity_.end()) return found->second;
    // emplace succeeds only for the apartment's first export, so the teardown hook is registered
    // once. The hook captures the id rather than the apartment, which it would otherwise keep
    // alive. If registration is refused, the entry is taken out again and no manager is made.
    if (hooked_.emplace(tag_of(apartment->id()), apartment).second) {
      if (!apartment->on_teardown([id = apartment->id()] { exporter().disconnect_apartment(id); })) {
        hooked_.erase(tag_of(apartment->id()));
        return nullptr;
      }
    }
    // A new manager has no counts yet. The caller must count a reference or call settle, or the
    // object stays exported with nobody holding it.
    auto made = std::make_shared<StubManager>();
    made->apartment = apartment;
    made->apartment_id = apartment->id();
    made->object_id = next_object_++;
    made->identity = ComPtr<IUnknown>(identity);
    by_identity_.emplace(key, made);
    by_object_.emplace(made->object_id, made);
    return made;
  }

  // The interface pointer id of `iid`, exported now unless it is already; the stub is made
  // outside the lock, since its factory may load a module or call out.
  HRESULT interface_of(const StubManagerRef& manager, REFIID iid, GUID& ipid) {
    {
      std::lock_guard lock(mutex_);
      if (!manager->connected) return CO_E_OBJNOTCONNECTED;
      if (auto* known = manager->find(iid)) {
        ipid = known->ipid;
        return S_OK;
      }
    }
    // Declared before the second lock, so on an early return it is destroyed after the unlock;
    // releasing a stub or an object can run foreign code.
    ExportedInterface made{iid, {}, {}, {}};
    if (HRESULT hr = manager->identity->QueryInterface(iid, made.pointer.ReleaseAndGetVoidAddress()); FAILED(hr))
      return hr;
    if (iid != IID_IUnknown) {
      ComPtr<IPSFactoryBuffer> factory;
      if (HRESULT hr = proxy_stub_factory(iid, factory); FAILED(hr)) return hr;
      if (HRESULT hr = factory->CreateStub(iid, made.pointer.Get(), &made.stub); FAILED(hr)) return hr;
      if (!made.stub) return E_UNEXPECTED;
    }
    std::lock_guard lock(mutex_);
    if (!manager->connected) return CO_E_OBJNOTCONNECTED;  // the made stub goes with `made`
    // Looked up again because another caller may have exported the same interface while the lock
    // was free. The first one stored wins, so an object has one id per interface.
    if (auto* known = manager->find(iid)) {
      ipid = known->ipid;
      return S_OK;
    }
    // The id is built and entered in both the manager and by_ipid_ under one lock, so a call
    // cannot find the id without its interface.
    made.ipid = ipid = ipid_of(next_ipid_++, tag_of(manager->apartment_id));
    manager->interfaces.push_back(std::move(made));
    by_ipid_.emplace(ipid, manager);
    return S_OK;
  }

  // Counts references under the lock; false when the object is gone.
  template <class Change>
  bool count(const StubManagerRef& manager, Change change) {
    // The change runs under the lock, so it may only touch the manager's counts.
    std::lock_guard lock(mutex_);
    if (!manager->connected) return false;
    change(*manager);
    return true;
  }

  // Lets the object go when nothing keeps it. A table-weak entry keeps it only until the strong
  // references it was unmarshaled into are all given back.
  void settle(const StubManagerRef& manager, bool strong_released) {
    bool kept;
    {
      std::lock_guard lock(mutex_);
      // With no strong references and one table-weak entry, settle(manager, false) keeps the
      // object and settle(manager, true) disconnects it.
      kept = manager->strong > 0 || manager->table_strong > 0 || (!strong_released && manager->table_weak > 0);
    }
    // Called after the lock is released, since disconnect takes the same mutex.
    if (!kept) disconnect(manager);
  }

  // Takes the object out of the tables whatever its counts are. The first caller does the work;
  // later ones see connected false and return, so settling one manager twice does no harm.
  void disconnect(const StubManagerRef& manager) {
    std::vector<ExportedInterface> interfaces;
    ComPtr<IUnknown> identity;
    {
      std::lock_guard lock(mutex_);
      if (!manager->connected) return;
      manager->connected = false;
      for (const auto& i : manager->interfaces) by_ipid_.erase(i.ipid);
      by_object_.erase(manager->object_id);
      // Must run before the identity is moved out below, because the key is made from its pointer.
      by_identity_.erase(std::make_pair(manager->apartment_id, manager->identity.Get()));
      interfaces.swap(manager->interfaces);
      identity = std::move(manager->identity);
    }
    // Outside the lock: the object's release may export or disconnect others.
    for (auto& i : interfaces)
      if (i.stub) i.stub->Disconnect();
  }

  // Takes every reference of `session` out of the counts; the managers that held any.
  std::vector<StubManagerRef> end_session(Session session) {
    std::lock_guard lock(mutex_);
    std::vector<StubManagerRef> held;
    for (const auto& [key, manager] : by_identity_) {
      auto found = manager->sessions.find(session);
      if (found == manager->sessions.end()) continue;
      // give_back erases the session's entry and so ends `found`; the count was passed by value
      // and `found` is not used afterwards.
      manager->give_back(session, found->second);
      held.push_back(manager);
    }
    return held;
  }

  // The managers are collected first and disconnected after the unlock, because disconnect locks
  // again and erases from the map walked here.
  void disconnect_apartment(uint64_t apartment_id) {
    std::vector<StubManagerRef> managers;
    {
      std::lock_guard lock(mutex_);
      hooked_.erase(tag_of(apartment_id));
      for (const auto& [key, manager] : by_identity_)
        if (key.first == apartment_id) managers.push_back(manager);
    }
    for (const auto& manager : managers) disconnect(manager);
  }

  ComPtr<IUnknown> identity_of(const StubManagerRef& manager) {
    std::lock_guard lock(mutex_);
    return manager->identity;
  }
  // The interface's stub, and its object held for the call: the object's last holder may go (a
  // peer ends, a release comes in while the object pumps) while it is still inside its method.
  struct Serving {
    ComPtr<IRpcStubBuffer> stub;
    ComPtr<IUnknown> object;
  };
  // Stub and object are copied under one lock, so a disconnect cannot fall between them. The
  // result is empty once the object is disconnected, and its stub is null for IUnknown.
  Serving serving(const StubManagerRef& manager, const GUID& ipid) {
    std::lock_guard lock(mutex_);
    auto* exported = manager->find_ipid(ipid);
    if (!exported) return {};
    return {exported->stub, manager->identity};
  }

  StubManagerRef find_identity(uint64_t apartment_id, IUnknown* identity) {
    std::lock_guard lock(mutex_);
    auto found = by_identity_.find(std::make_pair(apartment_id, identity));
    return found == by_identity_.end() ? nullptr : found->second;
  }

  static Exporter& exporter() {
    static Exporter* instance = new Exporter;  // never destroyed: threads may still call at exit
    return *instance;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<uint64_t, IUnknown*>, StubManagerRef> by_identity_;
  std::unordered_map<uint64_t, StubManagerRef> by_object_;
  std::map<GUID, StubManagerRef> by_ipid_;
  // Apartments whose teardown disconnects their objects, by tag.
  std::unordered_map<uint32_t, std::weak_ptr<Apartment>> hooked_;
  uint64_t next_object_ = 1;
  // Starts at 1 because serial 0 names the remote unknown.
  uint32_t next_ipid_ = 1;
};

Exporter& exporter() { return Exporter::exporter(); }

uint64_t current_apartment_id() {
  std::shared_ptr<Apartment> apartment = apartment_of_this_thread();
  return apartment ? apartment->id() : 0;
}

// The stub manager of an interface pointer id that a call names, in the apartment serving it.
StubManagerRef served_manager(const GUID& ipid) {
  // A failure thrown here ends up as a fault packet in serve_session_call. The apartment check
  // keeps an object from being entered on a thread of another apartment.
  StubManagerRef manager = exporter().find_ipid(ipid);
  if (!manager) throw Failure(RPC_E_DISCONNECTED, "no object is exported under the interface pointer id");
  if (manager->apartment_id != current_apartment_id())
    throw Failure(RPC_E_WRONG_THREAD, "a call delivered to an apartment other than its object's");
  return manager;
}

std_objref reference_to(const StubManager& manager, const GUID& ipid, uint32_t public_refs, uint32_t flags) {
  return std_objref{flags, public_refs, exporter_id(), manager.object_id, ipid};
}

void query_interface(std::span<const uint8_t> body, size_t at, Session session, byte_writer& out) {
  rem_query_interface_args args = decode_rem_query_interface(body, at);
  StubManagerRef manager = served_manager(args.ipid);
  rem_reply<rem_query_interface_result> reply;
  // Each interface gets its own result, so one that the object lacks does not fail the rest.
  // Asking for two interfaces with 5 references each adds 10 to the object's count when both
  // succeed.
  for (const IID& iid : args.iids) {
    rem_query_interface_result result;
    GUID ipid;
    result.result = exporter().interface_of(manager, iid, ipid);
    // Counted in a second step, since the object may be disconnected after interface_of has let go
    // of the lock.
    if (SUCCEEDED(result.result) && !exporter().count(manager, [&](StubManager& m) { m.add(session, args.refs); }))
      result.result = CO_E_OBJNOTCONNECTED;
    if (SUCCEEDED(result.result)) result.reference = reference_to(*manager, ipid, args.refs, 0);
    reply.results.push_back(result);
  }
  encode_rem_query_interface_reply(out, reply);
}

void add_refs(std::span<const uint8_t> body, size_t at, Session session, byte_writer& out) {
  rem_reply<HRESULT> reply;
  for (const auto& ref : decode_rem_refs(body, at)) {
    StubManagerRef manager = served_manager(ref.ipid);
    bool counted = exporter().count(manager, [&](StubManager& m) {
      m.add(session, ref.public_refs);
      // Private references are those a marshaled reference already carried, so they move from
      // travelling to the session instead of being counted twice.
      if (session != 0) m.move_into(session, ref.private_refs);
    });
    reply.results.push_back(counted ? S_OK : CO_E_OBJNOTCONNECTED);
  }
  encode_rem_results_reply(out, reply, true);
}

void release_refs(std::span<const uint8_t> body, size_t at, Session session, byte_writer& out) {
  std::vector<StubManagerRef> released;
  for (const auto& ref : decode_rem_refs(body, at)) {
    StubManagerRef manager = exporter().find_ipid(ref.ipid);
    if (!manager) continue;  // disconnected meanwhile: nothing left to give back
    if (manager->apartment_id != current_apartment_id())
      throw Failure(RPC_E_WRONG_THREAD, "a release delivered to an apartment other than its object's");
    exporter().count(manager, [&](StubManager& m) {
      m.give_back(session, ref.public_refs);
      m.give_back_travelling(ref.private_refs);
    });
    released.push_back(manager);
  }
  // Settled only after the whole list is counted, so the releases that settling may cause start
  // when the decoded references are all dealt with.
  for (const auto& manager : released) exporter().settle(manager, true);
  encode_rem_results_reply(out, {}, false);
}

void serve_remote_unknown(uint16_t method, std::span<const uint8_t> body, size_t at, Session session,
                          byte_writer& out) {
  switch (method) {
    case remote_unknown_method::query_interface: return query_interface(body, at, session, out);
    case remote_unknown_method::add_ref: return add_refs(body, at, session, out);
    case remote_unknown_method::release: return release_refs(body, at, session, out);
    default: throw Failure(RPC_E_INVALIDMETHOD, "the remote unknown has no method " + std::to_string(method));
  }
}

// `executed` is set once the stub has the request: what the request holds is then the stub's.
void invoke_stub(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments, DWORD context, byte_writer& out,
                 bool& executed) {
  StubManagerRef manager = served_manager(ipid);
  // These two locals keep the stub and the object alive until the call returns, even if the
  // manager is disconnected meanwhile.
  auto [stub, object] = exporter().serving(manager, ipid);
  if (!stub) throw Failure(RPC_E_INVALIDMETHOD, "the interface has no stub: only the remote unknown serves it");
  ComPtr<RpcChannel> channel;
  channel.Attach(new RpcChannel(ipid, context));
  RPCOLEMESSAGE message{};
  message.dataRepresentation = 0x10;
  message.iMethod = method;
  lend_buffer(message, {arguments.begin(), arguments.end()});
  // Set just before Invoke: a failure up to here reports that the call did not run, one from here
  // on that it did.
  executed = true;
  HRESULT hr = stub->Invoke(&message, channel.Get());
  // The buffer is taken back before the result is tested, so a failed call gives it up as well.
  std::vector<uint8_t> results = take_buffer(message);
  if (FAILED(hr)) throw Failure(hr, "the stub failed the call");
  out.raw(results);
}

}  // namespace

uint64_t exporter_id() {
  // Chosen on first use and then fixed for the life of the process; ids and references already
  // handed out depend on it.
  static const uint64_t id = random_exporter_id();
  return id;
}

// Clears the serial and keeps the apartment tag and exporter id: serial 5 with tag 2 becomes
// serial 0 with tag 2, the remote unknown of the same apartment.
GUID remote_unknown_ipid(const GUID& ipid) {
  GUID remote = ipid;
  std::memset(&remote, 0, 4);
  return remote;
}

// Must run in the object's own apartment, as the calling thread's apartment becomes the one that
// serves it. The object is reduced to its IUnknown first, so that exports through different
// interfaces share one manager.
HRESULT export_interface(IUnknown* object, REFIID iid, MarshalKind kind, std_objref& reference) {
  std::shared_ptr<Apartment> apartment = apartment_of_this_thread();
  if (!apartment) return CO_E_NOTINITIALIZED;
  ComPtr<IUnknown> identity;
  if (HRESULT hr = object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress()); FAILED(hr)) return hr;
  StubManagerRef manager = exporter().manager_for(apartment, identity.Get());
  if (!manager) return CO_E_NOTINITIALIZED;  // its apartment is being torn down
  GUID ipid;
  HRESULT hr = exporter().interface_of(manager, iid, ipid);
  if (SUCCEEDED(hr) && !exporter().count(manager, [&](StubManager& m) {
        (kind == MarshalKind::normal ? m.strong : kind == MarshalKind::table_strong ? m.table_strong : m.table_weak)++;
      }))
    hr = CO_E_OBJNOTCONNECTED;
  if (FAILED(hr)) {
    // Passing false spares an object that was exported earlier and is kept by a table-weak entry
    // alone.
    exporter().settle(manager, false);  // a manager made for nothing goes again
    return hr;
  }
  uint32_t flags = kind == MarshalKind::table_strong ? reference_flag::table_strong
                   : kind == MarshalKind::table_weak ? reference_flag::table_weak
                                                     : 0;
  // A table reference carries 0 public references, as its entry is counted apart from strong.
  reference = reference_to(*manager, ipid, kind == MarshalKind::normal ? 1 : 0, flags);
  return S_OK;
}

std::shared_ptr<Apartment> apartment_serving(uint64_t object_id) {
  StubManagerRef manager = exporter().find_object(object_id);
  return manager ? manager->apartment.lock() : nullptr;
}

// The remote unknown is in no table, so its apartment is found by the tag in bytes 4 to 7; other
// ids are looked up through their manager.
std::shared_ptr<Apartment> apartment_serving_ipid(const GUID& ipid) {
  if (is_remote_unknown(ipid)) {
    uint32_t tag;
    std::memcpy(&tag, reinterpret_cast<const uint8_t*>(&ipid) + 4, 4);
    return exporter().exporting_apartment(tag);
  }
  StubManagerRef manager = exporter().find_ipid(ipid);
  return manager ? manager->apartment.lock() : nullptr;
}

bool interface_exported(const GUID& ipid) { return exporter().find_ipid(ipid) != nullptr; }

// Works only in the object's own apartment and hands out the object itself. The manager's counts
// are left unchanged.
HRESULT exported_object(uint64_t object_id, REFIID iid, void** object) {
  StubManagerRef manager = exporter().find_object(object_id);
  ComPtr<IUnknown> identity = manager ? exporter().identity_of(manager) : nullptr;
  if (!identity || manager->apartment_id != current_apartment_id()) return CO_E_OBJNOTCONNECTED;
  return identity->QueryInterface(iid, object);
}

// Undoes the count that export_interface made, with the kind read from the flags. An object
// already disconnected leaves nothing to do.
void give_back(const std_objref& reference) {
  StubManagerRef manager = exporter().find_object(reference.object_id);
  if (!manager) return;
  bool strong = (reference.flags & (reference_flag::table_strong | reference_flag::table_weak)) == 0;
  exporter().count(manager, [&](StubManager& m) {
    uint32_t& counted = strong                                             ? m.strong
                        : (reference.flags & reference_flag::table_strong) ? m.table_strong
                                                                           : m.table_weak;
    // Table references carry 0 public references, so one entry is taken off instead. The min stops
    // the count at zero.
    counted -= std::min(counted, strong ? reference.public_refs : 1u);
  });
  exporter().settle(manager, strong);
}

// Finds only exports made from the calling apartment, and cuts them off even while others still
// hold references.
bool disconnect_object(IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress()))) return false;
  StubManagerRef manager = exporter().find_identity(current_apartment_id(), identity.Get());
  if (!manager) return false;
  exporter().disconnect(manager);
  return true;
}

// Session 0 stands for callers within this process.
CallReply serve_call(const CallRequest& request) { return serve_session_call(request, 0); }

CallServer ServingClaim::server(Session session) const {
  return [claimed = claimed_, session](const CallRequest& request) {
    // exchange returns the old value, so the first request is served and later ones for the same
    // claim are answered with RPC_E_DISCONNECTED and no body.
    if (claimed->exchange(true)) return CallReply{RPC_E_DISCONNECTED, {}};
    return serve_session_call(request, session);
  };
}

// Failures do not leave this function: whatever is thrown in the try block becomes a fault packet
// with the call id and the executed flag. If the header itself cannot be decoded, the fault
// carries call id 0.
CallReply serve_session_call(const CallRequest& request, Session session) {
  uint32_t call_id = 0;
  bool executed = false;
  try {
    call_id = decode_rpc_header(request.body).call_id;  // the fault answers it, whatever else is refused
    rpc_fragment_joiner joiner;
    rpc_packet packet = join_rpc_fragments(request.body, joiner);
    auto* call = std::get_if<rpc_request>(&packet.body);
    if (call == nullptr) throw rpc_packet_error("a packet delivered as a call that is no request");
    if (!call->object) throw rpc_packet_error("a request that names no interface pointer id");
    orpc_decoded<orpc_this> header = decode_orpc_this(call->body);
    size_t at = arguments_offset(header.size, call->body.size());
    ServedExtensions extensions(header.header.extensions);
    served_error_object errors;
    // Results are collected apart from the reply, because the reply's header comes first and its
    // error extensions are known only after the call.
    byte_writer results;
    if (is_remote_unknown(*call->object)) {
      executed = true;
      serve_remote_unknown(call->method, call->body, at, session, results);
    } else {
      invoke_stub(*call->object, call->method, call->body.subspan(at), session == 0 ? MSHCTX_INPROC : MSHCTX_LOCAL,
                  results, executed);
    }
    byte_writer body;
    encode_orpc_that(body, orpc_that{.extensions = errors.reply_extensions()});
    // The results start at a multiple of 8: after a header of 20 bytes they begin at byte 24.
    body.align(8);
    body.raw(results.bytes());
    rpc_response response{.body = body.bytes()};
    return CallReply{S_OK, encode_rpc_fragments(
                               rpc_packet{.type = rpc_packet_type::response, .call_id = call_id, .body = response})};
  } catch (...) {
    // The reply's own status stays S_OK because an answer was produced; the failure travels inside
    // the packet.
    return CallReply{S_OK, orpc_fault_packet(call_id, escaped_failure(RPC_E_SERVERFAULT).result, executed)};
  }
}

// The counts are dropped at once, but each object is settled in its own apartment, where its
// release belongs. settle reads the counts afresh there, so a reference taken in the meantime
// still keeps the object.
void end_session(Session session) {
  for (const StubManagerRef& manager : exporter().end_session(session)) {
    std::shared_ptr<Apartment> apartment = manager->apartment.lock();
    if (!apartment) continue;  // torn down, and the object with it
    apartment->deliver(
        CallRequest{},
        [manager](const CallRequest&) {
          exporter().settle(manager, true);
          return CallReply{};
        },
        [](CallReply) {});
  }
}

}  // namespace innkeep::com
