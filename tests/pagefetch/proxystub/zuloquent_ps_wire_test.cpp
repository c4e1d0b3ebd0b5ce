// GetPage on the wire through ZuloquentPS's tables and the platform's NDR engine: the proxy's
// request and the stub's reply, byte for byte, against bodies worked out by hand
// (getpage_wire.txt), and each decoded back by the other side.
#include <innkeep/bstr.h>
#include <innkeep/codepage.h>
#include <innkeep/com_ptr.h>

#include <Zuloquent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "ndr_test_channel.h"
#include "zuloquent_ps.h"

namespace innkeep::test {
namespace {

// One line of the wire file, taken apart. An absent `text` and an empty one are different cases,
// because a null BSTR and an empty BSTR are kept apart throughout these tests.
struct WireCase {
  std::string kind;                    // request or reply
  std::optional<std::u16string> text;  // nullopt: a null BSTR
  HRESULT result = S_OK;               // a reply's
  std::vector<uint8_t> bytes;
  std::string line;
};

// Reads lines made of a kind, a quoted text or the word null, a hexadecimal result for replies
// only, a lone colon, and the body's bytes in hexadecimal. A file that won't open is reported
// without stopping, since gtest's fatal checks can't be used in a function that returns a value;
// the case list is then empty and the callers' totals fail as well.
std::vector<WireCase> read_cases() {
  std::ifstream file(GETPAGE_WIRE_PATH);
  EXPECT_TRUE(file) << GETPAGE_WIRE_PATH;
  std::vector<WireCase> cases;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    WireCase c;
    c.line = line;
    std::istringstream in(line);
    in >> c.kind >> std::ws;
    // Works only because std::ws has already skipped the blanks; peek itself doesn't. The text
    // runs to the next quote, so it may hold spaces or be empty but can't contain a quote.
    if (in.peek() == '"') {
      in.get();
      std::string text;
      std::getline(in, text, '"');
      c.text = to_utf16(text);
    } else {
      std::string null;
      in >> null;
      EXPECT_EQ(null, "null") << line;
    }
    if (c.kind == "reply") {
      std::string result;
      in >> result;
      // Parsed as unsigned and then cast, because failure codes have the top bit set: 80004005
      // becomes the negative HRESULT 0x80004005.
      c.result = static_cast<HRESULT>(std::stoul(result, nullptr, 16));
    }
    std::string colon;
    in >> colon;
    EXPECT_EQ(colon, ":") << line;
    for (std::string byte; in >> byte;) c.bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    cases.push_back(std::move(c));
  }
  return cases;
}

// Returns a new BSTR that the receiver must free, or null for no text. The length is passed
// explicitly, so an empty text gives an allocated BSTR of length 0 and not null.
BSTR bstr_of(const std::optional<std::u16string>& text) {
  return text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
}

std::optional<std::u16string> text_of(BSTR value) {
  if (!value) return std::nullopt;
  // Takes the length from the BSTR itself, so the copy doesn't end at an embedded zero character.
  return std::u16string(value, SysStringLen(value));
}

// The server's side: keeps the URL it was given, answers what the test sets.
class PageObject final : public ComObject<IWebPageCache> {
 public:
  std::optional<std::u16string> url, answer;
  HRESULT result = S_OK;
  int calls = 0;
  HRESULT STDMETHODCALLTYPE GetPage(BSTR URL, BSTR* HTMLText) override {
    ++calls;
    // Keeps a copy, since an [in] BSTR belongs to the caller and is gone after the call.
    url = text_of(URL);
    EXPECT_EQ(*HTMLText, nullptr) << "the stub provides a cleared out slot";
    *HTMLText = bstr_of(answer);
    return result;
  }
};

class GetPageWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asks for the library's own class identifier, and the platform fills in the factory record
    // from the file list. Everything below is made by this factory, so it has to come first.
    ASSERT_EQ(NdrDllGetClassObject(*zuloquent_ps::proxy_stub_clsid(), IID_IPSFactoryBuffer,
                                   factory_.ReleaseAndGetVoidAddress(), zuloquent_ps::file_list,
                                   zuloquent_ps::proxy_stub_clsid(), &zuloquent_ps::factory),
              S_OK);
    IWebPageCache* object = nullptr;
    // The proxy is aggregated in `outer_`: the interface returned here counts its references
    // there, while `proxy_` controls the proxy itself.
    ASSERT_EQ(factory_->CreateProxy(&outer_, IID_IWebPageCache, &proxy_, reinterpret_cast<void**>(&object)), S_OK);
    page_ = object;
    channel_.Attach(new ScriptedChannel);
    // Until it is connected the proxy has no channel to send a call through, so this comes before
    // any GetPage.
    ASSERT_EQ(proxy_->Connect(channel_.Get()), S_OK);
    server_.Attach(new PageObject);
    ASSERT_EQ(factory_->CreateStub(IID_IWebPageCache, server_.Get(), &stub_), S_OK);
  }
  // The order matters. The proxy's interface goes first, while the proxy behind it still exists;
  // the factory goes after the proxy and stub that hold it. Only then can the outer count be 0 and
  // the platform agree to unload.
  void TearDown() override {
    page_->Release();
    proxy_ = nullptr;
    stub_ = nullptr;
    factory_ = nullptr;
    EXPECT_EQ(outer_.references, 0u);
    EXPECT_EQ(NdrDllCanUnloadNow(&zuloquent_ps::factory), S_OK) << "every proxy and stub let go of the factory";
  }

  OuterUnknown outer_;
  ComPtr<IPSFactoryBuffer> factory_;
  ComPtr<IRpcProxyBuffer> proxy_;
  IWebPageCache* page_ = nullptr;  // the proxy's interface, counted on the outer unknown
  ComPtr<ScriptedChannel> channel_;
  ComPtr<PageObject> server_;
  ComPtr<IRpcStubBuffer> stub_;
};

