// catalog: administers the COM+ catalog of the current root ($INNKEEP_ROOT): applications, the
// components installed in them from registered modules, event classes and their subscriptions.
// Each command is one change of the catalog, made wholly or not at all. Exits 0, 1 with the
// reason on stderr (a refusal: nothing was changed), or 2 for a wrong command line.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/case_fold.h>
#include <innkeep/com_ptr.h>
#include <innkeep/error_text.h>
#include <innkeep/guid.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/module_installation.h>
#include <innkeep/internal/server_application.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalog_text.h"
#include "tool_usage.h"

namespace {

namespace catalog = innkeep::catalog;
using innkeep::tools::option_value;
using innkeep::tools::usage_error;

constexpr innkeep::tools::tool_usage kUsage{
    "catalog",
    "usage: catalog create-application NAME [--server] [--queued] [--listener] [--idle SECONDS]\n"
    "       catalog delete-application NAME\n"
    "       catalog install APPLICATION MODULE [CLASS...]\n"
    "       catalog install-event-class APPLICATION MODULE [CLASS]\n"
    "       catalog configure CLASS [--transaction SETTING] [--pooling MINIMUM MAXIMUM | --no-pooling]\n"
    "                               [--object-control | --no-object-control]\n"
    "       catalog remove CLASS\n"
    "       catalog add-subscription NAME EVENT-CLASS SUBSCRIBER [--order N] [--disabled]\n"
    "       catalog enable-subscription NAME\n"
    "       catalog disable-subscription NAME\n"
    "       catalog remove-subscription NAME\n"
    "       catalog list [applications | components | queueable | event-classes | subscriptions]\n"
    "       catalog export [FILE]\n"
    "       catalog start APPLICATION   # a server application's host, started and waited for\n"
    "       catalog stop APPLICATION    # its host asked to end and waited for\n"
    "MODULE is a registered in-process server; install takes every class of its type library,\n"
    "or the CLASSes named. A CLASS is a {CLSID} or a class's name in its type library.\n"
    "SETTING is not-supported, supported, required or requires-new.\n"};

// A failure of the work that ends the command with a message.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// from_chars must succeed and also stop at the very end of the text: 12s parses as 12 but stops at
// the s and is refused. With uint32_t, -1 and 4294967296 are refused too, while int64_t takes
// negative numbers. The refusal names the range of the type.
template <typename Number>
Number number_of(const std::string& text, const std::string& what) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    throw usage_error(what + " must be a whole number from " + std::to_string(std::numeric_limits<Number>::min()) +
                      " to " + std::to_string(std::numeric_limits<Number>::max()) + ": " + text);
  return value;
}

// A command's words: its positional arguments, and its options, each taken once.
class Words {
 public:
  // Needs at least the command word in args, which run checks before it builds a Words.
  explicit Words(const std::vector<std::string>& args) : args_(args.begin() + 1, args.end()), command_(args[0]) {}

