// The catalog's lines: every field of every kind of record, texts escaped so that one record is
// always one line.
#include <gtest/gtest.h>

#include "catalog_text.h"

namespace {

using namespace innkeep::catalog;

// Each group has digits of its own, so a group printed out of place shows up. The last byte of
// kTwo, 0x0F, checks that a leading zero is kept.
const GUID kOne = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const GUID kTwo = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x0F}};

TEST(CatalogText, EachRecordIsOneLineWithEveryField) {
  // The newline and quotes in the name must come out as escapes; a raw newline would split the
  // record over two lines.
  EXPECT_EQ(catalog_text::line_of(Application{"Desk\n\"2\"", Activation::server, true, false, 7}),
            "application \"Desk\\n\\\"2\\\"\" activation=server queued=yes listener=no idle=7");
  // The fields are given by position: 3 and 14 print as the version 3.14, and {true, 0, 9} as
  // pooling=0..9.
  Component component{kOne, "Name", "App", kTwo, 3, 14, {TransactionSetting::requires_new, {true, 0, 9}, true}};
  EXPECT_EQ(catalog_text::line_of(component),
            "component {11111111-2222-3333-4444-555555555555} \"Name\" application=\"App\" "
            "library={AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEE0F} 3.14 transaction=requires-new pooling=0..9 "
            "object-control=yes");
  EXPECT_EQ(catalog_text::line_of(QueueableInterface{kOne, kTwo, "IQ"}),
            "queueable {11111111-2222-3333-4444-555555555555} {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEE0F} \"IQ\"");
  // The two GUIDs are swapped against the record above, so a line that printed them in a fixed
  // order of its own would fail.
  EXPECT_EQ(catalog_text::line_of(EventClass{kTwo, kOne, "IE"}),
            "event-class {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEE0F} {11111111-2222-3333-4444-555555555555} \"IE\"");
  EXPECT_EQ(catalog_text::line_of(Subscription{"S\t1", kOne, kTwo, kOne, false, -12}),
            "subscription \"S\\t1\" event-class={11111111-2222-3333-4444-555555555555} "
            "interface={AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEE0F} subscriber={11111111-2222-3333-4444-555555555555} "
            "enabled=no order=-12");
}

TEST(CatalogText, KindsComeInTheirOrderAndEachCanBeAsked) {
  Contents contents;
  // Filled in an order unlike the printed one, so that the output order cannot come from the order
  // of these calls.
  contents.subscriptions.push_back({"S", kOne, kTwo, kOne, true, 0});
  contents.applications.push_back({"A", Activation::library, false, false, 180});
  contents.event_classes.push_back({kOne, kTwo, "IE"});
  const std::string all = catalog_text::text_of(contents);
  EXPECT_EQ(all.find("application"), 0u);
  EXPECT_LT(all.find("event-class"), all.find("subscription"));
  // Every line ends in a newline, the last included, with nothing between the kinds.
  EXPECT_EQ(all, catalog_text::line_of(contents.applications[0]) + "\n" +
                     catalog_text::line_of(contents.event_classes[0]) + "\n" +
                     catalog_text::line_of(contents.subscriptions[0]) + "\n");
  std::optional<catalog_text::Kind> kind = catalog_text::kind_named("event-classes");
  ASSERT_TRUE(kind);
  EXPECT_EQ(catalog_text::text_of(contents, *kind), catalog_text::line_of(contents.event_classes[0]) + "\n");
  // Names of kinds are matched with their case: the capital is refused with an empty result.
  EXPECT_FALSE(catalog_text::kind_named("Applications"));
}

}  // namespace
