/*
 * Decodes dialog templates taken from a sample module and compares the result field by field,
 * first for a plain and an extended dialog, then for templates cut short. The fixture opens the
 * module as a data file, dialog_bytes copies a template out of it, and decode_dialog_template
 * turns the bytes into a dialog_template, whose controls expect_items checks. The expected values
 * mirror the sample module's dialogs, so the two must change together. A cut template must end in
 * dialog_template_error, with a message that names the part and the offset.
 */
#include <innkeep/dialog_template.h>
#include <innkeep/module.h>
#include <innkeep/resource.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_ids.h"

namespace {

using innkeep::dialog_template;

// WS_CHILD (0x40000000) and WS_VISIBLE (0x10000000), which each expected control carries.
constexpr DWORD WS_CHILD_VISIBLE = 0x50000000;

// Returns a copy, so a test can shorten it freely. A dialog that is not found gives an empty
// vector, which the callers turn into a failure.
std::vector<BYTE> dialog_bytes(HMODULE module, WORD id) {
  HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG);
  if (!r) return {};
  auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
  return {p, p + SizeofResource(module, r)};
}

class SampleDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(SAMPLE_MODULE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A fatal failure here keeps the test body from running with a null module.
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

// The rows below fill this by position, so the order of the fields matters: id, style and exstyle
// share a type, and swapping two of them would still compile.
struct expected_item {
  std::u16string class_name;
  std::u16string text;
  DWORD id, style, exstyle;
  SHORT x, y, cx, cy;
  DWORD help_id;
};

void expect_items(const dialog_template& d, const std::vector<expected_item>& items) {
  // Stops this function before d.items is indexed past its end. The caller goes on, since a fatal
  // assertion leaves just the function it is in.
  ASSERT_EQ(d.items.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& got = d.items[i];
    const auto& want = items[i];
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(got.class_name(), want.class_name);
    EXPECT_EQ(got.text.text, want.text);
    EXPECT_FALSE(got.text.is_ordinal);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.style, want.style);
    EXPECT_EQ(got.exstyle, want.exstyle);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.help_id, want.help_id);
    EXPECT_TRUE(got.creation_data.empty());
  }
}

TEST_F(SampleDialogs, ADialogDecodesWithItsStylesAndControls) {
  auto bytes = dialog_bytes(module_, IDD_DESK);
  ASSERT_FALSE(bytes.empty());
  dialog_template d = innkeep::decode_dialog_template(bytes.data(), bytes.size());
  EXPECT_FALSE(d.extended);
  // DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, and DS_SETFONT for the FONT.
  EXPECT_EQ(d.style, 0x80C808C0u);
  EXPECT_EQ(d.exstyle, 0u);
  EXPECT_EQ(d.caption, u"Worldwide Hotel Reservations");
  EXPECT_TRUE(d.has_font);
  EXPECT_EQ(d.point_size, 8);
  EXPECT_EQ(d.typeface, u"MS Sans Serif");
  EXPECT_EQ((std::vector<SHORT>{d.x, d.y, d.cx, d.cy}), (std::vector<SHORT>{0, 0, 187, 171}));
  EXPECT_TRUE(d.menu.empty());
  EXPECT_TRUE(d.window_class.empty());
  // The low style bits depend on the control's class: 0x0001 makes Reserve the default button,
  // 0x0002 right-aligns a Static. Higher ones are common to windows, such as 0x00010000 for a tab
  // stop. An id of -1 reads as 0xFFFF because a plain template stores ids in 16 bits, and the x of
  // -5 shows that coordinates are signed.
  expect_items(d, {
                      {u"Button", u"Reserve", 1, WS_CHILD_VISIBLE | 0x00010001, 0, 69, 120, 50, 14, 0},
                      {u"Button", u"Close", 8, WS_CHILD_VISIBLE, 0, 130, 120, 50, 14, 0},  // NOT WS_TABSTOP
                      {u"Edit", u"", IDC_HOTEL, WS_CHILD_VISIBLE | 0x00810080, 0, 68, 9, 114, 14, 0},
                      {u"Static", u"Hotel Name:", 0xFFFF, WS_CHILD_VISIBLE | 0x00020002, 0, 26, 15, 39, 8, 0},
                      {u"Static", u"Ready", IDC_STATUS, WS_CHILD_VISIBLE | 0x00021000, 0x200, 3, 148, 179, 20, 0},
                      {u"Button", u"Smoking", 301, WS_CHILD_VISIBLE | 0x00010003, 0, 3, 130, 60, 10, 0},
                      {u"SysCustom", u"", 302, WS_CHILD_VISIBLE | 0x00800000, 0x200, -5, 0, 10, 10, 0},
                  });
}

