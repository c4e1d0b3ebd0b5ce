// ZuloquentPS as the platform meets it: a module file with five exports, registered into the
// registry, and loaded by marshaling in both apartments of a call and in another process; its
// proxy's call objects make GetPage without blocking their caller.
#include <innkeep/async_call.h>
#include <innkeep/bstr.h>
#include <innkeep/class_factory.h>
#include <innkeep/codepage.h>
#include <innkeep/com_object.h>
#include <innkeep/com_ptr.h>
#include <innkeep/internal/queue_signal.h>
#include <innkeep/marshal.h>
#include <innkeep/memory_stream.h>
#include <innkeep/module.h>
#include <innkeep/proxy_file.h>
#include <innkeep/registry_key.h>
#include <innkeep/registry_tree.h>

#include <Zuloquent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include "apartment_threads.h"
#include "ndr_test_channel.h"
#include "temp_root.h"

extern char** environ;

namespace innkeep::test {
namespace {

// One GUID plays two parts: it is the IID of AsyncIWebPageCache and the class ID under which the
// proxy/stub factory is registered. kSync is the IID of IWebPageCache.
const std::string kClsid = "{E129C8D4-FE20-4852-AC63-3E4A2990AF55}";
const std::string kSync = "{88B8C6EF-7038-472F-A86A-178FF4260942}";

using Entries = std::set<std::string>;

// Every value under HKCR\path as "subkey|name=data" (the key's own values with an empty
// subkey); empty when the key is missing.
Entries entries(const std::string& path) {
  RegistryTree tree;
  if (read_registry_tree(HKEY_CLASSES_ROOT, path.c_str(), tree) != ERROR_SUCCESS) return {};
  Entries out;
  std::function<void(const RegistryTree&)> walk = [&](const RegistryTree& t) {
    // The path relative to the root key, where the extra 1 skips the backslash: under "CLSID\X",
    // the key "CLSID\X\InprocServer32" becomes "InprocServer32", and the root itself becomes "".
    std::string below = t.path.size() > path.size() ? t.path.substr(path.size() + 1) : "";
    for (const RegistryValue& v : t.values) out.insert(below + "|" + v.name + "=" + v.data.c_str());
    // A key without values still leaves an entry, such as "|" for the root, so a comparison
    // notices when an empty key appears or disappears.
    if (t.values.empty()) out.insert(below + "|");
    for (const RegistryTree& sub : t.subkeys) walk(sub);
  };
  walk(tree);
  return out;
}

// Writes a text value under HKCR, creating the key when it is missing; a null name means the key's
// default value. A failed ASSERT leaves this helper alone, and the calling test goes on.
void set_text(const std::string& path, const char* name, const std::string& text) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::create(HKEY_CLASSES_ROOT, path, KEY_WRITE, key), ERROR_SUCCESS);
  ASSERT_EQ(key.set_text(name, text), ERROR_SUCCESS);
}

// The module's entry points as typed pointers. They are cast from what GetProcAddress returns, so
// the compiler can't check these signatures against the module; a change to an export must be
// repeated here by hand.
struct Exports {
  HRESULT (*get_class_object)(REFCLSID, REFIID, void**);
  HRESULT (*can_unload_now)();
  void (*get_proxy_dll_info)(const ProxyFileInfo* const**, const CLSID**);
  HRESULT (*register_server)();
  HRESULT (*unregister_server)();
};

// Loads the module file itself and calls it through its exports, with no COM activation in
// between. Derived fixtures add registration and an apartment on top, and must call this SetUp
// first and this TearDown last, so that the module stays loaded while they use it.
class ZuloquentPSModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(ZULOQUENT_PS_PATH);
    ASSERT_NE(module_, nullptr) << last_load_error();
    // Uses EXPECT, not ASSERT, so that one run names each export that is missing.
    auto find = [&](const char* name) {
      FARPROC found = GetProcAddress(module_, name);
      EXPECT_NE(found, nullptr) << name;
      return found;
    };
    exports_ = {reinterpret_cast<decltype(exports_.get_class_object)>(find("DllGetClassObject")),
                reinterpret_cast<decltype(exports_.can_unload_now)>(find("DllCanUnloadNow")),
                reinterpret_cast<decltype(exports_.get_proxy_dll_info)>(find("GetProxyDllInfo")),
                reinterpret_cast<decltype(exports_.register_server)>(find("DllRegisterServer")),
                reinterpret_cast<decltype(exports_.unregister_server)>(find("DllUnregisterServer"))};
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed load, hence the test for null.
    if (module_) FreeLibrary(module_);
  }

  HMODULE module_ = nullptr;
  Exports exports_{};
};

