/*
 * Sets a fresh temporary folder as HOME and unsets USERPROFILE for the life of one ScopedHome,
 * then puts both variables back as they were, set or unset, and removes the folder with all it
 * holds. read_file and write_file give tests a file's raw bytes; write_file also makes the missing
 * parent folders.
 */
#pragma once
// Test support: a fresh temporary folder set as HOME (USERPROFILE cleared) for one test, so the
// record files never touch the real home; everything is put back afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/contract.hpp"

namespace zelvorin::util::testing {

class ScopedHome {
 public:
  // Both variables are saved before either is changed, so the destructor can restore an unset
  // variable as unset rather than as empty.
  ScopedHome() : home_(save("HOME")), profile_(save("USERPROFILE")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvorin-home-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the buffer it is given, so the string's own data is
    // passed and then taken as the folder.
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
    folder_ = pattern;
    ::setenv("HOME", folder_.c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
  ~ScopedHome() {
    restore("HOME", home_);
    restore("USERPROFILE", profile_);
    // The error_code overload of remove_all does not throw, so a folder that cannot be removed
    // never raises from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // A copy would restore the variables and remove the folder a second time.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path data_folder() const { return folder_ / ".zelvorin"; }

 private:
  static std::optional<std::string> save(const char* name) {
    const char* value = ::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> home_;
  std::optional<std::string> profile_;
  std::filesystem::path folder_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps "\r\n" and other bytes exactly as given; an existing file is truncated.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zelvorin::util::testing