TEST_F(GetPageWire, TheProxySendsEachRequestAsWorkedOutAndTheStubHandsTheObjectItsUrl) {
  int seen = 0;
  // Each request is checked in two halves. The proxy's output is compared with the bytes in the
  // file, and the stub is then fed those same bytes rather than the proxy's output, so a mistake
  // made alike on both sides can't cancel out.
  for (WireCase& c : read_cases()) {
    if (c.kind != "request") continue;
    ++seen;
    SCOPED_TRACE(c.line);
    channel_->reply = {0, 0, 0, 0, 0, 0, 0, 0};  // a null text and S_OK
    BSTR url = bstr_of(c.text);
    BSTR answer = reinterpret_cast<BSTR>(&answer);  // not null: the proxy must clear it
    EXPECT_EQ(page_->GetPage(url, &answer), S_OK);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(channel_->sent, c.bytes);
    // Slots 0 to 2 are IUnknown's, which makes GetPage method 3.
    EXPECT_EQ(channel_->method, 3u);
    EXPECT_EQ(channel_->buffers_freed, channel_->buffers_given);
    SysFreeString(url);

    RPCOLEMESSAGE message = request_message(c.bytes, 3);
    ScriptedChannel replies;
    // The channel lives on the stack; this extra reference keeps the stub's releases from ever
    // being the last.
    replies.AddRef();
    ASSERT_EQ(stub_->Invoke(&message, &replies), S_OK);
    EXPECT_EQ(server_->url, c.text);
  }
  // Guards against a loop that passes because the file lost its cases or their kind was misspelt.
  EXPECT_EQ(seen, 4);
}

TEST_F(GetPageWire, TheStubWritesEachReplyAsWorkedOutAndTheProxyHandsTheCallerItsText) {
  int seen = 0;
  for (WireCase& c : read_cases()) {
    if (c.kind != "reply") continue;
    ++seen;
    SCOPED_TRACE(c.line);
    server_->answer = c.text;
    server_->result = c.result;
    std::vector<uint8_t> request = {0, 0, 0, 0};  // a null URL
    // Built anew for every case, because Invoke leaves the stub's reply in the message, where the
    // next check reads it.
    RPCOLEMESSAGE message = request_message(request, 3);
    ScriptedChannel replies;
    replies.AddRef();
    ASSERT_EQ(stub_->Invoke(&message, &replies), S_OK);
    EXPECT_EQ(ScriptedChannel::contents(message), c.bytes);

    // The proxy gets the bytes from the file, not the stub's output, so its decoding is tested on
    // its own.
    channel_->reply = c.bytes;
    BSTR answer = nullptr;
    EXPECT_EQ(page_->GetPage(nullptr, &answer), c.result);
    // A failed call hands back no text, whatever its reply carried.
    EXPECT_EQ(text_of(answer), SUCCEEDED(c.result) ? c.text : std::nullopt);
    // The text returned belongs to the caller; for null this does nothing.
    SysFreeString(answer);
  }
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace innkeep::test
