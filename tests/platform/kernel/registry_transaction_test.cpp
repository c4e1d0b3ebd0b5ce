// Registry transactions of a thread: every Reg* call of the thread joins the open one, which
// ends committed or rolled back as a whole and is seen by nobody else before it commits.
#include <innkeep/registry.h>
#include <innkeep/registry_stamp.h>
#include <innkeep/registry_transaction.h>
#include <innkeep/registry_tree.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "registry_process.h"
#include "registry_test_support.h"
#include "temp_root.h"

namespace {

using innkeep::RegistryTransaction;
using innkeep::test::create;
using innkeep::test::Key;
using innkeep::test::read_string;
using innkeep::test::set_string;

// The key's default value as another thread reads it, or nothing when the key is absent. Any
// other answer (a reader held up by the transaction's lock, say) fails the test.
std::optional<std::string> seen_elsewhere(const char* path) {
  std::optional<std::string> seen;
  LONG opened = ERROR_SUCCESS, read = ERROR_SUCCESS;
  std::thread other([&] {
    HKEY key = nullptr;
    opened = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) return;
    char data[64] = {};
    DWORD size = sizeof data;
    read = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    if (read == ERROR_SUCCESS) seen = std::string(data);
    RegCloseKey(key);
  });
  other.join();
  EXPECT_TRUE(opened == ERROR_SUCCESS || opened == ERROR_FILE_NOT_FOUND) << path << ": " << opened;
  EXPECT_EQ(read, ERROR_SUCCESS) << path;
  return seen;
}

// 0 when the key is there, 1 when it is not, 2 when the question failed.
int presence(const char* path) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : rc == ERROR_FILE_NOT_FOUND ? 1 : 2;
}

bool exists(const char* path) { return presence(path) == 0; }

// Whether a child process sees the key: it reads through a connection of its own, opened while
// the transaction may hold the write lock.
bool child_sees(const char* path) {
  pid_t child = fork();
  if (child == 0) _exit(presence(path));
  int answer = innkeep::test::wait_for_exit(child, 60);
  EXPECT_TRUE(answer == 0 || answer == 1) << path << ": the child could not tell (" << answer << ")";
  return answer == 0;
}

TEST(RegistryTransaction, NobodyElseSeesItBeforeItCommits) {
  Key before(create(HKEY_CLASSES_ROOT, "Seen"));
  set_string(before, nullptr, "old");
  EXPECT_EQ(seen_elsewhere("Seen"), "old");  // the other thread's reads are kept from now on
  RegistryTransaction transaction;
  ASSERT_EQ(transaction.status(), ERROR_SUCCESS);
  Key made(create(HKEY_CLASSES_ROOT, "Made\\Below"));
  set_string(made, nullptr, "new");
  set_string(before, nullptr, "changed");
  EXPECT_EQ(read_string(made, nullptr), "new") << "the transaction's own thread reads what it wrote";
  EXPECT_EQ(read_string(before, nullptr), "changed");
  EXPECT_EQ(seen_elsewhere("Seen"), "old");
  EXPECT_EQ(seen_elsewhere("Made\\Below"), std::nullopt);
  EXPECT_FALSE(child_sees("Made\\Below"));

  EXPECT_EQ(transaction.commit(), ERROR_SUCCESS);
  EXPECT_EQ(seen_elsewhere("Seen"), "changed");
  EXPECT_EQ(seen_elsewhere("Made\\Below"), "new");
  EXPECT_TRUE(child_sees("Made\\Below"));
  EXPECT_EQ(read_string(made, nullptr), "new") << "a handle opened inside stays valid after";
  EXPECT_EQ(transaction.commit(), ERROR_INVALID_HANDLE) << "an ended transaction keeps nothing more";
}

