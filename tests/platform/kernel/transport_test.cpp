// The transport kit: packets cut from a stream by their header, connections that carry whole
// packets between threads and processes, and a listener that lets in only this user.
#include <innkeep/packet_connection.h>
#include <innkeep/packet_reader.h>
#include <innkeep/unix_listener.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using innkeep::PacketConnection;
using innkeep::PacketError;
using innkeep::PacketFormat;
using innkeep::PacketReader;
using innkeep::UniqueFd;
using innkeep::UnixListener;

// The longest wait for a future. A passing run comes nowhere near it; it turns a hang into a
// failed assertion.
constexpr auto bound = std::chrono::seconds(60);

// A header like a connection-oriented RPC packet's: 16 bytes, the whole packet's length as a
// little-endian u16 at offset 8.
constexpr size_t rpc_header = 16;
// Reads bytes 8 and 9, so it needs the full header in hand. Bytes 0x3C and 0x01 give 0x013C, which
// is 316. A total below 16 is refused because the length counts the header too.
size_t rpc_size(std::span<const uint8_t> header) {
  size_t size = header[8] | (size_t{header[9]} << 8);
  if (size < rpc_header) throw PacketError("a packet shorter than its header");
  return size;
}
constexpr PacketFormat rpc_like{rpc_header, rpc_size};

// Fills the header and the body with one byte value, then puts the total length over offsets 8 and
// 9. Byte 0 keeps the fill, so a receiver can tell from it who sent the packet. The total must fit
// 16 bits, which limits the body to 65519 bytes.
std::vector<uint8_t> rpc_packet(uint8_t fill, size_t body) {
  std::vector<uint8_t> packet(rpc_header + body, fill);
  packet[8] = static_cast<uint8_t>(packet.size() & 0xFF);
  packet[9] = static_cast<uint8_t>(packet.size() >> 8);
  return packet;
}

// Two connected stream sockets, each owned by its UniqueFd. A stream keeps no packet borders, so
// the headers alone must provide them.
std::pair<UniqueFd, UniqueFd> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(PacketReader, CutsPacketsWhereTheirHeadersSayHoweverTheBytesArrive) {
  std::vector<std::vector<uint8_t>> packets{rpc_packet(1, 0), rpc_packet(2, 300), rpc_packet(3, 5)};
  std::vector<uint8_t> stream;
  for (const auto& packet : packets) stream.insert(stream.end(), packet.begin(), packet.end());
  // The sizes aim at the borders: single bytes, one byte less than a header, one more than a
  // header, and all 353 bytes at once, where a single feed holds three packets.
  for (size_t piece : {size_t{1}, size_t{15}, size_t{17}, stream.size()}) {
    PacketReader reader(rpc_like);
    std::vector<std::vector<uint8_t>> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      while (auto packet = reader.next()) got.push_back(*packet);
    }
    EXPECT_EQ(got, packets) << "fed in pieces of " << piece;
    // Nothing may be left over once the last packet is out.
    EXPECT_EQ(reader.pending(), 0u);
  }
}

// Both packets are fed in one go, yet the good one must still come out. The error belongs to the
// call of next() that reaches the bad header, not to feed().
TEST(PacketReader, AHeaderTheFormatRefusesFailsAfterThePacketsBeforeIt) {
  std::vector<uint8_t> stream = rpc_packet(1, 4);
  std::vector<uint8_t> bad = rpc_packet(2, 0);
  bad[8] = 3;  // shorter than the header
  stream.insert(stream.end(), bad.begin(), bad.end());
  PacketReader reader(rpc_like);
  reader.feed(stream.data(), stream.size());
  EXPECT_EQ(reader.next(), rpc_packet(1, 4));
  EXPECT_THROW(reader.next(), PacketError);
}

// Each thread uses its own fill byte and makes every packet one byte longer than the last. The
// receiver can thus check that packets are not mixed and that each thread's packets keep their
// order, while the threads may interleave freely.
TEST(PacketConnection, PacketsSentFromManyThreadsArriveWhole) {
  auto [mine, theirs] = socket_pair();
  PacketConnection sender(std::move(mine), rpc_like);
  PacketConnection receiver(std::move(theirs), rpc_like);
  constexpr int threads = 4, each = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) EXPECT_TRUE(sender.send(rpc_packet(static_cast<uint8_t>(t + 1), 1000 + i)));
    });
  std::vector<int> seen(threads, 0);
  for (int n = 0; n < threads * each; ++n) {
    auto packet = receiver.receive();
    ASSERT_TRUE(packet);
    uint8_t fill = packet->front();
    ASSERT_GE(fill, 1);
    ASSERT_LE(fill, threads);
    // The count for this sender gives the expected body: the third packet with fill 2 must have a
    // body of 1002 bytes and be 1018 bytes long in all.
    EXPECT_EQ(*packet, rpc_packet(fill, 1000 + seen[fill - 1]++)) << "packet " << n << " is whole and in its order";
  }
  for (auto& thread : senders) thread.join();
}

