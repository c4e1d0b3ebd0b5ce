// References that leave the process: another process (marshal_peer) unmarshals a test object
// of this one, calls it, relays back into itself through this process while each side waits,
// and gives its references back, or has them given back for it when it ends without a word.
#include <innkeep/root.h>
#include <innkeep/unix_listener.h>

#include <filesystem>
#include <fstream>

#include "marshal_fixture.h"
#include "temp_root.h"

namespace innkeep::test {
namespace {

// A new test object's reference for another process; the reference alone keeps the object.
std::vector<uint8_t> reference_for_another_process(const std::shared_ptr<Record>& record) {
  ComPtr<IUnknown> object;
  object.Attach(static_cast<ITestCombiner*>(new TestObject(record)));
  return marshaled(IID_ITestCombiner, object.Get(), MSHLFLAGS_NORMAL, MSHCTX_LOCAL);
}

class LocalReferences : public Marshaling, public ::testing::WithParamInterface<bool> {};

TEST_P(LocalReferences, AnotherProcessCallsAndCallsBackAndItsReferencesGoWithIt) {
  bool leave = GetParam();
  auto record = std::make_shared<Record>();
  PeerRun run = run_peer(reference_for_another_process(record), 4, leave ? "leave" : "stay");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, std::to_string(GetCurrentThreadId()) + "\n")
      << "the relay went back and forth and ended on this thread";
  std::vector<Visit> visits = record->taken();
  ASSERT_EQ(visits.size(), 4u) << "Combine, then the relay at depths 4, 2 and 0";
  for (const Visit& visit : visits) EXPECT_EQ(visit.thread, GetCurrentThreadId());
  EXPECT_EQ(visits[1].causality, visits[3].causality) << "the nested calls share the relay's causality";
  EXPECT_TRUE(destroyed_in_time(*record)) << (leave ? "the peer ended holding references" : "the peer gave them back");
}

INSTANTIATE_TEST_SUITE_P(Peer, LocalReferences, ::testing::Bool(), [](const auto& param_info) {
  return param_info.param ? "EndsHoldingReferences" : "ReleasesThem";
});

// The peer's call carries a text of 200 000 characters and its reply the text and one more: each
// crosses the socket in several fragments, and the peer finds the answer whole.
TEST_F(Marshaling, ACallLargerThanAPacketCrossesToAnotherProcessAndBackWhole) {
  auto record = std::make_shared<Record>();
  PeerRun run = run_peer(reference_for_another_process(record), 0, "long");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(record->taken().size(), 3u) << "both Combines and the relay";
  EXPECT_TRUE(destroyed_in_time(*record));
}

TEST_F(Marshaling, AReferenceForAnotherProcessNamesTheExportersSocket) {
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> object;
  object.Attach(new TestObject(record));
  ULONG in_process = 0, local = 0;
  ASSERT_EQ(CoGetMarshalSizeMax(&in_process, IID_ITestCombiner, object.Get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  ASSERT_EQ(CoGetMarshalSizeMax(&local, IID_ITestCombiner, object.Get(), MSHCTX_LOCAL, nullptr, 0), S_OK);
  std::vector<uint8_t> reference = marshaled(IID_ITestCombiner, object.Get(), MSHLFLAGS_NORMAL, MSHCTX_LOCAL);
  EXPECT_GT(reference.size(), in_process);
  EXPECT_LE(reference.size(), local);
  // In this process the reference is the object itself again.
  ComPtr<ITestCombiner> back;
  ASSERT_EQ(unmarshal(reference, IID_ITestCombiner, back.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(back, object);
}

// The peer's connection for this STA's object is read by this thread; its calls for an object of
// the MTA travel on a connection of their own, so they do not wait for this thread to pump.
TEST_F(Marshaling, AnotherProcesssCallsForTheMtaDoNotWaitForAnStaThatDoesNotPump) {
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> here;
  here.Attach(new TestObject(record));
  std::vector<uint8_t> first = marshaled(IID_ITestCombiner, here.Get(), MSHLFLAGS_NORMAL, MSHCTX_LOCAL);
  MtaMember mta;
  std::vector<uint8_t> second;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ITestCombiner> there;
    there.Attach(new TestObject(record));
    second = marshaled(IID_ITestCombiner, there.Get(), MSHLFLAGS_NORMAL, MSHCTX_LOCAL);
    CoUninitialize();
  }).join();
  std::string file = temp_root() + "/reference";
  std::ofstream(file + ".second", std::ios::binary)
      .write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size()));

  PeerProcess peer(MARSHAL_PEER_PATH, first, {"0", "second"});
  EXPECT_EQ(peer.read_line(kBound), "first") << "served while this STA pumped";
  peer.wait_with(poll_output);
  EXPECT_EQ(peer.read_line(kBound), "second") << "served while this STA did not pump";
  peer.wait_with(wait_serving_calls);
  EXPECT_EQ(peer.read_rest(kBound), "");  // its releases of this STA's object come here
  EXPECT_EQ(peer.wait(kBound), 0);
}

TEST_F(Marshaling, TheExporterRemovesTheSocketsOfExportersThatHaveGone) {
  std::string dead = run_path() + "/exporter-00000000000000ff.sock";
  std::string other = run_path() + "/exporter-notes.txt";
  { UnixListener gone(dead); }  // its socket file stays, and nobody listens on it
  std::ofstream(other) << "not a socket of an exporter";
  ASSERT_TRUE(std::filesystem::exists(dead));

  auto record = std::make_shared<Record>();
  std::vector<uint8_t> reference = reference_for_another_process(record);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(release_marshal_data(reference), S_OK);
}

}  // namespace
}  // namespace innkeep::test
