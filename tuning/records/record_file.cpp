#include "tuning/records/record_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // Readable too: the append looks at the last line.
    const auto fd = fs::open_regular(path, O_RDWR | O_APPEND | O_CREAT);
    if (!fd) return std::unexpected(file_error(fd.error()));
    LockedFile file(*fd);
    const auto give_up = std::chrono::steady_clock::now() + lock_wait;
    while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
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

  // The last line when it has no line end (left by an append that was killed, or written by
  // hand): where it begins and its bytes. Empty when the file is empty or ends with a line end.
  struct Unended {
    off_t offset = 0;
    std::string bytes;
  };
  std::expected<Unended, FileError> unended_last_line() const {
    struct stat open_file {};
    if (::fstat(fd_, &open_file) != 0) return std::unexpected(file_error_from_errno(errno));
    const off_t size = open_file.st_size;
    // Back from the end, block by block, to the last line end.
    off_t begins = size;
    bool found = false;
    char block[4096];
    while (begins > 0 && !found) {
      const off_t from = std::max<off_t>(0, begins - static_cast<off_t>(sizeof block));
      const auto length = static_cast<std::size_t>(begins - from);
      if (auto got = read_at(block, length, from); !got) return std::unexpected(std::move(got.error()));
      const std::size_t end = std::string_view(block, length).rfind('\n');
      found = end != std::string_view::npos;
      begins = found ? from + static_cast<off_t>(end) + 1 : from;
    }
    Unended line{begins, std::string(static_cast<std::size_t>(size - begins), '\0')};
    if (auto got = read_at(line.bytes.data(), line.bytes.size(), begins); !got) {
      return std::unexpected(std::move(got.error()));
    }
    return line;
  }

  // Cuts the file back to `length` bytes.
  std::expected<void, FileError> truncate(off_t length) {
    if (::ftruncate(fd_, length) != 0) return std::unexpected(file_error_from_errno(errno));
    return {};
  }

  // The line and its end go in one write call unless the disk fills; a short write continues
  // where it stopped. A write that fails is undone: the file is cut back to the length it had,
  // so no part of the line stays behind.
  std::expected<void, FileError> append(std::string_view text, fs::WriteCall write) {
    struct stat before {};
    if (::fstat(fd_, &before) != 0) return std::unexpected(file_error_from_errno(errno));
    auto written = fs::write_all(fd_, text, write);
    if (written) return {};
    if (::ftruncate(fd_, before.st_size) != 0) {
      // The part stays until the next append, which finds it unended and cuts it away.
    }
    return std::unexpected(file_error(written.error()));
  }

 private:
  explicit LockedFile(int fd) : fd_(fd) {}

  // Exactly `length` bytes from `offset`: the part of the file the caller measured under the lock.
  std::expected<void, FileError> read_at(char* into, std::size_t length, off_t offset) const {
    while (length > 0) {
      const ssize_t got = ::pread(fd_, into, length, offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(file_error_from_errno(errno));
      }
      if (got == 0) return std::unexpected(file_error_from_errno(EIO));  // cut short by another writer
      into += got;
      length -= static_cast<std::size_t>(got);
      offset += got;
    }
    return {};
  }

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

std::expected<std::optional<std::string>, FileError> read_file_if_present(const std::filesystem::path& path) {
  const auto fd = fs::open_regular(path, O_RDONLY);
  if (!fd) {
    if (fd.error().code == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return std::unexpected(file_error(fd.error()));
  }
  auto bytes = fs::read_all(*fd);
  ::close(*fd);
  if (!bytes) return std::unexpected(file_error(bytes.error()));
  return std::optional<std::string>{std::move(*bytes)};
}

std::expected<std::optional<std::string>, FileError> read_text_if_present(const std::filesystem::path& path) {
  auto text = read_file_if_present(path);
  if (text && *text && !utf8::is_valid(**text)) return std::unexpected(invalid_utf8());
  return text;
}

FileError invalid_utf8() { return invalid_data("stream did not contain valid UTF-8"); }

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
                                           const LineFormat& format, std::chrono::milliseconds lock_wait,
                                           fs::WriteCall write) {
  if (auto folder = create_parent_folder(path); !folder) return folder;
  while (true) {
    auto file = LockedFile::open_for_append(path, lock_wait);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!file->still_at(path)) continue;
    auto first = first_non_whitespace_byte(path);
    if (!first) return std::unexpected(std::move(first.error()));
    if (is_legacy_array(first)) {
      if (auto converted = convert_legacy(path, format.convert); !converted) return converted;
      continue;  // the converted lines are a new file; append to that one
    }
    auto unended = file->unended_last_line();
    if (!unended) return std::unexpected(std::move(unended.error()));
    if (unended->bytes.empty()) return file->append(line, write);
    // A whole record (or white space) keeps its place and gets its line end; anything else is
    // what an append that never finished left, never acknowledged, and goes.
    if (is_blank(unended->bytes) || format.is_record(unended->bytes)) {
      std::string ended = "\n";
      ended += line;
      return file->append(ended, write);
    }
    if (auto cut = file->truncate(unended->offset); !cut) return cut;
    return file->append(line, write);
  }
}

}  // namespace zelvorin::util
