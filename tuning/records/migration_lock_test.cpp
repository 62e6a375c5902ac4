#include "tuning/records/migration_lock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tuning/records/test_home.hpp"

namespace zelvorin::util {
namespace {

std::filesystem::path other_path(int i) { return "/nonexistent/zelvorin-lock/" + std::to_string(i); }

TEST(MigrationLock, OnePathOneMutexWhateverItsSpelling) {
  testing::ScopedHome home;
  testing::write_file(home.folder() / "a" / "f.json", "");
  const auto direct = migration_lock(home.folder() / "a" / "f.json");
  EXPECT_EQ(migration_lock(home.folder() / "a" / ".." / "a" / "f.json"), direct);
  EXPECT_NE(migration_lock(home.folder() / "a" / "g.json"), direct);
}

TEST(MigrationLock, TheOldestUnusedEntryGoesFirst) {
  std::weak_ptr<std::mutex> first = migration_lock(other_path(0));
  std::weak_ptr<std::mutex> second = migration_lock(other_path(1));
  for (int i = 2; i <= 128; ++i) migration_lock(other_path(i));
  EXPECT_TRUE(first.expired()) << "129 paths: the first should have been dropped";
  EXPECT_FALSE(second.expired());
  const auto again = migration_lock(other_path(0));  // inserted anew, evicting the second
  EXPECT_TRUE(second.expired());
}

// A caller still converting a path holds its mutex: were the entry dropped, the next caller of
// that path would get a second mutex and the two conversions would run at once.
TEST(MigrationLock, AMutexInUseIsNeverDropped) {
  const auto held = migration_lock(other_path(1000));
  std::lock_guard converting(*held);
  for (int i = 1001; i < 1400; ++i) migration_lock(other_path(i));
  EXPECT_EQ(migration_lock(other_path(1000)), held);
}

}  // namespace
}  // namespace zelvorin::util
