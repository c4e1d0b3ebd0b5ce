// Activation of a class served by another program: the program started for the first client,
// shared by the next ones (or not, for a single-use class), kept by a remote LockServer, started
// again when its predecessor was killed, and a start that fails reported as such in time.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/internal/server_start_timeout.h>

#include <innkeep/registry_key.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <utility>

#include "local_server_fixture.h"
#include "temp_root.h"

extern char** environ;

namespace innkeep::test {
namespace {

// Without the ".once" suffix this is the name of a multiple-use offer, so it fits the servers
// started without "--single-use".
std::string offer_path() { return temp_root() + "/run/classes/" + guid_to_string(CLSID_TestLocalServer); }

TEST_F(LocalServer, OneMultipleUseServerServesEveryClientAndEndsWithItsLastObject) {
  register_server(server_command());
  ComPtr<ITestCombiner> first, second;
  ASSERT_EQ(create(first), S_OK);
  // The first object is still held, so its server is running and has to be found instead of a
  // second one being started.
  ASSERT_EQ(create(second), S_OK);
  pid_t server = server_of(first.Get());
  ASSERT_GT(server, 0);
  EXPECT_NE(server, ::getpid()) << "the object lives in another process";
  EXPECT_EQ(server_of(second.Get()), server);
  auto offer = std::filesystem::status(offer_path());
  // The mode is exactly 0600: the owner may read and write the offer, group and others have no
  // access.
  EXPECT_EQ(offer.permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  first = nullptr;
  // The last release brings the server's lock count to 0, which posts WM_QUIT. The server revokes
  // its class object after its message loop and before it exits, so once the process is gone the
  // file must be gone too.
  second = nullptr;
  EXPECT_TRUE(ends(server));
  EXPECT_FALSE(std::filesystem::exists(offer_path())) << "the server withdrew its offer";
}

TEST_F(LocalServer, ASingleUseServerServesOneClientAndTheNextGetsAnother) {
  register_server(server_command("--single-use"));
  ComPtr<ITestCombiner> first, second;
  ASSERT_EQ(create(first), S_OK);
  // The first server is still alive here, held by its object, but its one use is spent, so this
  // client has to get a process of its own.
  ASSERT_EQ(create(second), S_OK);
  pid_t one = server_of(first.Get()), other = server_of(second.Get());
  ASSERT_GT(one, 0);
  ASSERT_GT(other, 0);
  EXPECT_NE(one, other);
  first = nullptr;
  second = nullptr;
  EXPECT_TRUE(ends(one));
  EXPECT_TRUE(ends(other));
}

TEST_F(LocalServer, ARemoteLockKeepsTheServerWithoutObjectsUntilItIsLetGo) {
  register_server(server_command());
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(locked_class_object(factory), S_OK);
  ComPtr<ITestCombiner> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCombiner, object.ReleaseAndGetVoidAddress()), S_OK);
  pid_t server = server_of(object.Get());
  ASSERT_GT(server, 0);
  object = nullptr;  // the lock alone holds the server now
  // No object existed just before this call. The same pid in the answer shows that the lock kept
  // the process, and not that a new one was started.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCombiner, object.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(server_of(object.Get()), server);
  object = nullptr;
  // Gives back the lock that locked_class_object took. The objects are already released, so this
  // is what brings the server's count to 0.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_TRUE(ends(server));
}

TEST_F(LocalServer, AnAggregatingCreateThroughTheClassObjectsProxyIsRefused) {
  register_server(server_command());
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(locked_class_object(factory), S_OK);
  ComPtr<IUnknown> outer;
  // The factory's own IUnknown serves as the outer object; a non-null pointer is all the case
  // needs, as aggregation is refused whatever the outer object is.
  ASSERT_EQ(factory->QueryInterface(IID_IUnknown, outer.ReleaseAndGetVoidAddress()), S_OK);
  ComPtr<IUnknown> inner;
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, inner.ReleaseAndGetVoidAddress()),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(inner);
  // The refusal must leave the proxy usable: the same factory still makes a plain object.
  ComPtr<ITestCombiner> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestCombiner, object.ReleaseAndGetVoidAddress()), S_OK);
  pid_t server = server_of(object.Get());
  object = nullptr;
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_TRUE(ends(server));
}

