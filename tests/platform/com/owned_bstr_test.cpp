// The clients' owning BSTR: copies what it is given, takes over what it adopts, frees what it
// held when it changes or goes, and owns what a callee stores through an [in, out] argument.
#include <innkeep/owned_bstr.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string text_of(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// An [in, out] callee: frees the string it is given and stores a longer one.
void answer(BSTR* text) {
  std::u16string reply = u"You said: " + text_of(*text);
  SysFreeString(*text);
  *text = SysAllocStringLen(reply.data(), static_cast<UINT>(reply.size()));
}

TEST(OwnedBstr, CopiesTheTextItIsGiven) {
  const char16_t source[] = u"My name is Ada Lovelace, hello.";
  innkeep::OwnedBstr owned(source);
  ASSERT_NE(owned.get(), nullptr);
  EXPECT_NE(owned.get(), source);
  EXPECT_EQ(text_of(owned.get()), source);
  EXPECT_EQ(owned.length(), 31u);
  EXPECT_EQ(innkeep::OwnedBstr(nullptr).get(), nullptr) << "null holds no string";
  EXPECT_NE(innkeep::OwnedBstr(u"").get(), nullptr) << "the empty text is a string";
}

TEST(OwnedBstr, AdoptsWithoutCopyingAndReplacesWhatItHolds) {
  BSTR received = SysAllocString(u"received");
  innkeep::OwnedBstr owned = innkeep::OwnedBstr::adopt(received);
  EXPECT_EQ(owned.get(), received);
  owned = u"You have a wonderful way with words.";  // the received string is freed here
  EXPECT_EQ(text_of(owned.get()), u"You have a wonderful way with words.");
  innkeep::OwnedBstr moved = std::move(owned);
  EXPECT_EQ(owned.get(), nullptr);
  EXPECT_EQ(text_of(moved.get()), u"You have a wonderful way with words.");
}

TEST(OwnedBstr, OwnsWhatACalleeStoresThroughAnInOutArgument) {
  innkeep::OwnedBstr owned(u"hello");
  answer(owned.in_out());
  EXPECT_EQ(text_of(owned.get()), u"You said: hello");
  innkeep::OwnedBstr empty;
  answer(empty.in_out());
  EXPECT_EQ(text_of(empty.get()), u"You said: ");
}

}  // namespace