TEST_F(ZuloquentPSModule, ItsInfoNamesItsRecordsAndTheAsynchronousInterfacesIidAsItsClass) {
  const ProxyFileInfo* const* files = nullptr;
  const CLSID* clsid = nullptr;
  exports_.get_proxy_dll_info(&files, &clsid);
  ASSERT_NE(files, nullptr);
  ASSERT_NE(files[0], nullptr);
  // The list of proxy files ends with a null pointer, so this says that the module has exactly
  // one.
  EXPECT_EQ(files[1], nullptr);
  EXPECT_STREQ(files[0]->pNamesArray[0], "AsyncIWebPageCache");
  EXPECT_STREQ(files[0]->pNamesArray[1], "IWebPageCache");
  ASSERT_NE(clsid, nullptr);
  EXPECT_EQ(guid_to_string(*clsid), kClsid);
}

TEST_F(ZuloquentPSModule, ItsClassObjectIsTheFactoryAndHoldsTheModuleWhileItLives) {
  CLSID clsid = *guid_from_string(kClsid);
  EXPECT_EQ(exports_.can_unload_now(), S_OK);
  // Starts as a non-null value so that the checks below prove that a refused request clears the
  // pointer, not that it merely stayed null.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(exports_.get_class_object(IID_IWebPageCache, IID_IPSFactoryBuffer, &other), CLASS_E_CLASSNOTAVAILABLE)
      << "the synchronous interface's IID names no class here";
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(exports_.get_class_object(clsid, IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  ComPtr<IPSFactoryBuffer> factory;
  ASSERT_EQ(exports_.get_class_object(clsid, IID_IPSFactoryBuffer, factory.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(exports_.can_unload_now(), S_FALSE);
  ComPtr<IRpcStubBuffer> stub;
  ASSERT_EQ(factory->CreateStub(IID_IWebPageCache, nullptr, &stub), S_OK);
  // Also stands in as the out pointer for the refused CreateStub below. Both calls that receive it
  // are expected to fail, so it is neither used nor released.
  IRpcProxyBuffer* proxy = nullptr;
  void* object = nullptr;
  EXPECT_EQ(factory->CreateStub(IID_AsyncIWebPageCache, nullptr, reinterpret_cast<IRpcStubBuffer**>(&proxy)),
            E_NOINTERFACE)
      << "an asynchronous interface travels as its synchronous twin's calls";
  EXPECT_EQ(factory->CreateProxy(nullptr, IID_IUnknown, &proxy, &object), E_NOINTERFACE);
  // The factory goes first and the stub second, which shows that the stub alone is enough to keep
  // the module from unloading. In the reverse order the check after this line would pass on the
  // factory's own reference.
  factory = nullptr;
  EXPECT_EQ(exports_.can_unload_now(), S_FALSE) << "the stub holds the factory";
  stub = nullptr;
  EXPECT_EQ(exports_.can_unload_now(), S_OK);
}

TEST_F(ZuloquentPSModule, RegistrationRecordsBothInterfacesUnderTheAsynchronousIidAndUnregistrationRemovesExactlyThat) {
  // What was there before stays: another value of the synchronous interface's key, and a class
  // of the synchronous interface's IID that registration must not touch.
  set_text("Interface\\" + kSync + "\\TypeLib", nullptr, "{F437EF34-B538-401F-AF34-02789BC5F283}");
  set_text("CLSID\\" + kSync, nullptr, "not the proxy/stub class");
  Entries sync_before = entries("Interface\\" + kSync);
  Entries class_before = entries("CLSID\\" + kSync);

  ASSERT_EQ(exports_.register_server(), S_OK);
  ASSERT_EQ(exports_.register_server(), S_OK) << "again, changing nothing";
  char path[4096];
  // GetModuleFileNameA fills `path` while the arguments are evaluated, before the string copies
  // from it, and returns the length to copy.
  std::string module(path, GetModuleFileNameA(module_, path, sizeof path));
  // NumMethods counts the three methods of IUnknown as well: Begin_GetPage and Finish_GetPage make
  // 5 here, and GetPage alone makes 4 for the synchronous interface below.
  EXPECT_EQ(entries("Interface\\" + kClsid),
            (Entries{"|=AsyncIWebPageCache", "NumMethods|=5", "ProxyStubClsid32|=" + kClsid,
                     "SynchronousInterface|=" + kSync}));
  Entries sync = sync_before;
  // Before registration the key had a TypeLib subkey but no value of its own, which entries()
  // reports as "|". Registration gives it a default value, so that marker has to go from the
  // expected set; after unregistration it is back, as the comparison with sync_before shows.
  sync.erase("|");
  sync.insert({"|=IWebPageCache", "NumMethods|=4", "ProxyStubClsid32|=" + kClsid, "AsynchronousInterface|=" + kClsid});
  EXPECT_EQ(entries("Interface\\" + kSync), sync);
  EXPECT_EQ(entries("CLSID\\" + kClsid),
            (Entries{"|=PSFactoryBuffer", "InprocServer32|=" + module, "InprocServer32|ThreadingModel=Both"}));
  EXPECT_EQ(entries("CLSID\\" + kSync), class_before);

  ASSERT_EQ(exports_.unregister_server(), S_OK);
  EXPECT_EQ(entries("Interface\\" + kClsid), Entries{});
  EXPECT_EQ(entries("Interface\\" + kSync), sync_before);
  EXPECT_EQ(entries("CLSID\\" + kClsid), Entries{});
  EXPECT_EQ(entries("CLSID\\" + kSync), class_before);
}

TEST_F(ZuloquentPSModule, UnregistrationLeavesAnInterfaceThatAnotherClassServesByNow) {
  ASSERT_EQ(exports_.register_server(), S_OK);
  // Hands the interface to a different proxy/stub class, as a later registration by other software
  // would. Unregistration must then leave the whole key alone, including the values this module
  // wrote, while the asynchronous interface, which still names this module's class, is removed.
  set_text("Interface\\" + kSync + "\\ProxyStubClsid32", nullptr, "{00020424-0000-0000-C000-000000000046}");
  Entries taken_over = entries("Interface\\" + kSync);
  ASSERT_EQ(exports_.unregister_server(), S_OK);
  EXPECT_EQ(entries("Interface\\" + kSync), taken_over);
  EXPECT_EQ(entries("Interface\\" + kClsid), Entries{});
}

// A proxy made by the library's factory directly, for the call factory's refusals.
TEST_F(ZuloquentPSModule, ItsProxyMakesCallObjectsOfTheTwinAloneUnaggregatedAndOnlyOverAnAsynchronousChannel) {
  ComPtr<IPSFactoryBuffer> factory;
  ASSERT_EQ(exports_.get_class_object(*guid_from_string(kClsid), IID_IPSFactoryBuffer,
                                      factory.ReleaseAndGetVoidAddress()),
            S_OK);
  // Declared before the smart pointers, so it is destroyed after them; the proxy's interfaces
  // count their references on it.
  OuterUnknown outer;
  ComPtr<IRpcProxyBuffer> proxy;
  void* object = nullptr;
  ASSERT_EQ(factory->CreateProxy(&outer, IID_IWebPageCache, &proxy, &object), S_OK);
  ComPtr<ICallFactory> calls;
  ASSERT_EQ(proxy->QueryInterface(IID_ICallFactory, calls.ReleaseAndGetVoidAddress()), S_OK);
  // One reference belongs to `object` from CreateProxy, the other to `calls`.
  EXPECT_EQ(outer.references, 2u) << "the call factory counts on the outer unknown, as the interface does";

  IUnknown* made = reinterpret_cast<IUnknown*>(&outer);
  // The proxy has not been connected to a channel yet, so even a correct request is refused. The
  // same request gets a different answer once Connect has run, in the last row of the table below.
  EXPECT_EQ(calls->CreateCall(IID_AsyncIWebPageCache, nullptr, IID_AsyncIWebPageCache, &made), RPC_E_DISCONNECTED);
  EXPECT_EQ(made, nullptr);
  ComPtr<ScriptedChannel> synchronous_only;
  synchronous_only.Attach(new ScriptedChannel);
  ASSERT_EQ(proxy->Connect(synchronous_only.Get()), S_OK);
  const struct {
    const char* what;
    const IID& iid;
    IUnknown* outer;
    HRESULT expected;
  } refusals[] = {
      {"the synchronous interface", IID_IWebPageCache, nullptr, E_NOINTERFACE},
      {"aggregated", IID_AsyncIWebPageCache, &outer, CLASS_E_NOAGGREGATION},
      {"over a channel without IAsyncRpcChannelBuffer", IID_AsyncIWebPageCache, nullptr, E_NOINTERFACE},
  };
  for (const auto& refusal : refusals) {
    // Reset to a non-null value for each row, since the previous refusal has set it to null.
    made = reinterpret_cast<IUnknown*>(&outer);
    EXPECT_EQ(calls->CreateCall(refusal.iid, refusal.outer, IID_AsyncIWebPageCache, &made), refusal.expected)
        << refusal.what;
    EXPECT_EQ(made, nullptr) << refusal.what;
  }
  EXPECT_EQ(synchronous_only->buffers_given, 0) << "nothing was sent";
  calls = nullptr;
  // `object` is a raw pointer, so its reference is dropped by hand. With `calls` already gone, a
  // count of zero shows that the refused calls left no reference behind on the outer unknown.
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(outer.references, 0u);
}

// Keeps a null BSTR apart from an empty one: null gives nullopt, a zero-length string gives u"".
// The length comes from SysStringLen, so a null character inside the text would not cut it short.
std::optional<std::u16string> text_of(BSTR value) {
  if (!value) return std::nullopt;
  return std::u16string(value, SysStringLen(value));
}

// Answers each URL with itself, and keeps where and with what it was called.
class EchoPage final : public ComObject<IWebPageCache> {
 public:
  // Neither list is locked. GetPage appends in the object's apartment, and the tests read them
  // after their calls have returned.
  std::vector<std::optional<std::u16string>> urls;
  std::vector<DWORD> threads;
  HRESULT STDMETHODCALLTYPE GetPage(BSTR URL, BSTR* HTMLText) override {
    urls.push_back(text_of(URL));
    threads.push_back(GetCurrentThreadId());
    *HTMLText = URL ? SysAllocStringLen(URL, SysStringLen(URL)) : nullptr;
    return S_OK;
  }
};

// Registers the module and enters an STA, so that marshaling can find the proxy/stub class through
// the registry. TearDown leaves the apartment before the base fixture frees the module.
class ZuloquentPSMarshaling : public ZuloquentPSModule {
 protected:
  void SetUp() override {
    ZuloquentPSModule::SetUp();
    ASSERT_EQ(exports_.register_server(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    ZuloquentPSModule::TearDown();
  }
};

// Marshals the object as an IWebPageCache and returns the bytes of the reference. It must run in
// the apartment that owns the object, because that is where the calls will be served. With
// MSHLFLAGS_NORMAL the bytes are good for one unmarshaling.
std::vector<uint8_t> marshaled(IUnknown* object, DWORD context) {
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream());
  EXPECT_EQ(CoMarshalInterface(stream.Get(), IID_IWebPageCache, object, context, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return stream_contents(stream.Get());
}

TEST_F(ZuloquentPSMarshaling, GetPageCrossesApartmentsWithNullEmptyAndNonAsciiTexts) {
  StaThread server;
  ComPtr<EchoPage> page;
  std::vector<uint8_t> reference;
  // Creates and marshals the page on the server's thread, which makes that STA the object's home;
  // the final check on `threads` depends on it.
  ASSERT_EQ(server.apartment()
                .call(CallRequest{},
                      [&](const CallRequest&) {
                        page.Attach(new EchoPage);
                        reference = marshaled(static_cast<IWebPageCache*>(page.Get()), MSHCTX_INPROC);
                        return CallReply{S_OK, {}};
                      })
                .result,
            S_OK);
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream(reference));
  ComPtr<IWebPageCache> proxy;
  ASSERT_EQ(CoUnmarshalInterface(stream.Get(), IID_IWebPageCache, proxy.ReleaseAndGetVoidAddress()), S_OK);
  // A different pointer shows that the calls below go through a proxy and not straight to the
  // object.
  ASSERT_NE(static_cast<void*>(proxy.Get()), static_cast<void*>(static_cast<IWebPageCache*>(page.Get())));

  const std::optional<std::u16string> urls[] = {std::nullopt, u"", u"Köln 🏨", u"http://example.com/"};
  for (const auto& url : urls) {
    BSTR in = url ? SysAllocStringLen(url->data(), static_cast<UINT>(url->size())) : nullptr;
    // A non-null start value, so that the null answer to the null URL has to be written by the
    // proxy. It must not be freed as a string, which is why it is overwritten before SysFreeString
    // sees it.
    BSTR out = reinterpret_cast<BSTR>(&in);
    EXPECT_EQ(proxy->GetPage(in, &out), S_OK);
    EXPECT_EQ(text_of(out), url);
    SysFreeString(out);
    SysFreeString(in);
  }
  proxy = nullptr;
  EXPECT_EQ(page->urls, std::vector<std::optional<std::u16string>>(std::begin(urls), std::end(urls)));
  EXPECT_EQ(page->threads, std::vector<DWORD>(4, server.id())) << "every call ran in the object's apartment";
  // The page was made in the server's apartment, so its last reference is dropped there too.
  server.apartment().call(CallRequest{}, [&](const CallRequest&) {
    page = nullptr;
    return CallReply{S_OK, {}};
  });
}

// getpage_peer run against an EchoPage of this STA, asking with `how` ("sync" or "async"): what
// it printed, and the page's calls, all served in this STA.
void expect_the_peer_gets_its_pages(const char* how) {
  ComPtr<EchoPage> page;
  page.Attach(new EchoPage);
  std::vector<uint8_t> reference = marshaled(static_cast<IWebPageCache*>(page.Get()), MSHCTX_LOCAL);
  std::string file = temp_root() + "/reference";
  // The temporary stream closes at the end of this statement, so the whole reference is in the
  // file before the peer starts.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(reference.data()), static_cast<std::streamsize>(reference.size()));

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The peer's standard output becomes the write end of the pipe; the two inherited descriptors
  // are then closed in the peer.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> argv = {const_cast<char*>(GETPAGE_PEER_PATH), file.data(), const_cast<char*>(how), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, GETPAGE_PEER_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Without this the pipe would keep a writer in this process, and the loop below would never see
  // the end of the output after the peer exits.
  close(out[1]);
  // The peer's calls come into this STA, which serves them until the peer is done.
  std::string output;
  for (;;) {
    // Waits for output while serving incoming calls. A bare blocking read would deadlock: the peer
    // prints nothing until its GetPage is answered, and that answer has to come from this thread.
    wait_readable(out[0], WhileWaiting::serve_all_but_input, [] { return false; });
    char buffer[256];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output, "null\n\"\"\n\"Köln 🏨\"\n");
  EXPECT_EQ(page->urls, (std::vector<std::optional<std::u16string>>{std::nullopt, u"", u"Köln 🏨"}));
  EXPECT_EQ(page->threads, std::vector<DWORD>(3, GetCurrentThreadId()));
}

TEST_F(ZuloquentPSMarshaling, AnotherProcessCallsGetPageThroughTheLibraryLoadedOnBothSides) {
  expect_the_peer_gets_its_pages("sync");
}

// The expectations are the same as for "sync": the page sees ordinary GetPage calls whichever way
// the peer makes them.
TEST_F(ZuloquentPSMarshaling, AnotherProcessCallsGetPageThroughCallObjectsOfTheAsynchronousTwin) {
  expect_the_peer_gets_its_pages("async");
}

// Answers each URL with itself once the test opens its gate, so that a call can be seen to be
// still out; the wait is bounded.
class GatedPage final : public ComObject<IWebPageCache> {
 public:
  // Atomic because the server's thread raises it while the test reads it from its own. It is
  // raised before the wait, so a call held at the gate is already counted.
  std::atomic<int> calls{0};
  void open() {
    // A second set_value on a promise throws, and open() is called by the tests and again by
    // TearDown.
    std::call_once(opened_, [&] { gate_.set_value(); });
  }
  HRESULT STDMETHODCALLTYPE GetPage(BSTR URL, BSTR* HTMLText) override {
    ++calls;
    // Once open, the gate stays open, and later calls pass without waiting. A test that never
    // opens it gets E_FAIL after the bound instead of a hang.
    if (gate_opened_.wait_for(kBound) != std::future_status::ready) return E_FAIL;
    *HTMLText = URL ? SysAllocStringLen(URL, SysStringLen(URL)) : nullptr;
    return S_OK;
  }

 private:
  std::promise<void> gate_;
  // Initialized from gate_, so it must stay declared after it.
  std::shared_future<void> gate_opened_ = gate_.get_future().share();
  std::once_flag opened_;
};

// A GatedPage in an STA of its own, its proxy in the test's STA and a call object of the proxy.
class ZuloquentPSCallObject : public ZuloquentPSMarshaling {
 protected:
  void SetUp() override {
    ZuloquentPSMarshaling::SetUp();
    std::vector<uint8_t> reference;
    server_.apartment().call(CallRequest{}, [&](const CallRequest&) {
      page_.Attach(new GatedPage);
      reference = marshaled(static_cast<IWebPageCache*>(page_.Get()), MSHCTX_INPROC);
      return CallReply{S_OK, {}};
    });
    ComPtr<IStream> stream;
    stream.Attach(create_memory_stream(reference));
    ASSERT_EQ(CoUnmarshalInterface(stream.Get(), IID_IWebPageCache, proxy_.ReleaseAndGetVoidAddress()), S_OK);
    ComPtr<ICallFactory> calls;
    ASSERT_EQ(proxy_->QueryInterface(IID_ICallFactory, calls.ReleaseAndGetVoidAddress()), S_OK);
    IUnknown* made = nullptr;
    ASSERT_EQ(calls->CreateCall(IID_AsyncIWebPageCache, nullptr, IID_AsyncIWebPageCache, &made), S_OK);
    // CreateCall returns the requested interface typed as IUnknown, so the cast only restores its
    // type. Attach takes over the reference.
    call_.Attach(static_cast<AsyncIWebPageCache*>(made));
    ASSERT_EQ(call_->QueryInterface(IID_ISynchronize, sync_.ReleaseAndGetVoidAddress()), S_OK);
  }
  void TearDown() override {
    // Comes first because a GetPage still held at the gate blocks the server's thread, and the
    // call below that releases the page needs that thread. page_ is null if SetUp failed early.
    if (page_) page_->open();
    call_ = nullptr;
    sync_ = nullptr;
    proxy_ = nullptr;
    server_.apartment().call(CallRequest{}, [&](const CallRequest&) {
      page_ = nullptr;
      return CallReply{S_OK, {}};
    });
    ZuloquentPSMarshaling::TearDown();
  }

  StaThread server_;
  ComPtr<GatedPage> page_;
  ComPtr<IWebPageCache> proxy_;
  ComPtr<AsyncIWebPageCache> call_;
  ComPtr<ISynchronize> sync_;
};

// In milliseconds, so one minute; it limits the wait for a reply that should arrive soon after the
// gate opens.
constexpr DWORD kWaitBound = 60000;

TEST_F(ZuloquentPSCallObject, BeginReturnsWhileTheCallIsOutAndFinishCollectsTheReply) {
  BSTR url = SysAllocString(u"Köln 🏨");
  ASSERT_EQ(call_->Begin_GetPage(url), S_OK);
  EXPECT_EQ(call_->Begin_GetPage(url), RPC_S_CALLPENDING) << "one call at a time";
  // A timeout of 0 only polls. The gate is still closed, so the call is certain to be out.
  EXPECT_EQ(sync_->Wait(0, 0), RPC_S_CALLPENDING);
  page_->open();
  ASSERT_EQ(sync_->Wait(0, kWaitBound), S_OK);
  BSTR text = reinterpret_cast<BSTR>(&url);
  EXPECT_EQ(call_->Finish_GetPage(&text), S_OK);
  EXPECT_EQ(text_of(text), std::u16string(u"Köln 🏨"));
  SysFreeString(text);

  // The call object makes its next call once the last has ended; a null URL comes back null.
  ASSERT_EQ(call_->Begin_GetPage(nullptr), S_OK);
  text = reinterpret_cast<BSTR>(&url);
  EXPECT_EQ(call_->Finish_GetPage(&text), S_OK) << "Finish_ waits for the reply itself";
  EXPECT_EQ(text, nullptr);
  // The first call and the one with the null URL. The Begin_ refused with RPC_S_CALLPENDING never
  // reached the object.
  EXPECT_EQ(page_->calls, 2) << "the object saw one ordinary call per Begin_ and Finish_";
  SysFreeString(url);
}

TEST_F(ZuloquentPSCallObject, ACancelledCallFinishesAtOnceWithNothingAndItsLateReplyIsDropped) {
  BSTR url = SysAllocString(u"http://example.com/");
  ASSERT_EQ(call_->Begin_GetPage(url), S_OK);
  ComPtr<ICancelMethodCalls> cancel;
  ASSERT_EQ(call_->QueryInterface(IID_ICancelMethodCalls, cancel.ReleaseAndGetVoidAddress()), S_OK);
  ASSERT_EQ(cancel->Cancel(0), S_OK);
  BSTR text = reinterpret_cast<BSTR>(&url);
  // The gate is still closed here, so this result can't come from the object's reply.
  EXPECT_EQ(call_->Finish_GetPage(&text), RPC_E_CALL_CANCELED);
  EXPECT_EQ(text, nullptr);

  // The object still finishes the call; the proxy's next call gets its own reply, not that one.
  page_->open();
  BSTR other = SysAllocString(u"another page");
  text = nullptr;
  // The server's thread first finishes the cancelled call and then takes this one. Were the late
  // reply mistaken for this call's, the text would be the first URL instead of "another page".
  EXPECT_EQ(proxy_->GetPage(other, &text), S_OK);
  EXPECT_EQ(text_of(text), std::u16string(u"another page"));
  // Cancelling did not recall the first call: it still reached the object and counts beside the
  // second.
  EXPECT_EQ(page_->calls, 2);
  SysFreeString(text);
  SysFreeString(other);
  SysFreeString(url);
}

TEST_F(ZuloquentPSCallObject, FinishWithoutBeginAndACallObjectReleasedWithItsCallOutAreRefusedAndDropped) {
  // Points at itself merely to be non-null, so that the check for null shows that Finish_ cleared
  // it.
  BSTR text = reinterpret_cast<BSTR>(&text);
  EXPECT_EQ(call_->Finish_GetPage(&text), RPC_E_UNEXPECTED) << "nothing was sent";
  EXPECT_EQ(text, nullptr);
  BSTR url = SysAllocString(u"dropped");
  ASSERT_EQ(call_->Begin_GetPage(url), S_OK);
  // Freed while the call is still out: once Begin_ has returned, the caller's string is no longer
  // needed.
  SysFreeString(url);
  // sync_ and call_ refer to the same call object, so both must go before it is really released.
  sync_ = nullptr;
  call_ = nullptr;  // with its call still out
  page_->open();
  text = nullptr;
  BSTR next = SysAllocString(u"next");
  // The dropped call's reply is on its way as well by now; getting "next" back shows that the
  // proxy still works and does not confuse the two.
  EXPECT_EQ(proxy_->GetPage(next, &text), S_OK);
  EXPECT_EQ(text_of(text), std::u16string(u"next"));
  SysFreeString(text);
  SysFreeString(next);
}

}  // namespace
}  // namespace innkeep::test
