/*
 * Puts the calling thread in an STA and registers what a call into another process needs: the
 * built-in classes, the proxy/stub library and the interface key that leads from ITestCombiner to
 * it. A test then names a server command and activates the class. The server's pid comes back as
 * the text of Combine, and with that pid the test watches the process end. TearDown restores the
 * start time-out, which a test may have shortened or lengthened, before it leaves the apartment.
 */
#include "local_server_fixture.h"

#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/internal/server_start_timeout.h>
#include <innkeep/registry_key.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace innkeep::test {
namespace {

// A null name stands for the key's default value, where COM looks for a server's path and for the
// CLSID of a proxy/stub.
void set_text(const std::string& path, const char* name, const std::string& value) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS) << path;
  ASSERT_EQ(key.set_text(name ? name : "", value), ERROR_SUCCESS) << path;
}

}  // namespace

std::string server_command(const std::string& options) {
  return "\"" ACTIVATION_SERVER_PATH "\"" + (options.empty() ? "" : " " + options);
}

pid_t server_of(ITestCombiner* object) {
  LONG sum = 0;
  BSTR joined = nullptr;
  // Besides success the sum has to be 3, that is 1 + 2, which shows that the arguments and the
  // answer crossed the process boundary intact.
  if (FAILED(object->Combine(1, 2, nullptr, &sum, &joined)) || sum != 3) return -1;
  std::string text;
  for (UINT i = 0; i < SysStringLen(joined); ++i) text += static_cast<char>(joined[i]);
  SysFreeString(joined);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

bool ends(pid_t pid) {
  // A pidfd becomes readable when its process ends, so poll can wait for a process that is not a
  // child, which waitpid cannot.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // gone already
  pollfd entry{fd, POLLIN, 0};
  // poll answers 0 when the 30000 ms of kBound run out and -1 on an error; both count as not
  // ended.
  int ready = ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kBound).count()));
  ::close(fd);
  return ready > 0;
}

void LocalServer::SetUp() {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_EQ(register_builtin_classes(), S_OK);
  std::string ps = "CLSID\\" + guid_to_string(CLSID_TestProxyStub) + "\\InprocServer32";
  set_text(ps, nullptr, MARSHAL_TEST_PS_PATH);
  set_text(ps, "ThreadingModel", "Both");
  set_text("Interface\\" + guid_to_string(IID_ITestCombiner) + "\\ProxyStubClsid32", nullptr,
           guid_to_string(CLSID_TestProxyStub));
}

void LocalServer::TearDown() {
  set_server_start_timeout(kServerStartTimeout);
  CoUninitialize();
}

void LocalServer::register_server(const std::string& command) {
  set_text("CLSID\\" + guid_to_string(CLSID_TestLocalServer) + "\\LocalServer32", nullptr, command);
}

HRESULT LocalServer::create(ComPtr<ITestCombiner>& object) {
  return CoCreateInstance(CLSID_TestLocalServer, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCombiner,
                          object.ReleaseAndGetVoidAddress());
}

HRESULT LocalServer::locked_class_object(ComPtr<IClassFactory>& factory) {
  HRESULT hr = CoGetClassObject(CLSID_TestLocalServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                factory.ReleaseAndGetVoidAddress());
  // The lock keeps the server running while it has no objects, so a caller that succeeds has to
  // call LockServer(FALSE) before the server can end.
  return SUCCEEDED(hr) ? factory->LockServer(TRUE) : hr;
}

}  // namespace innkeep::test