  // Takes the option and its `values` following arguments, when the option is there.
  std::optional<std::vector<std::string>> option(const std::string& name, size_t values = 0) {
    // Scans all the words even after a match, so that a repeated option is found and refused. With
    // one value, Desk --idle 60 matches at 1, last moves on to 2, and erasing both leaves only
    // Desk; at stays put because the following word has slid into its place.
    std::optional<std::vector<std::string>> found;
    size_t at = 0;
    while (at < args_.size()) {
      if (args_[at] != name) {
        ++at;
        continue;
      }
      if (found) throw usage_error("an option is given twice: " + name);
      found.emplace();
      size_t last = at;
      for (size_t i = 0; i < values; ++i) found->push_back(option_value(args_, last));
      args_.erase(args_.begin() + static_cast<std::ptrdiff_t>(at),
                  args_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    return found;
  }
  bool flag(const std::string& name) { return option(name).has_value(); }

  // What is left once every option is taken: `least` to `most` positional arguments.
  const std::vector<std::string>& positional(size_t least, size_t most) const {
    // To be called after the command has taken its options, since whatever still begins with two
    // dashes is reported as unknown. That test runs before the counts, so a misspelt option is
    // named instead of being taken for a surplus argument. The reference returned points into this
    // object.
    for (const std::string& arg : args_)
      if (arg.size() > 1 && arg.starts_with("--")) throw usage_error("unknown option for " + command_ + ": " + arg);
    if (args_.size() < least) throw usage_error(command_ + " needs more arguments");
    if (args_.size() > most) throw usage_error("unexpected argument for " + command_ + ": " + args_[most]);
    return args_;
  }

 private:
  std::vector<std::string> args_;
  std::string command_;
};

constexpr size_t kAny = std::numeric_limits<size_t>::max();

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The options are taken first and the name last, because positional refuses any option still left.
// Without --idle the record keeps the idle time it was constructed with.
void create_application(Words& words) {
  catalog::Application application;
  application.activation = words.flag("--server") ? catalog::Activation::server : catalog::Activation::library;
  application.queued = words.flag("--queued");
  application.listener = words.flag("--listener");
  if (auto idle = words.option("--idle", 1)) application.idle_seconds = number_of<uint32_t>((*idle)[0], "--idle");
  application.name = words.positional(1, 1)[0];
  catalog::create_application(application);
}

// The server application `name`, or a refusal.
catalog::Application server_application(const std::string& name) {
  // The record carries the name as the catalog holds it, and the callers go on with that one
  // instead of the word typed.
  std::optional<catalog::Application> application = catalog::find_application(name);
  if (!application) throw Failure("there is no application \"" + name + "\"");
  if (application->activation != catalog::Activation::server)
    throw Failure("the application \"" + application->name + "\" is a library application, which has no host");
  return *application;
}

// Starts the host as an activation would: asking for a component's class object from outside.
void start(const std::string& name) {
  catalog::Application application = server_application(name);
  catalog::Contents contents = catalog::read_contents();
  const catalog::Component* served = nullptr;
  // An event class has a component record too, so matching on the application alone could pick
  // one; such records are passed over. If several components qualify, the last is kept. served
  // points into contents, which must outlive it.
  for (const catalog::Component& component : contents.components) {
    bool event_class = false;
    for (const catalog::EventClass& e : contents.event_classes) event_class = event_class || e.clsid == component.clsid;
    if (!event_class && innkeep::equal_ignoring_case(component.application, application.name)) served = &component;
  }
  if (served == nullptr) throw Failure("the application \"" + application.name + "\" has no component to serve");
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) throw Failure("cannot join an apartment");
  innkeep::ComPtr<IUnknown> factory;
  // Asking for the local server only keeps the class from being loaded into this process. No
  // instance is requested: the class object is enough to need a running host.
  HRESULT hr = CoGetClassObject(served->clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                factory.ReleaseAndGetVoidAddress());
  // The pointer must be released while the apartment still exists, and hr is judged only after
  // CoUninitialize so that a failure does not leave the apartment joined.
  factory.Reset();
  CoUninitialize();
  if (FAILED(hr)) throw Failure("the host of \"" + application.name + "\" did not start: " + innkeep::error_text(hr));
}

// Asks a running host to end and waits until it has let go of its lock.
void stop(const std::string& name) {
  catalog::Application application = server_application(name);
  const std::string path = innkeep::services::host_lock_path(application.name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // no host runs
  // Tries for a shared lock without waiting, which fails as long as another process holds the lock
  // exclusively. Once it succeeds, this descriptor keeps the shared lock until it is closed.
  auto unlocked = [&] { return flock(fd, LOCK_SH | LOCK_NB) == 0; };
  if (!unlocked()) {
    // The lock file's text is read as the host's process id. One byte fewer than the buffer is
    // read, so the zeroed last byte ends the string for atol; an empty file gives 0.
    char text[32] = {};
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    pid_t pid = got > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
    // kill treats 0 and negative numbers as groups of processes, so only a positive id may be
    // signalled.
    if (pid > 0) kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The host's process holds the lock until it has revoked its class objects and ends.
    while (!unlocked()) {
      // Without a process id nobody was asked to end, so the first round gives up; otherwise the
      // lock is tried every 20 ms for about 30 s. The descriptor is a plain int and has to be
      // closed before the throw.
      if (pid <= 0 || std::chrono::steady_clock::now() > deadline) {
        close(fd);
        throw Failure("the host of \"" + application.name + "\" did not end");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  close(fd);
}

void configure(Words& words) {
  // A field left unset means that the command line did not name that setting, which the check near
  // the end relies on.
  catalog::SettingsChange change;
  if (auto setting = words.option("--transaction", 1)) {
    change.transaction = catalog::transaction_named((*setting)[0]);
    if (!change.transaction) throw usage_error("unknown transaction setting: " + (*setting)[0]);
  }
  std::optional<std::vector<std::string>> pool = words.option("--pooling", 2);
  bool no_pooling = words.flag("--no-pooling");
  if (pool && no_pooling) throw usage_error("--pooling cannot be combined with --no-pooling");
  if (pool)
    change.pooling = {true, number_of<uint32_t>((*pool)[0], "MINIMUM"), number_of<uint32_t>((*pool)[1], "MAXIMUM")};
  // A default Pooling is still a set field, so --no-pooling counts as a change, unlike leaving
  // both options out.
  if (no_pooling) change.pooling = catalog::Pooling{};
  bool control = words.flag("--object-control");
  bool no_control = words.flag("--no-object-control");
  if (control && no_control) throw usage_error("--object-control cannot be combined with --no-object-control");
  if (control || no_control) change.object_control = control;
  const std::string& reference = words.positional(1, 1)[0];
  if (!change.transaction && !change.pooling && !change.object_control)
    throw usage_error("configure needs a setting to change");
  catalog::configure_component(catalog::component_named(reference).clsid, change);
}

void add_subscription(Words& words) {
  catalog::Subscription subscription;
  if (auto order = words.option("--order", 1)) subscription.order = number_of<int64_t>((*order)[0], "--order");
  subscription.enabled = !words.flag("--disabled");
  const std::vector<std::string>& args = words.positional(3, 3);
  subscription.name = args[0];
  // The event class is looked up in two steps: first as a component, then as an event class by the
  // identity found. Its interface comes from that second record, so the command line does not name
  // one.
  catalog::Component event = catalog::component_named(args[1]);
  std::optional<catalog::EventClass> event_class = catalog::find_event_class(event.clsid);
  if (!event_class)
    throw Failure("the class " + event.name + " " + innkeep::guid_to_string(event.clsid) +
                  " is not an installed event class");
  subscription.event_class = event_class->clsid;
  subscription.iid = event_class->iid;
  subscription.subscriber = catalog::component_named(args[2]).clsid;
  catalog::add_subscription(subscription);
}

void list(Words& words) {
  const std::vector<std::string>& args = words.positional(0, 1);
  catalog::Contents contents = catalog::read_contents();
  if (args.empty()) {
    print(catalog_text::text_of(contents));
    return;
  }
  std::optional<catalog_text::Kind> kind = catalog_text::kind_named(args[0]);
  if (!kind) throw usage_error("unknown kind of record: " + args[0]);
  print(catalog_text::text_of(contents, *kind));
}

void export_all(Words& words) {
  const std::vector<std::string>& args = words.positional(0, 1);
  // The whole text is made before the file is opened, because opening truncates it: a catalog that
  // cannot be read leaves an earlier export as it was.
  std::string text = catalog_text::text_of(catalog::read_contents());
  if (args.empty()) {
    print(text);
    return;
  }
  std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
  out << text;
  // Buffered text may reach the file only at close, so the stream is tested afterwards; the
  // destructor would drop such an error silently.
  out.close();
  if (!out) throw Failure("cannot write " + args[0]);
}

// Each branch returns, so the end is reached only by an unknown word. Commands without options go
// straight to positional, which then refuses any option given to them.
void dispatch(const std::string& command, Words& words) {
  if (command == "create-application") return create_application(words);
  if (command == "delete-application") return catalog::delete_application(words.positional(1, 1)[0]);
  if (command == "install") {
    // The command line puts the application first, the installation call the module. From install
    // Desk M A B the classes are A and B; with two arguments the list is empty.
    const std::vector<std::string>& args = words.positional(2, kAny);
    return catalog::install(catalog::module_installation(args[1], args[0], {args.begin() + 2, args.end()}));
  }
  if (command == "install-event-class") {
    const std::vector<std::string>& args = words.positional(2, 3);
    return catalog::install(catalog::event_class_installation(args[1], args[0], args.size() > 2 ? args[2] : ""));
  }
  if (command == "configure") return configure(words);
  if (command == "remove") return catalog::remove_component(catalog::component_named(words.positional(1, 1)[0]).clsid);
  if (command == "add-subscription") return add_subscription(words);
  if (command == "enable-subscription" || command == "disable-subscription")
    return catalog::enable_subscription(words.positional(1, 1)[0], command == "enable-subscription");
  if (command == "remove-subscription") return catalog::remove_subscription(words.positional(1, 1)[0]);
  if (command == "list") return list(words);
  if (command == "export") return export_all(words);
  if (command == "start") return start(words.positional(1, 1)[0]);
  if (command == "stop") return stop(words.positional(1, 1)[0]);
  throw usage_error("unknown command: " + command);
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) throw usage_error("a command is needed");
  Words words(args);
  dispatch(args[0], words);
  // Output is buffered, so a failed write may show only here; without the flush the command could
  // end with 0 although its text was lost.
  if (std::fflush(stdout) != 0) throw Failure("cannot write the output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return innkeep::tools::run_tool(kUsage, argc, argv, run); }
