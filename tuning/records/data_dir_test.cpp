/*
 * Checks data_dir for each mix of set, unset and empty HOME and USERPROFILE, and that the time
 * stamp is all digits and falls between clock readings taken around it.
 */
#include "tuning/records/data_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "tuning/records/test_home.hpp"

namespace zelvorin::util {
namespace {

struct EnvCase {
  std::optional<std::string> home;
  std::optional<std::string> profile;
  std::optional<std::string> folder;  // nothing: the error
};

TEST(DataDir, TakesHomeThenUserProfileAsTheyAre) {
  // Both variables are changed below, so they are restored when this goes out of scope.
  testing::ScopedHome scoped;  // restores both variables afterwards
  const EnvCase cases[] = {
      {"/h", "/p", "/h/.zelvorin"},
      {std::nullopt, "/p", "/p/.zelvorin"},
      {"", "/p", ".zelvorin"},  // set but empty still counts, and is relative
      {"relative/home", std::nullopt, "relative/home/.zelvorin"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const EnvCase& c : cases) {
    // An unset variable and an empty one differ: an empty HOME still wins over USERPROFILE.
    c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
    c.profile ? ::setenv("USERPROFILE", c.profile->c_str(), 1) : ::unsetenv("USERPROFILE");
    const auto folder = data_dir();
    if (c.folder) {
      ASSERT_TRUE(folder) << folder.error().message;
      EXPECT_EQ(folder->string(), *c.folder);
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error(), (FileError{FileErrorKind::NotFound, "neither HOME nor USERPROFILE is set"}));
    }
  }
}

TEST(UnixTimestamp, IsTheCurrentSecondInDecimalDigits) {
  // The stamp is compared against readings taken before and after, so the test holds even when a
  // second boundary passes during the call.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string stamp = unix_timestamp_string();
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  const long long value = std::stoll(stamp);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

}  // namespace
}  // namespace zelvorin::util
