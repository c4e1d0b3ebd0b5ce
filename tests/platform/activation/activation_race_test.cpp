// Sixteen client processes that ask for the same local server at once start exactly one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <vector>

#include "local_server_fixture.h"

extern char** environ;

namespace innkeep::test {
namespace {

struct Client {
  pid_t pid = -1;
  FILE* output = nullptr;
  int input = -1;  // closing it lets the client go
};

// Gives one client two pipes: the read end of in becomes its standard input and the write end of
// out its standard output, while the opposite ends stay here in Client. A failed pipe or spawn
// leaves pid at -1, which the test asserts against.
Client start_client() {
  int out[2], in[2];
  Client client;
  // Not inherited: a client holding another's pipe would keep that one's input from ending.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return client;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the client keeps descriptors 0 and 1 and loses the
  // pipe originals at exec.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>(ACTIVATION_CLIENT_PATH), nullptr};
  if (posix_spawn(&client.pid, ACTIVATION_CLIENT_PATH, &actions, nullptr, argv, environ) != 0) client.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While this process held a write end of its own, fgets would wait forever on a client that died
  // without answering.
  close(out[1]);
  client.output = fdopen(out[0], "r");
  client.input = in[1];
  return client;
}

TEST_F(LocalServer, SixteenClientsAtOnceStartOneServer) {
  register_server(server_command());
  std::vector<Client> clients;
  // All clients are spawned before any answer is read, so that their activations overlap.
  for (int i = 0; i < 16; ++i) clients.push_back(start_client());
  std::set<std::string> servers;
  for (Client& client : clients) {
    ASSERT_GT(client.pid, 0);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, client.output), nullptr) << "a client ended without an answer";
    std::string answer(line);
    // Ten characters of HRESULT and a blank make 11; the rest is the pid and its newline, so equal
    // pids give equal strings and the set counts servers.
    ASSERT_EQ(answer.substr(0, 11), "0x00000000 ") << answer;
    servers.insert(answer.substr(11));
  }
  EXPECT_EQ(servers.size(), 1u) << "every client's object came from one server";
  for (Client& client : clients) {
    close(client.input);
    int status = -1;
    waitpid(client.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(client.output);
  }
  if (servers.size() == 1) {
    // stol stops at the newline that fgets kept. The server can end only now that the clients have
    // let their objects go.
    EXPECT_TRUE(ends(static_cast<pid_t>(std::stol(*servers.begin()))));
  }
}

}  // namespace
}  // namespace innkeep::test
