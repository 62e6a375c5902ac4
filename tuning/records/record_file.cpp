#include "tuning/records/record_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

#include "tuning/records/migration_lock.hpp"

namespace zelvorin::util {

namespace {

// An open descriptor holding an exclusive lock on its file; both end with the object.
class LockedFile {
 public:
  static std::expected<LockedFile, FileError> open_for_append(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(file_error_from_errno(errno));
    LockedFile file(fd);
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return std::unexpected(file_error_from_errno(errno));
    return file;
  }

  LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockedFile& operator=(LockedFile&&) = delete;
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whether `path` still names the file this descriptor has open: a conversion by another
  // process may have renamed a new file over it while we waited for the lock.
  bool still_at(const std::filesystem::path& path) const {
    struct stat open_file {};
    struct stat named {};
    if (::fstat(fd_, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
  }

  // One write call per line, so a reader or a crash never sees a line without its end; a short
  // write (a full disk) continues where it stopped.
  std::expected<void, FileError> write(std::string_view text) {
    if (auto written = fs::write_all(fd_, text); !written) return std::unexpected(file_error(written.error()));
    return {};
  }

 private:
  explicit LockedFile(int fd) : fd_(fd) {}
  int fd_;
};

bool is_legacy_array(const std::expected<std::optional<unsigned char>, FileError>& first) {
  return first && *first && **first == '[';
}

// Converts a legacy array file to lines. The caller holds the file lock; the per-path mutex
// keeps threads of this process apart as well, and the check is repeated under it.
std::expected<void, FileError> convert_legacy(const std::filesystem::path& path, const LegacyConverter& convert) {
  const auto mutex = migration_lock(path);
  std::lock_guard hold(*mutex);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  auto first = first_non_whitespace_byte(path);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!is_legacy_array(first)) return {};
  auto text = read_text_if_present(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return {};
  auto lines = convert(**text);
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (auto replaced = fs::replace_file(path, *lines); !replaced) return std::unexpected(file_error(replaced.error()));
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, FileError> read_text_if_present(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return std::optional<std::string>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(file_error_from_errno(errno != 0 ? errno : EIO));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(file_error_from_errno(EIO));
  if (!is_valid_utf8(text)) return std::unexpected(invalid_data("stream did not contain valid UTF-8"));
  return std::optional<std::string>{std::move(text)};
}

std::expected<void, FileError> create_parent_folder(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(file_error(error));
  return {};
}

FileError json_fault(const json::Error& error, std::size_t first_line) {
  json::Error placed = error;
  placed.line = error.line + first_line - 1;
  return invalid_data(placed.text());
}

std::expected<void, FileError> append_line(const std::filesystem::path& path, std::string_view line,
                                           const LegacyConverter& convert) {
  if (auto folder = create_parent_folder(path); !folder) return folder;
  while (true) {
    auto file = LockedFile::open_for_append(path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!file->still_at(path)) continue;
    auto first = first_non_whitespace_byte(path);
    if (!first) return std::unexpected(std::move(first.error()));
    if (is_legacy_array(first)) {
      if (auto converted = convert_legacy(path, convert); !converted) return converted;
      continue;  // the converted lines are a new file; append to that one
    }
    return file->write(line);
  }
}

}  // namespace zelvorin::util
