// The server the cross-process tests start: it makes one object in an apartment, writes
// references to it for other processes into a file, and serves it until its standard input ends.
//
//   export_server OBJECT APARTMENT FLAGS COUNT FILE
//     OBJECT     reservation (Quorvath's, as registered in the root) or gate (a test object
//                answering ITestCombiner and ITestGate, whose Pass waits until let through)
//     APARTMENT  sta or mta: where the main thread serves
//     FLAGS      normal or table-strong: how each reference is marshaled
//     COUNT      how many references FILE holds, one after another
//
// It talks to the test in lines. Out: "ready" once FILE is written; "entered" when a call of Pass
// came in; "destroyed" when the gate object is gone; "failed 0xHRESULT what" before it ends with
// status 1. In: "open" lets every Pass through, now and from then on; "disconnect"
// (CoDisconnectObject, answered "disconnected"), "let go" (the server's own reference given up,
// answered "let go") and "ping" (answered "pong", after everything before it is done) run on the
// object's apartment's thread. The end of its input ends it.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/message_queue.h>
#include <innkeep/thread.h>
#include <innkeep/window.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <Quorvath.h>

#include "marshal_test_interfaces.h"

namespace {

using innkeep::ComPtr;

std::mutex output_lock;

// One whole line in one write, whichever thread says it.
void say(const std::string& line) {
  std::lock_guard lock(output_lock);
  std::string bytes = line + "\n";
  [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
}

[[noreturn]] void fail(HRESULT hr, const std::string& what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  say(std::string("failed ") + code + " " + what);
  std::_Exit(1);
}

void check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) fail(hr, what);
}

// Shut until "open"; then open for good.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

Gate gate;

class GateObject final : public innkeep::ComObject<ITestCombiner, ITestGate> {
 public:
  HRESULT STDMETHODCALLTYPE Combine(LONG a, LONG b, BSTR text, LONG* sum, BSTR* joined) override {
    return test_combination(a, b, text, sum, joined);
  }
  HRESULT STDMETHODCALLTYPE Pass() override {
    say("entered");
    gate.pass();
    return S_OK;
  }

 private:
  ~GateObject() override { say("destroyed"); }
};

struct Made {
  ComPtr<IUnknown> object;
  IID iid;
};

Made make(const std::string& kind) {
  Made made{};
  if (kind == "reservation") {
    made.iid = IID_IReservation;
    check(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                           made.object.ReleaseAndGetVoidAddress()),
          "creating a Reservation");
  } else if (kind == "gate") {
    made.iid = IID_ITestCombiner;
    made.object.Attach(static_cast<ITestCombiner*>(new GateObject));
  } else {
    fail(E_INVALIDARG, "no object of the kind " + kind);
  }
  return made;
}

// The references, written whole under a name of their own and then renamed, so that the test
// never reads half of them.
void write_references(const Made& made, DWORD flags, int count, const std::string& file) {
  ComPtr<IStream> stream;
  stream.Attach(innkeep::create_memory_stream());
  for (int i = 0; i < count; ++i)
    check(CoMarshalInterface(stream.Get(), made.iid, made.object.Get(), MSHCTX_LOCAL, nullptr, flags),
          "marshaling the object");
  std::vector<uint8_t> bytes = innkeep::stream_contents(stream.Get());
  std::string part = file + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail(E_FAIL, "writing " + part);
  }
  std::filesystem::rename(part, file);
}

enum Command : UINT { kDisconnect = WM_APP + 1, kLetGo, kPing };

// Reads the test's lines on a thread of its own, so that a call blocked in the object's
// apartment can still be let through.
void read_commands(DWORD serving_thread) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "open")
      gate.open();
    else if (line == "disconnect")
      PostThreadMessageA(serving_thread, kDisconnect, 0, 0);
    else if (line == "let go")
      PostThreadMessageA(serving_thread, kLetGo, 0, 0);
    else if (line == "ping")
      PostThreadMessageA(serving_thread, kPing, 0, 0);
    else
      say("unknown command " + line);
  }
  PostThreadMessageA(serving_thread, WM_QUIT, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s reservation|gate sta|mta normal|table-strong COUNT FILE\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1], apartment = argv[2], flags = argv[3], file = argv[5];
  const int count = std::stoi(argv[4]);
  check(CoInitializeEx(nullptr, apartment == "mta" ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED),
        "joining an apartment");
  Made made = make(kind);
  write_references(made, flags == "table-strong" ? MSHLFLAGS_TABLESTRONG : MSHLFLAGS_NORMAL, count, file);
  std::thread commands(read_commands, GetCurrentThreadId());
  say("ready");
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    switch (message.message) {
      case kDisconnect:
        check(CoDisconnectObject(made.object.Get(), 0), "disconnecting the object");
        say("disconnected");
        break;
      case kLetGo:
        made.object = nullptr;
        say("let go");
        break;
      case kPing: say("pong"); break;
      default: DispatchMessageA(&message);
    }
  }
  commands.join();
  made.object = nullptr;
  CoUninitialize();
  return 0;
}
