/*
 * Moves work and object references between apartments and processes for the marshaling tests. An
 * object is made and marshaled inside its own apartment and only bytes leave it; each later
 * unmarshaling or release reads them through a stream of its own. Objects log to a shared Record
 * from the thread that serves them, and the tests read that log from theirs. For another process
 * the bytes go through a file, and waiting for its output also serves the calls it makes back into
 * this STA. The proxy/stub registration has to come before any marshaling of the test interfaces.
 */
#include "marshal_fixture.h"

#include <innkeep/bstr.h>
#include <innkeep/error_info.h>
#include <innkeep/internal/queue_signal.h>
#include <innkeep/registry.h>

#include <poll.h>

#include <condition_variable>
#include <fstream>

#include "temp_root.h"

namespace innkeep::test {
namespace {

// Creates the missing keys of the path; a null name sets the key's default value. A failed
// assertion leaves only this function, so the caller goes on to its next value.
void set_text(const std::string& path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ value counts the terminating null: "Both" is stored as 5 bytes.
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

void register_test_proxy_stub() {
  std::string server = "CLSID\\" + guid_to_string(CLSID_TestProxyStub) + "\\InprocServer32";
  set_text(server, nullptr, MARSHAL_TEST_PS_PATH);
  // "Both" lets an STA and the MTA each load the library directly, so the proxy/stub factory needs
  // no marshaling itself.
  set_text(server, "ThreadingModel", "Both");
  for (const IID* iid : {&IID_ITestCombiner, &IID_ITestRelay, &IID_ITestGate})
    set_text("Interface\\" + guid_to_string(*iid) + "\\ProxyStubClsid32", nullptr, guid_to_string(CLSID_TestProxyStub));
  set_text("Interface\\" + guid_to_string(IID_ITestCombiner) + "\\AsynchronousInterface", nullptr,
           guid_to_string(IID_AsyncITestCombiner));
}

// Has to be called inside the served method, on its thread: thread, apartment and causality are
// read from the caller's context.
void Record::visit(LONG depth) {
  std::lock_guard lock(mutex);
  visits.push_back({depth, GetCurrentThreadId(), current_apartment(), serving_causality()});
}

// Empties the log as it returns it, so a second call gives only the visits made since.
std::vector<Visit> Record::taken() {
  std::lock_guard lock(mutex);
  return std::exchange(visits, {});
}

HRESULT TestObject::Combine(LONG a, LONG b, BSTR text, LONG* sum, BSTR* joined) {
  // Combine has no depth, so its first argument is logged in that place: Combine(20, 22) leaves a
  // visit of depth 20.
  record_->visit(a);
  return test_combination(a, b, text, sum, joined);
}

HRESULT TestObject::Relay(ITestRelay* next, LONG depth, LONG* reached) {
  record_->visit(depth);
  // Tested before `next`, so a call at depth 0 may pass null. Between two such objects, depth 2
  // visits this one, the other and this one again, whose thread id is the answer.
  if (depth == 0) {
    *reached = static_cast<LONG>(GetCurrentThreadId());
    return S_OK;
  }
  if (next == nullptr) return E_POINTER;
  return next->Relay(this, depth - 1, reached);
}

bool destroyed_in_time(const Record& record) {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (record.alive && std::chrono::steady_clock::now() < deadline) {
    MSG message;
    // Peeks without blocking, so the deadline is looked at even when no message comes; dispatching
    // lets calls into this STA run, a release among them.
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    std::this_thread::yield();
  }
  return !record.alive;
}

HRESULT run_in(Apartment& target, const std::function<HRESULT()>& work) {
  // The request is empty because the handler ignores it; the work's HRESULT travels back as the
  // reply's result.
  return target.call(CallRequest{}, [&](const CallRequest&) { return CallReply{work(), {}}; }).result;
}

std::vector<uint8_t> marshaled(REFIID iid, IUnknown* object, DWORD flags, DWORD context) {
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream());
  EXPECT_EQ(CoMarshalInterface(stream.Get(), iid, object, context, nullptr, flags), S_OK);
  return stream_contents(stream.Get());
}

HRESULT unmarshal(const std::vector<uint8_t>& reference, REFIID iid, void** object) {
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream(reference));
  return CoUnmarshalInterface(stream.Get(), iid, object);
}

HRESULT release_marshal_data(const std::vector<uint8_t>& reference) {
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream(reference));
  return CoReleaseMarshalData(stream.Get());
}

