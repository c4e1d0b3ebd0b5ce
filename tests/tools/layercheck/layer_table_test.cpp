/*
 * Parses layer tables given as text and checks the order, ranks and header owners that result,
 * then the refusal of malformed or absent tables. A refusal is a table_error whose text begins
 * with the table's name and, for bad text, the line.
 */
#include "layer_table.h"

#include <gtest/gtest.h>

namespace layercheck {
namespace {

TEST(LayerTable, ReadsLayersInOrderWithTheirHeaders) {
  layer_table table = layer_table::parse(
      "# comment\n"
      "base: types.h guid.h\n"
      "      variant.h\n"
      "\n"
      "kernel: registry.h internal/store.h\n"
      "rpc:\n"
      "com: apartment.h\n",
      "layers.txt");
  EXPECT_EQ(table.order(), (std::vector<std::string>{"base", "kernel", "rpc", "com"}));
  EXPECT_EQ(table.rank("base"), 0);
  // Ranks count from 0, and rpc takes one although it owns no header, so com is 3. An unknown
  // layer gives -1 and an unowned header an empty name.
  EXPECT_EQ(table.rank("com"), 3);
  EXPECT_EQ(table.rank("services"), -1);
  EXPECT_EQ(table.owner("variant.h"), "base");
  EXPECT_EQ(table.owner("internal/store.h"), "kernel");
  EXPECT_EQ(table.owner("apartment.h"), "com");
  EXPECT_EQ(table.owner("window.h"), "");
  EXPECT_EQ(table.owners().size(), 6u);
}

TEST(LayerTable, RefusesMalformedTablesNamingTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"base: a.h\nkernel: a.h\n", "layers.txt:2: a.h is owned by base already"},
      {"base: a.h\nbase: b.h\n", "layers.txt:2: the layer base is named twice"},
      {"  a.h\n", "layers.txt:1: an indented line continues a layer, but none came before it"},
      {"base a.h\n", "layers.txt:1: a layer line begins"},
      {"Base: a.h\n", "layers.txt:1: a layer line begins"},
      {": a.h\n", "layers.txt:1: a layer line begins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      layer_table::parse(c.text, "layers.txt");
      // Reached only when parse did not throw. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const table_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// An absent table must not pass for an empty one.
TEST(LayerTable, AMissingFileIsAnError) { EXPECT_THROW(layer_table::read("/nonexistent/layers.txt"), table_error); }

}  // namespace
}  // namespace layercheck
