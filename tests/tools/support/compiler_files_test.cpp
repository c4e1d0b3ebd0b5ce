// idl and rc read their sources and write their outputs through the same code: a source that is
// no file, or too large, is refused at once; an output that is not a regular file is refused and
// left as it is; a run that fails writes nothing, not even a temporary file; and a token of
// megabytes is not echoed whole.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "registry_process.h"
#include "temp_root.h"

namespace fs = std::filesystem;

namespace {

// A compiler, a good source for it, what comes before a token its message quotes (at column
// 1 + its length), and how to ask for its three outputs.
struct Compiler {
  const char* tool;
  const char* source_name;
  const char* good_source;
  const char* before_a_quoted_token;
  std::vector<std::string> (*arguments)(const std::vector<std::string>& outputs, const std::string& source);
};

const Compiler kCompilers[] = {
    {"idl", "main.idl",
     "[uuid(11111111-2222-3333-4444-666666666666), version(1.0)]\nlibrary ROOMSLib { importlib(\"stdole2.tlb\"); };\n",
     "",
     [](const std::vector<std::string>& outputs, const std::string& source) {
       return std::vector<std::string>{"--header", outputs[0], "--tlb", outputs[1], "--depfile", outputs[2], source};
     }},
    {"rc", "main.rc", "STRINGTABLE\nBEGIN\n  1 \"one\"\nEND\n", "STRINGTABLE BEGIN 1 ",
     [](const std::vector<std::string>& outputs, const std::string& source) {
       return std::vector<std::string>{"-o", outputs[0], "--embed", outputs[1], "--depfile", outputs[2], source};
     }},
};

void PrintTo(const Compiler& compiler, std::ostream* out) { *out << compiler.tool; }

class CompilerFiles : public ::testing::TestWithParam<Compiler> {
 protected:
  fs::path dir_ = fs::path(innkeep::test::temp_root()) / "work";
  std::vector<std::string> outputs_ = {(dir_ / "first.out").string(), (dir_ / "second.out").string(),
                                       (dir_ / "third.d").string()};
  // Where the program's own output goes, outside the folder whose contents the tests compare.
  std::string scratch_ = innkeep::test::temp_root();

  void SetUp() override { fs::create_directories(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  innkeep::test::Ran compile(const std::string& source) {
    return innkeep::test::run_program(innkeep::test::sibling_program(GetParam().tool),
                                      GetParam().arguments(outputs_, source), scratch_);
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_P(CompilerFiles, AGoodSourceGivesEveryOutput) {
  innkeep::test::Ran ran = compile(write(GetParam().source_name, GetParam().good_source));
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  for (const std::string& output : outputs_) {
    EXPECT_TRUE(fs::is_regular_file(output)) << output;
    EXPECT_GT(fs::file_size(output), 0u) << output;
  }
  EXPECT_EQ(listing(), (std::set<std::string>{GetParam().source_name, "first.out", "second.out", "third.d"}));
}

TEST_P(CompilerFiles, SourcesThatAreNoFilesAreRefusedAtOnce) {
  std::string fifo = (dir_ / "fifo.src").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.src");
  std::string large = write("large.src", "");
  fs::resize_file(large, (64u << 20) + 1);  // sparse: nothing of it is written
  const struct {
    std::string source;
    const char* reason;
  } cases[] = {
      {fifo, "is a FIFO, not a file to read"},
      {"/dev/zero", "is a device, not a file to read"},
      {(dir_ / "folder.src").string(), "is a folder, not a file to read"},
      {large, "is larger than 64 MiB"},
  };
  std::set<std::string> before = listing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    innkeep::test::Ran ran = compile(c.source);
    EXPECT_EQ(ran.exit_code, 1) << ran.err;
    EXPECT_NE(ran.err.find(c.source), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(c.reason), std::string::npos) << ran.err;
    EXPECT_EQ(listing(), before) << "nothing is written";
  }
}

TEST_P(CompilerFiles, OutputsThatAreNotRegularFilesAreRefusedAndKept) {
  std::string source = write(GetParam().source_name, GetParam().good_source);
  // A link to a device stands for the device itself: renaming over the link would not touch
  // /dev/full, but writing through it would.
  fs::create_symlink("/dev/full", outputs_[0]);
  std::set<std::string> before = listing();
  innkeep::test::Ran ran = compile(source);
  EXPECT_EQ(ran.exit_code, 1) << ran.err;
  EXPECT_NE(ran.err.find("cannot write " + outputs_[0] + ": it exists and is not a regular file"), std::string::npos)
      << ran.err;
  EXPECT_TRUE(fs::is_symlink(outputs_[0]));
  EXPECT_EQ(listing(), before);

  fs::remove(outputs_[0]);
  ASSERT_EQ(mkfifo(outputs_[1].c_str(), 0600), 0);
  fs::create_directory(outputs_[2]);
  before = listing();
  ran = compile(source);
  EXPECT_EQ(ran.exit_code, 1) << ran.err;
  EXPECT_NE(ran.err.find("cannot write " + outputs_[1]), std::string::npos) << ran.err;
  EXPECT_TRUE(fs::is_fifo(outputs_[1]));
  EXPECT_TRUE(fs::is_directory(outputs_[2]));
  EXPECT_EQ(listing(), before) << "the first output is not written while a later one is refused";
}

TEST_P(CompilerFiles, AnOutputThatCannotBeWrittenLeavesEveryOutputAsItWas) {
  std::string source = write(GetParam().source_name, GetParam().good_source);
  write("first.out", "an earlier output");
  write("plain", "a file where a folder should be");
  outputs_[1] = (dir_ / "plain" / "second.out").string();
  std::set<std::string> before = listing();
  innkeep::test::Ran ran = compile(source);
  EXPECT_EQ(ran.exit_code, 1) << ran.err;
  EXPECT_NE(ran.err.find("cannot write " + outputs_[1]), std::string::npos) << ran.err;
  EXPECT_EQ(innkeep::test::file_contents(outputs_[0]), "an earlier output");
  EXPECT_EQ(listing(), before) << "no temporary file is left";
}

TEST_P(CompilerFiles, ATokenOfMegabytesIsCutInTheMessage) {
  std::string before = GetParam().before_a_quoted_token;
  std::string token(20 << 20, 'x');
  innkeep::test::Ran ran = compile(write(GetParam().source_name, before + token + "\n"));
  EXPECT_EQ(ran.exit_code, 1);
  std::string where =
      (dir_ / GetParam().source_name).string() + ":1:" + std::to_string(before.size() + 1) + ": error: ";
  EXPECT_EQ(ran.err.rfind(where, 0), 0u) << ran.err.substr(0, 200);
  EXPECT_LT(ran.err.size(), 1000u);
  EXPECT_NE(ran.err.find("xxxxxxxx[... "), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find(" bytes ...]xxxxxxxx"), std::string::npos) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(Compilers, CompilerFiles, ::testing::ValuesIn(kCompilers),
                         [](const auto& compiler) { return std::string(compiler.param.tool); });

}  // namespace
