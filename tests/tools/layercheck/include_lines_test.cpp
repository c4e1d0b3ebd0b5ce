/*
 * Feeds short source texts to include_lines and checks the name, line and quoting style of each
 * directive it returns, as well as the look-alikes it must pass over. The texts are literals, so
 * no file is touched.
 */
#include "include_lines.h"

#include <gtest/gtest.h>

namespace layercheck {
namespace {

TEST(IncludeLines, ReadsQuotedAndAngledDirectivesWithTheirLines) {
  // Blanks around the # and a tab before the name are accepted, and a trailing comment does not
  // become part of the name.
  auto found = include_lines("#include \"a.h\"\n  #  include <innkeep/b.h>\n#include\t\"c/d.h\" // why\n");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].line, 1);
  EXPECT_EQ(found[0].name, "a.h");
  EXPECT_FALSE(found[0].angled);
  EXPECT_EQ(found[1].line, 2);
  EXPECT_EQ(found[1].name, "innkeep/b.h");
  EXPECT_TRUE(found[1].angled);
  EXPECT_EQ(found[2].name, "c/d.h");
}

TEST(IncludeLines, IgnoresCommentsAndWhatIsNoDirective) {
  const char* source =
      "// #include \"line_comment.h\"\n"
      "/* #include \"block.h\"\n"
      "#include \"still_in_block.h\" */ #include \"after_block.h\"\n"
      "out << \"#include <written.h>\";\n"
      "#define X \"#include <defined.h>\"\n"
      "#include \"\"\n"
      "#include \"unclosed.h\n"
      "#import \"imported.h\"\n"
      "#include MACRO\n";
  auto found = include_lines(source);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "after_block.h");
  EXPECT_EQ(found[0].line, 3);
}

TEST(IncludeLines, CommentMarkersInQuotedTextStartNoComment) {
  // The escaped quote must not end the character literal early, or the rest would be read as
  // quoted text.
  auto found = include_lines("text = \"/* no comment\";\nc = '\\'';\n#include \"real.h\"\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "real.h");
}

}  // namespace
}  // namespace layercheck
