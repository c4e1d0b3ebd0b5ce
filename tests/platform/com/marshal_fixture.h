#pragma once
// What the marshaling tests share: the test proxy/stub library registered for its
// interfaces, objects that report where and how they were called, work run inside another
// thread's apartment, references carried between apartments as bytes, and another process
// (marshal_peer, or another peer program) that uses a reference of this one.
#include <innkeep/builtin_classes.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "apartment_threads.h"
#include "child_process.h"
#include "marshal_test_interfaces.h"

namespace innkeep::test {

// Registers the test library as the proxy/stub class of the test interfaces, and
// AsyncITestCombiner as ITestCombiner's asynchronous twin.
void register_test_proxy_stub();

// One call an object served: where, how deep, under which causality.
struct Visit {
  LONG depth;
  DWORD thread;
  ApartmentKind apartment;
  GUID causality;
};

// A shared log of visits, and whether an object is still alive.
struct Record {
  std::mutex mutex;
  std::vector<Visit> visits;
  std::atomic<bool> alive{true};
  void visit(LONG depth);
  std::vector<Visit> taken();
};

// Combine answers a + b and the text followed by "!"; Relay passes the call on to `next` with
// itself as the next one's next and one less depth, and at depth 0 answers its thread's id.
class TestObject final : public ComObject<ITestCombiner, ITestRelay> {
 public:
  explicit TestObject(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  HRESULT STDMETHODCALLTYPE Combine(LONG a, LONG b, BSTR text, LONG* sum, BSTR* joined) override;
  HRESULT STDMETHODCALLTYPE Relay(ITestRelay* next, LONG depth, LONG* reached) override;

 private:
  ~TestObject() override { record_->alive = false; }
  std::shared_ptr<Record> record_;
};

// Waits for the object to go while the calling STA serves its calls, without sleeping; false
// when it is still there after the bound.
bool destroyed_in_time(const Record& record);

// Runs `work` inside `target` (on its thread, for an STA) while the caller's apartment serves its
// own calls; the reply's result is what the work answers.
HRESULT run_in(Apartment& target, const std::function<HRESULT()>& work);

// A reference's bytes, for another apartment of this process or (MSHCTX_LOCAL) another process,
// and a stream over them for one unmarshaling.
std::vector<uint8_t> marshaled(REFIID iid, IUnknown* object, DWORD flags = MSHLFLAGS_NORMAL,
                               DWORD context = MSHCTX_INPROC);
HRESULT unmarshal(const std::vector<uint8_t>& reference, REFIID iid, void** object);
HRESULT release_marshal_data(const std::vector<uint8_t>& reference);

// A test object made in `thread`'s apartment and marshaled there with `flags`; the object lives
// as long as the reference (or its unmarshalings) hold it.
std::vector<uint8_t> export_from(Apartment& apartment, const std::shared_ptr<Record>& record,
                                 DWORD flags = MSHLFLAGS_NORMAL, REFIID iid = IID_ITestCombiner);

// Waits for a peer's output while this STA serves the calls the peer makes into it: an OutputWait
// of ChildProcess (poll_output waits without serving them).
bool wait_serving_calls(int fd, std::chrono::steady_clock::time_point deadline);

// A peer `program`, another process, started on `reference` (a reference for MSHCTX_LOCAL,
// written to root/reference, whose path is its first argument) and then `arguments`; its reads
// wait serving this STA's calls until told otherwise. marshal_peer's arguments are a depth and a
// mode: "stay", "leave", "error", "second" or "long" (marshal_peer.cpp).
class PeerProcess : public ChildProcess {
 public:
  PeerProcess(const char* program, const std::vector<uint8_t>& reference, const std::vector<std::string>& arguments);
};

// What a peer did with a reference, while this STA served its calls: its exit status (its exit
// code, or 128 + the signal that ended it; -1 when it did not end in time) and all its output.
struct PeerRun {
  int status = -1;
  std::string output;
};
PeerRun run_peer(const char* program, const std::vector<uint8_t>& reference, const std::vector<std::string>& arguments);
// The same for marshal_peer with a depth and a mode.
PeerRun run_peer(const std::vector<uint8_t>& reference, int depth, const char* mode);

// The calling thread in an STA of its own, with the test library and the platform's own
// classes (ISupportErrorInfo's proxy/stub among them) registered.
class Marshaling : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    register_test_proxy_stub();
    ASSERT_EQ(register_builtin_classes(), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace innkeep::test
