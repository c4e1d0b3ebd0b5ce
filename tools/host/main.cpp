// host: the process of one server application of the COM+ catalog. Started on demand by the
// services (like a local server, "-Embedding" appended) or by `catalog start`, it offers the
// class objects of the application's components to other processes, makes their objects here in
// their contexts, and ends once the application's idle time has passed without a living object
// or a lock, or when `catalog stop` asks (SIGTERM). Exits 0, 1 with the reason on stderr, or 2 for
// a wrong command line.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/case_fold.h>
#include <innkeep/class_registration.h>
#include <innkeep/com_ptr.h>
#include <innkeep/guid.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/server_application.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tool_usage.h"

namespace {

namespace catalog = innkeep::catalog;

constexpr innkeep::tools::tool_usage kUsage{
    "host",
    "usage: host APPLICATION [-Embedding]\n"
    "Serves the components of the server application APPLICATION until it has been idle for its\n"
    "idle time or is stopped (catalog stop APPLICATION).\n"};

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host's lock, held while it runs: another host of the application refuses to start, and
// `catalog stop` learns from it whether one runs and which process it is.
class HostLock {
 public:
  explicit HostLock(const std::string& application) : path_(innkeep::services::host_lock_path(application)) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw Failure("cannot open " + path_);
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      throw Failure("the application \"" + application + "\" is hosted already");
    }
    std::string pid = std::to_string(getpid());
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
      throw Failure("cannot write " + path_);
  }
  ~HostLock() {
    unlink(path_.c_str());
    close(fd_);
  }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

// The class objects of the application's components, offered while the host serves.
class Offers {
 public:
  explicit Offers(const catalog::Application& application) {
    catalog::Contents contents = catalog::read_contents();
    for (const catalog::Component& component : contents.components) {
      if (!innkeep::equal_ignoring_case(component.application, application.name)) continue;
      bool event_class = false;
      for (const catalog::EventClass& e : contents.event_classes)
        event_class = event_class || e.clsid == component.clsid;
      if (event_class) continue;
      innkeep::ComPtr<IUnknown> factory;
      HRESULT hr = CoGetClassObject(component.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    factory.ReleaseAndGetVoidAddress());
      DWORD cookie = 0;
      if (SUCCEEDED(hr))
        hr = CoRegisterClassObject(component.clsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      if (FAILED(hr)) {
        std::fprintf(stderr, "host: %s (%s) is not served: 0x%08X\n", component.name.c_str(),
                     innkeep::guid_to_string(component.clsid).c_str(), static_cast<unsigned>(hr));
        continue;
      }
      cookies_.push_back(cookie);
    }
    if (cookies_.empty()) throw Failure("the application \"" + application.name + "\" has no component to serve");
  }
  ~Offers() {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  }
  Offers(const Offers&) = delete;
  Offers& operator=(const Offers&) = delete;

 private:
  std::vector<DWORD> cookies_;
};

// Posts the quit message to the serving thread once the host has been idle long enough or was
// asked to stop; SIGTERM is blocked in every thread and taken by `signals`.
void serve(std::chrono::seconds idle) {
  const DWORD serving = GetCurrentThreadId();
  std::atomic<bool> ending{false};
  std::thread monitor([&] {
    while (!ending) {
      if (innkeep::services::idle_time() >= idle) {
        PostThreadMessageA(serving, WM_QUIT, 0, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::thread signals([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
    if (!ending) PostThreadMessageA(serving, WM_QUIT, 0, 0);
  });
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  ending = true;
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  monitor.join();
}

int run(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    if (innkeep::equal_ignoring_case(arg, "-Embedding") || innkeep::equal_ignoring_case(arg, "/Embedding")) continue;
    if (arg.rfind("-", 0) == 0) throw innkeep::tools::usage_error("unknown option: " + arg);
    words.push_back(arg);
  }
  if (words.size() != 1) throw innkeep::tools::usage_error("one APPLICATION is needed");
  std::optional<catalog::Application> application = catalog::find_application(words[0]);
  if (!application) throw Failure("there is no application \"" + words[0] + "\"");
  if (application->activation != catalog::Activation::server)
    throw Failure("the application \"" + application->name + "\" is a library application");
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  HostLock lock(application->name);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) throw Failure("cannot join an apartment");
  innkeep::services::host_application(application->name);
  {
    Offers offers(*application);
    serve(std::chrono::seconds(application->idle_seconds));
  }
  CoUninitialize();
  return innkeep::tools::kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return innkeep::tools::run_tool(kUsage, argc, argv, run); }