TEST(RegistryTransaction, OneEndedWithoutCommitLeavesTheRegistryAsItWas) {
  Key tree(create(HKEY_CLASSES_ROOT, "Tree\\Leaf"));
  set_string(tree, "kept", "before");
  {
    RegistryTransaction transaction;
    set_string(tree, "kept", "overwritten");
    set_string(tree, "added", "x");
    Key(create(HKEY_CLASSES_ROOT, "Fresh"));
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Tree"), ERROR_SUCCESS);
    EXPECT_FALSE(exists("Tree\\Leaf"));
  }
  EXPECT_TRUE(exists("Tree\\Leaf"));
  EXPECT_FALSE(exists("Fresh"));
  EXPECT_EQ(read_string(tree, "kept"), "before");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(tree, "added", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(innkeep::test::subkey_names(HKEY_CLASSES_ROOT), std::vector<std::string>{"Tree"});
}

TEST(RegistryTransaction, InnerOnesCommitIntoTheOuterOrUndoOnlyTheirOwn) {
  {
    RegistryTransaction outer;
    Key(create(HKEY_CLASSES_ROOT, "Outer"));
    {
      RegistryTransaction undone;
      Key(create(HKEY_CLASSES_ROOT, "Undone"));
    }
    {
      RegistryTransaction kept;
      Key(create(HKEY_CLASSES_ROOT, "Kept"));
      {
        RegistryTransaction deeper;
        Key(create(HKEY_CLASSES_ROOT, "Deeper"));
        EXPECT_EQ(deeper.commit(), ERROR_SUCCESS);
      }
      EXPECT_EQ(kept.commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(seen_elsewhere("Kept"), std::nullopt) << "an inner commit keeps it in the outer only";
    EXPECT_EQ(outer.commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(innkeep::test::subkey_names(HKEY_CLASSES_ROOT), (std::vector<std::string>{"Deeper", "Kept", "Outer"}));
  {
    RegistryTransaction outer;
    {
      RegistryTransaction inner;
      Key(create(HKEY_CLASSES_ROOT, "Lost"));
      EXPECT_EQ(inner.commit(), ERROR_SUCCESS);
    }
  }  // the outer ends without commit: the inner's keys go with it
  EXPECT_FALSE(exists("Lost"));
}

TEST(RegistryTransaction, AFailingCallLeavesTheRestOpen) {
  RegistryTransaction transaction;
  Key key(create(HKEY_CLASSES_ROOT, "Partly"));
  set_string(key, nullptr, "first");
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_ACCESS_DENIED);
  HKEY refused = nullptr;
  EXPECT_EQ(RegOpenKeyExA(key, "Absent", 0, KEY_READ, &refused), ERROR_FILE_NOT_FOUND);
  const BYTE bad_name_data[] = "x";
  EXPECT_EQ(RegSetValueExA(key, "\xFF", 0, REG_SZ, bad_name_data, sizeof bad_name_data), ERROR_NO_UNICODE_TRANSLATION);
  set_string(key, "second", "after");
  ASSERT_EQ(transaction.commit(), ERROR_SUCCESS);
  EXPECT_EQ(read_string(key, nullptr), "first");
  EXPECT_EQ(read_string(key, "second"), "after");
  EXPECT_TRUE(innkeep::test::subkey_names(key).empty());
  EXPECT_EQ(innkeep::test::value_names(key), (std::vector<std::string>{"", "second"}));
}

TEST(RegistryTransaction, WhatItsThreadReadsIsNotKeptUnderTheRegistrysStamp) {
  Key(create(HKEY_CLASSES_ROOT, "Before"));
  ASSERT_TRUE(innkeep::registry_stamp().has_value());
  {
    RegistryTransaction transaction;
    Key(create(HKEY_CLASSES_ROOT, "Pending"));
    // Unchanged while nothing commits: a reader keeping answers under it would keep this key
    // after the rollback takes it back.
    EXPECT_EQ(innkeep::registry_stamp(), std::nullopt);
    std::optional<innkeep::RegistryStamp> elsewhere;
    std::thread([&] { elsewhere = innkeep::registry_stamp(); }).join();
    EXPECT_TRUE(elsewhere.has_value()) << "other threads read the committed registry";
  }
  EXPECT_TRUE(innkeep::registry_stamp().has_value());
}

TEST(RegistryTransaction, OneThatCannotBeginSaysWhyAndKeepsNothing) {
  std::string file = innkeep::test::temp_root() + "/plain-file";
  std::ofstream(file) << "x";
  ASSERT_EQ(setenv("INNKEEP_ROOT", file.c_str(), 1), 0);  // no root can be made here
  RegistryTransaction transaction;
  EXPECT_EQ(transaction.status(), ERROR_CANTOPEN);
  EXPECT_NE(innkeep::registry_failure_detail().find(file), std::string::npos) << innkeep::registry_failure_detail();
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Never", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_CANTOPEN);
  EXPECT_EQ(transaction.commit(), ERROR_CANTOPEN);
}

}  // namespace