// The other end stays open throughout, so it is the connection's own shutdown that ends the
// receive and makes the later send return false. The shutdown may come before or after the receive
// begins to wait, and both must give an empty result.
TEST(PacketConnection, ShutdownEndsAWaitingReceiveAndASendToAGonePeerFails) {
  auto [mine, theirs] = socket_pair();
  PacketConnection connection(std::move(mine), rpc_like);
  auto waiting = std::async(std::launch::async, [&] { return connection.receive(); });
  connection.shutdown();
  ASSERT_EQ(waiting.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(connection.send(rpc_packet(1, 1)));
}

TEST(PacketConnection, AStreamEndingInsideAPacketIsAnError) {
  auto [mine, theirs] = socket_pair();
  PacketConnection connection(std::move(mine), rpc_like);
  std::vector<uint8_t> packet = rpc_packet(1, 10);
  // Sends 25 of the packet's 26 bytes. Closing the other end then ends the stream with one byte
  // missing, which must throw and not look like the quiet end that shutdown gives.
  ASSERT_EQ(::send(theirs.get(), packet.data(), packet.size() - 1, 0), static_cast<ssize_t>(packet.size() - 1));
  theirs.reset();
  EXPECT_THROW(connection.receive(), PacketError);
}

class UnixListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/innkeep-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    path = folder + "/test.sock";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::string folder, path;
};

TEST_F(UnixListenerTest, AcceptsThisUsersProcessWithItsPidAndStopEndsAWaitingAccept) {
  UnixListener listener(path);
  // The connection waits in the listener's queue, so one thread can connect first and accept
  // afterwards.
  UniqueFd client = innkeep::connect_unix(path);
  auto peer = listener.accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_TRUE(peer->fd);

  auto waiting = std::async(std::launch::async, [&] { return listener.accept().has_value(); });
  listener.stop();
  ASSERT_EQ(waiting.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(listener.accept()) << "a stopped listener stays stopped";
}

// A file at the path is not enough: after the second listener binds there, the first must still
// answer no, so the check has to tell one socket file from another.
TEST_F(UnixListenerTest, KnowsWhenItsSocketFileIsRemovedOrReplaced) {
  UnixListener listener(path);
  EXPECT_TRUE(listener.holds_path());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(listener.holds_path());
  UnixListener other(path);
  EXPECT_FALSE(listener.holds_path()) << "another socket at the same path is not this one's";
  EXPECT_TRUE(other.holds_path());
}

// A child process connects as another user and must be dropped, while the same accept call goes on
// to serve the next client. The promise is declared before the listener so that it outlives the
// callback that fills it.
TEST_F(UnixListenerTest, AnotherUsersConnectionIsRefusedAndTheNextOneServed) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  constexpr uid_t nobody = 65534;
  std::promise<std::pair<pid_t, uid_t>> refused;
  UnixListener listener(path, [&](pid_t pid, uid_t uid) { refused.set_value({pid, uid}); });
  // mkdtemp makes the folder for its owner only. The other user needs search permission on the
  // folder and write permission on the socket, or the connect would fail before the listener could
  // judge it.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the child no longer has the right to change it.
    // Each exit code names the step that failed: 2 for the user change, 3 for the connect, 4 for
    // the read.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    char byte = 0;
    // The listener closes the connection unread: the read sees its end.
    ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 4);
  }
  // Begun only after the fork, so that the child is not copied from a process with this thread
  // running. The child's connection waits in the queue until then.
  auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  auto told = refused.get_future();
  ASSERT_EQ(told.wait_for(bound), std::future_status::ready);
  EXPECT_EQ(told.get(), (std::pair<pid_t, uid_t>{child, nobody}));

  // The accept has not returned for the refused client, so this connection, made as the listener's
  // own user, is the one that completes it.
  UniqueFd mine = innkeep::connect_unix(path);
  ASSERT_EQ(accepted.wait_for(bound), std::future_status::ready);
  auto peer = accepted.get();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
}

}  // namespace
