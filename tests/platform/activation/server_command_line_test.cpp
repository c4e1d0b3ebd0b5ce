#include <innkeep/internal/server_command_line.h>

#include <gtest/gtest.h>

namespace {

struct Split {
  const char* name;
  const char* command;
  std::optional<std::vector<std::string>> arguments;
};

class ServerCommandLine : public ::testing::TestWithParam<Split> {};

TEST_P(ServerCommandLine, SplitsAsDocumented) {
  EXPECT_EQ(innkeep::split_server_command_line(GetParam().command), GetParam().arguments);
}

using Args = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCommandLine,
    ::testing::Values(Split{"ProgramAlone", "/opt/app/server", Args{"/opt/app/server"}},
                      Split{"BlanksSeparate", " /bin/server \t-a  b ", Args{"/bin/server", "-a", "b"}},
                      Split{"QuotesKeepBlanks", "\"/my apps/server\" \"one two\"", Args{"/my apps/server", "one two"}},
                      Split{"QuotedPartInsideAnArgument", "/bin/s --name=\"a b\"c", Args{"/bin/s", "--name=a bc"}},
                      Split{"DoubledQuoteInsideQuotes", "/bin/s \"say \"\"hi\"\"\"", Args{"/bin/s", "say \"hi\""}},
                      Split{"EmptyQuotedArgument", "/bin/s \"\" x", Args{"/bin/s", "", "x"}},
                      Split{"BackslashesAndPercentStay", "C:\\app\\s.exe %1 a\\\"b\"", Args{"C:\\app\\s.exe", "%1", "a\\b"}},
                      Split{"Empty", "", std::nullopt}, Split{"OnlyBlanks", " \t ", std::nullopt},
                      Split{"EmptyProgram", "\"\" -x", std::nullopt},
                      Split{"UnterminatedQuote", "\"/bin/server -x", std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
