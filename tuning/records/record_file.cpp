#include "tuning/records/record_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "support/utf8.hpp"
#include "tuning/records/migration_lock.hpp"

namespace zelvorin::util {

namespace {

constexpr std::chrono::milliseconds kLockRetryPause{10};

// An open descriptor holding an exclusive lock on its file; both end with the object.
class LockedFile {
 public:
  // Another process may hold the lock for good (a hung appender): the wait is bounded, so the
  // caller, who may hold locks of its own meanwhile (the interpreter's), is not stuck for ever.
  static std::expected<LockedFile, FileError> open_for_append(const std::filesystem::path& path,
                                                              std::chrono::milliseconds lock_wait) {
    // Readable too: the append looks at the last byte.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(file_error_from_errno(errno));
    LockedFile file(fd);
    const auto give_up = std::chrono::steady_clock::now() + lock_wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return std::unexpected(file_error_from_errno(errno));
      if (std::chrono::steady_clock::now() >= give_up) {
        return std::unexpected(FileError{FileErrorKind::Other, "store file is locked by another process"});
      }
      std::this_thread::sleep_for(kLockRetryPause);
    }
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

  // Whether the file holds text whose last line has no line end (left by a crash, or written
  // by hand): the next line must then begin with one.
  std::expected<bool, FileError> ends_within_a_line() const {
    struct stat open_file {};
    if (::fstat(fd_, &open_file) != 0) return std::unexpected(file_error_from_errno(errno));
    if (open_file.st_size == 0) return false;
    char last = 0;
    ssize_t got;
    do {
      got = ::pread(fd_, &last, 1, open_file.st_size - 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(file_error_from_errno(errno));
    return got == 1 && last != '\n';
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

// Everything from the descriptor's position to the end of the file.
std::expected<std::string, FileError> read_all(int fd) {
  std::string text;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && opened.st_size > 0) text.reserve(static_cast<std::size_t>(opened.st_size));
  char block[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(file_error_from_errno(errno));
    }
    if (got == 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(file_error_from_errno(errno));
  }
  auto text = read_all(fd);
  ::close(fd);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!utf8::is_valid(*text)) return std::unexpected(invalid_data("stream did not contain valid UTF-8"));
  return std::optional<std::string>{std::move(*text)};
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
                                           const LegacyConverter& convert, std::chrono::milliseconds lock_wait) {
  if (auto folder = create_parent_folder(path); !folder) return folder;
  while (true) {
    auto file = LockedFile::open_for_append(path, lock_wait);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!file->still_at(path)) continue;
    auto first = first_non_whitespace_byte(path);
    if (!first) return std::unexpected(std::move(first.error()));
    if (is_legacy_array(first)) {
      if (auto converted = convert_legacy(path, convert); !converted) return converted;
      continue;  // the converted lines are a new file; append to that one
    }
    auto unended = file->ends_within_a_line();
    if (!unended) return std::unexpected(std::move(unended.error()));
    if (!*unended) return file->write(line);
    std::string ended = "\n";
    ended += line;
    return file->write(ended);
  }
}

}  // namespace zelvorin::util