// The extended form adds help ids and the font's weight, italic flag and charset. Its control ids
// are 32 bits wide, so -1 is expected as 0xFFFFFFFF here.
TEST_F(SampleDialogs, AnExtendedDialogKeepsItsExtraFields) {
  auto bytes = dialog_bytes(module_, IDD_DESK_EX);
  ASSERT_FALSE(bytes.empty());
  dialog_template d = innkeep::decode_dialog_template(bytes.data(), bytes.size());
  EXPECT_TRUE(d.extended);
  EXPECT_EQ(d.help_id, 77u);
  EXPECT_EQ(d.exstyle, 0x00040000u);
  EXPECT_EQ(d.style, 0x80C00840u);  // DS_CENTER | WS_POPUP, WS_CAPTION and DS_SETFONT
  EXPECT_EQ(d.caption, u"Extended");
  EXPECT_EQ(d.point_size, 9);
  EXPECT_EQ(d.weight, 700);
  EXPECT_EQ(d.italic, 1);
  EXPECT_EQ(d.charset, 0);
  EXPECT_EQ(d.typeface, u"Tahoma");
  expect_items(d,
               {
                   {u"Edit", u"", IDC_HOTEL, WS_CHILD_VISIBLE | 0x00010080, 0x200, 5, 5, 100, 14, 55},  // NOT WS_BORDER
                   {u"Static", u"Label", 0xFFFFFFFF, WS_CHILD_VISIBLE | 0x00020002, 0, 5, 25, 40, 8, 0},
               });
}

TEST_F(SampleDialogs, ACutTemplateIsAnErrorNotACrash) {
  for (WORD id : {WORD{IDD_DESK}, WORD{IDD_DESK_EX}}) {
    auto bytes = dialog_bytes(module_, id);
    ASSERT_FALSE(bytes.empty());
    // Each shorter length is tried, from no bytes to all but the last. For the longest to fail,
    // the decoder must need the very last byte, so the resource may not end in padding.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      std::vector<BYTE> copy(bytes.begin(), bytes.begin() + cut);
      EXPECT_THROW(innkeep::decode_dialog_template(copy.data(), copy.size()), innkeep::dialog_template_error)
          << "dialog " << id << " cut at " << cut;
    }
  }
}

TEST_F(SampleDialogs, ACutTemplateSaysWhatRanPastTheEndAndWhere) {
  auto bytes = dialog_bytes(module_, IDD_DESK);
  ASSERT_GT(bytes.size(), 32u);
  // The template: style, exstyle, item count and the four coordinates (18 bytes), then an empty
  // menu, an empty class and the caption from byte 22.
  const struct {
    size_t cut;
    std::string message;
  } cases[] = {
      {3, "dialog template: header at offset 0 runs past its 3 bytes"},
      {11, "dialog template: header at offset 10 runs past its 11 bytes"},
      {19, "dialog template: menu at offset 18 runs past its 19 bytes"},
      {30, "dialog template: caption at offset 30 runs past its 30 bytes"},
      {bytes.size() - 1, "dialog template: creation data at offset " + std::to_string(bytes.size() - 2) +
                             " runs past its " + std::to_string(bytes.size() - 1) + " bytes"},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.cut));
    try {
      innkeep::decode_dialog_template(copy.data(), copy.size());
      // EXPECT_THROW would not give access to the message, so a cut that decodes has to be failed
      // by hand.
      ADD_FAILURE() << "cut at " << c.cut << ": decoded";
    } catch (const innkeep::dialog_template_error& e) {
      EXPECT_EQ(e.what(), c.message) << "cut at " << c.cut;
    }
  }
}

}  // namespace
