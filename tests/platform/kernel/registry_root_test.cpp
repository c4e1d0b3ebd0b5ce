/*
 * Checks how innkeep picks its root folder from the environment, creates it, makes the run folder
 * private, and notices a changed setting. The tests steer it through environment variables, the
 * working folder and the umask, all of which belong to the whole process, so they cannot overlap
 * within one process. What a test sets stays set when it ends unless it puts it back itself, as
 * the umask is. Expected paths lie under the folder temp_root() returns.
 */
#include <innkeep/root.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

// Masking with 07777 drops the file type but keeps the set-id and sticky bits, so a comparison
// with 0700 fails on a stray one too. A failed stat leaves info zeroed and yields 0.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Root, ChosenFromTheEnvironmentAndCreated) {
  std::string base = innkeep::test::temp_root();
  struct Case {
    const char* what;
    const char* root;
    const char* state;
    const char* home;
    std::string expected;
  } cases[] = {
      {"INNKEEP_ROOT wins", "/r/given/", "/s", "/h", "/r/given"},
      {"then XDG_STATE_HOME", nullptr, "/s", "/h", "/s/innkeep"},
      {"an empty INNKEEP_ROOT is unset", "", "/s", "/h", "/s/innkeep"},
      {"a relative XDG_STATE_HOME is ignored", nullptr, "relative", "/h", "/h/.local/state/innkeep"},
      {"then HOME", nullptr, nullptr, "/h", "/h/.local/state/innkeep"},
      {"a relative INNKEEP_ROOT is taken from the working folder", "relative/root", "/s", "/h", "/relative/root"},
      {"and made plain", "/r/./x/../y", nullptr, "/h", "/r/y"},
  };
  // The relative case resolves against the working folder, so that folder has to be base for
  // "relative/root" to come out as base + "/relative/root".
  ASSERT_EQ(chdir(base.c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only values starting with '/' get base in front: "/s" becomes base + "/s", while "" and
    // "relative" reach the environment as written. A null value removes the variable.
    auto put = [&](const char* name, const char* value) {
      if (value == nullptr)
        unsetenv(name);
      else
        setenv(name, value[0] == '/' ? (base + value).c_str() : value, 1);
    };
    put("INNKEEP_ROOT", c.root);
    put("XDG_STATE_HOME", c.state);
    put("HOME", c.home);
    std::string root = innkeep::root_path();
    EXPECT_EQ(root, base + c.expected);
    EXPECT_TRUE(fs::is_directory(root));
  }
}

TEST(Root, NoHomeAndNoRootIsAClearError) {
  unsetenv("INNKEEP_ROOT");
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_THROW(innkeep::root_path(), std::system_error);
}

TEST(Root, RootThatIsAFileIsAnError) {
  std::string file = innkeep::test::temp_root() + "/plain-file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  setenv("INNKEEP_ROOT", file.c_str(), 1);
  EXPECT_THROW(innkeep::root_path(), std::system_error);
  EXPECT_TRUE(fs::is_regular_file(file));
}

int forgotten = 0;

TEST(Root, AChangeOfTheSettingIsSeenOnceAndRunsWhatForgets) {
  std::string base = innkeep::test::temp_root();
  static const bool registered = (innkeep::on_root_change([] { ++forgotten; }), true);  // once a process
  ASSERT_TRUE(registered);
  // This first call may itself notice a setting changed since the last one and run the callback,
  // so the counter is read only after it.
  const uint64_t first = innkeep::root_generation();
  const int before = forgotten;
  EXPECT_EQ(innkeep::root_generation(), first) << "the same setting is the same root";
  EXPECT_EQ(forgotten, before);
  setenv("INNKEEP_ROOT", (base + "/elsewhere").c_str(), 1);
  const uint64_t second = innkeep::root_generation();
  EXPECT_NE(second, first);
  EXPECT_EQ(forgotten, before + 1);
  EXPECT_EQ(innkeep::root_generation(), second);
  EXPECT_EQ(forgotten, before + 1) << "a change is forgotten once, by the call that saw it";
  setenv("INNKEEP_ROOT", base.c_str(), 1);
  EXPECT_NE(innkeep::root_generation(), second) << "going back is a change too";
  EXPECT_EQ(forgotten, before + 2);
}

TEST(Root, RunFolderIsPrivateToItsOwner) {
  // With an empty umask, the 0700 below has to come from run_path() and not from a mask that
  // happened to hide the other bits.
  mode_t old_mask = umask(0);
  std::string run = innkeep::run_path();
  umask(old_mask);
  EXPECT_EQ(run, innkeep::root_path() + "/run");
  EXPECT_EQ(mode_of(run), 0700);
  // One that was opened up is closed again.
  ASSERT_EQ(chmod(run.c_str(), 0755), 0);
  EXPECT_EQ(innkeep::run_path(), run);
  EXPECT_EQ(mode_of(run), 0700);
}

}  // namespace