TEST_F(LocalServer, AKilledServersOfferIsRemovedAndTheNextClientStartsAnother) {
  register_server(server_command());
  ComPtr<ITestCombiner> object;
  ASSERT_EQ(create(object), S_OK);
  pid_t killed = server_of(object.Get());
  ASSERT_GT(killed, 0);
  // SIGKILL leaves the server no chance to revoke its class object, so its offer stays behind. The
  // create further down has to recognise that offer as dead and start a new server instead of
  // failing on it.
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_TRUE(ends(killed));
  ASSERT_TRUE(std::filesystem::exists(offer_path())) << "a killed server leaves its offer behind";
  // The process behind this proxy is gone, so the release has to manage without it.
  object = nullptr;

  ASSERT_EQ(create(object), S_OK);
  pid_t next = server_of(object.Get());
  EXPECT_GT(next, 0);
  EXPECT_NE(next, killed);
  object = nullptr;
  EXPECT_TRUE(ends(next));
}

// A program's registration writes its own full path, unquoted, as LocalServer32: a path with
// blanks and a quote starts the program it names.
TEST_F(LocalServer, AProgramRegisteredUnderItsOwnPathWithBlanksIsStarted) {
  // The name is chosen to be awkward: the quote has to be doubled in the registration script, and
  // the blanks make the unquoted command line ambiguous.
  std::filesystem::path folder = std::filesystem::path(temp_root()) / "it's a server";
  std::filesystem::create_directory(folder);
  std::filesystem::path program = folder / "activation server";
  std::filesystem::copy_file(ACTIVATION_SERVER_PATH, program);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--register"), nullptr};
  pid_t registering = -1;
  ASSERT_EQ(posix_spawn(&registering, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = -1;
  // The copy writes the key and exits. Waiting for it makes sure that the key is complete before
  // it is read below.
  ASSERT_EQ(waitpid(registering, &status, 0), registering);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(CLSID_TestLocalServer) + "\\LocalServer32"),
            std::filesystem::canonical(program).string());

  ComPtr<ITestCombiner> object;
  ASSERT_EQ(create(object), S_OK);
  pid_t server = server_of(object.Get());
  ASSERT_GT(server, 0);
  // The exe link names the file that is really running with symbolic links resolved, hence
  // canonical. It shows that the copy was started and not the program at ACTIVATION_SERVER_PATH.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(server) + "/exe"),
            std::filesystem::canonical(program));
  object = nullptr;
  EXPECT_TRUE(ends(server));
}

TEST_F(LocalServer, AClassWithoutAServerIsNotRegistered) {
  ComPtr<ITestCombiner> object;
  // SetUp registers the proxy/stub but no LocalServer32 for the class, so there is no command to
  // start.
  EXPECT_EQ(create(object), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(object);
}

// The timeout decides what can end a case in time: under kLong, two minutes, only a failure that
// is noticed answers within the 30 seconds of kBound; under 500 ms the time-out itself does.
struct StartFailure {
  const char* name;
  std::string command;
  std::chrono::milliseconds timeout;
};

class LocalServerStart : public LocalServer, public ::testing::WithParamInterface<StartFailure> {};

// A start that cannot succeed ends in CO_E_SERVER_EXEC_FAILURE, and long before the start
// time-out unless it is the time-out that ends it: asked from a thread of the MTA, whose answer is
// waited for within the bound.
TEST_P(LocalServerStart, FailsWithServerExecutionFailure) {
  // This has to precede the activation; TearDown puts the default back for the next test.
  set_server_start_timeout(GetParam().timeout);
  register_server(GetParam().command);
  auto answer = std::async(std::launch::async, [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ITestCombiner> object;
    HRESULT hr = CoCreateInstance(CLSID_TestLocalServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCombiner,
                                  object.ReleaseAndGetVoidAddress());
    // Only the fact that the pointer was null leaves the thread. The pointer itself is released
    // first, while the thread is still in its apartment.
    bool none = !object;
    object = nullptr;
    CoUninitialize();
    return std::pair{hr, none};
  });
  ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready) << "the failed start was waited out";
  auto [hr, none] = answer.get();
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
  EXPECT_TRUE(none);
}

// Longer than the bound: a start whose end went unseen would be waited out and fail the bound.
constexpr std::chrono::minutes kLong{2};

// The cases fail at different stages: no file to run, a process that exits before it registers,
// two command lines that name no program, and a process that runs its message loop but registers
// nothing, so that only the time-out can end the wait.
INSTANTIATE_TEST_SUITE_P(Commands, LocalServerStart,
                         ::testing::Values(StartFailure{"MissingProgram", "/nonexistent/activation_server", kLong},
                                           StartFailure{"ProgramThatExitsAtOnce", server_command("--exit"), kLong},
                                           StartFailure{"UnterminatedQuote", "\"" ACTIVATION_SERVER_PATH, kLong},
                                           StartFailure{"BlankCommandLine", "  ", kLong},
                                           StartFailure{"ServerThatNeverOffers", server_command("--idle"),
                                                        std::chrono::milliseconds(500)}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace innkeep::test