std::vector<uint8_t> export_from(Apartment& apartment, const std::shared_ptr<Record>& record, DWORD flags, REFIID iid) {
  std::vector<uint8_t> reference;
  EXPECT_EQ(run_in(apartment,
                   [&] {
                     ComPtr<IUnknown> object;
                     // Both interfaces derive from IUnknown, so the cast has to choose one. Attach
                     // takes over the new object's first reference, which ends with this lambda;
                     // from then on only the marshaled reference can hold the object.
                     object.Attach(static_cast<ITestCombiner*>(new TestObject(record)));
                     reference = marshaled(iid, object.Get(), flags);
                     return S_OK;
                   }),
            S_OK);
  return reference;
}

namespace {

// The reference's file, then the arguments.
std::vector<std::string> peer_arguments(const std::vector<uint8_t>& reference,
                                        const std::vector<std::string>& arguments) {
  std::string file = temp_root() + "/reference";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // peer can open it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(reference.data()), static_cast<std::streamsize>(reference.size()));
  std::vector<std::string> words{file};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

}  // namespace

bool wait_serving_calls(int fd, std::chrono::steady_clock::time_point deadline) {
  // The pump looks at the deadline after each message; the alarm posts one at the deadline, so
  // that a peer that neither writes nor calls cannot hold the wait past it.
  std::mutex mutex;
  std::condition_variable woken;
  bool returned = false;
  // The thread id is captured while the lambda is made, on the waiting thread; read inside the
  // lambda it would name the alarm's own.
  std::thread alarm([&, thread = GetCurrentThreadId()] {
    std::unique_lock lock(mutex);
    if (!woken.wait_until(lock, deadline, [&] { return returned; })) PostThreadMessageA(thread, WM_NULL, 0, 0);
  });
  wait_readable(fd, WhileWaiting::serve_all_but_input, [&] { return std::chrono::steady_clock::now() >= deadline; });
  {
    // Set under the mutex, so the alarm cannot test the flag, miss the notification and then sleep
    // until the deadline.
    std::lock_guard lock(mutex);
    returned = true;
  }
  woken.notify_one();
  alarm.join();
  // The wait may have ended by input or by the deadline, so the descriptor itself is asked,
  // without waiting. A closed pipe counts as ready too, which lets the reader see the end.
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

PeerProcess::PeerProcess(const char* program, const std::vector<uint8_t>& reference,
                         const std::vector<std::string>& arguments)
    : ChildProcess(program, peer_arguments(reference, arguments), wait_serving_calls) {}

PeerRun run_peer(const char* program, const std::vector<uint8_t>& reference,
                 const std::vector<std::string>& arguments) {
  PeerRun run;
  try {
    PeerProcess peer(program, reference, arguments);
    // Output is read to its end before the exit is awaited: the reads serve the peer's calls, and
    // a peer stuck in a call or on a full pipe would not exit.
    run.output = peer.read_rest(kBound);
    run.status = peer.wait(kBound);
  } catch (const std::exception& error) {
    ADD_FAILURE() << program << ": " << error.what();
  }
  return run;
}

PeerRun run_peer(const std::vector<uint8_t>& reference, int depth, const char* mode) {
  return run_peer(MARSHAL_PEER_PATH, reference, {std::to_string(depth), mode});
}

}  // namespace innkeep::test
