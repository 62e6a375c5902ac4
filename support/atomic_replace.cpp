#include "support/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

#include "support/quoted.hpp"
#include "support/rng.hpp"

namespace zelvorin::fs {

namespace {

constexpr int kNameAttempts = 128;
constexpr int kLinkHops = 40;  // as many as the kernel follows in one path

ReplaceError system_error(int error, std::string prefix = {}) {
  std::error_code code(error, std::generic_category());
  return {code, prefix + code.message()};
}

ReplaceError not_regular(const std::filesystem::path& path) {
  return {std::make_error_code(std::errc::invalid_argument), text::quoted(path.string()) + " is not a regular file"};
}

// Fresh names for every call, also in processes started at the same instant.
std::uint64_t name_seed() {
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device()) ^ now ^
         (static_cast<std::uint64_t>(::getpid()) << 17);
}

std::string temporary_name(SplitMix64& rng) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += alphabet[rng.next_index(alphabet.size())];
  return name;
}

// The file a write through `target` reaches: a symbolic link at the path is followed (through
// a chain of links, and also when its file does not exist yet), so the rename replaces that
// file and the link stays a link.
std::expected<std::filesystem::path, ReplaceError> link_target(std::filesystem::path target) {
  for (int hop = 0; hop < kLinkHops; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) return target;
    std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return std::unexpected(system_error(error.value()));
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return std::unexpected(system_error(ELOOP));
}

// What stands at the resolved target: nothing, or the file's status. A folder is left to the
// caller (replace_file leaves it to the rename, which refuses it in the system's own words); any
// other file that is not regular is refused here, before anything is written.
std::expected<std::optional<struct stat>, ReplaceError> existing_file(const std::filesystem::path& target,
                                                                      const std::filesystem::path& named) {
  struct stat found {};
  if (::stat(target.c_str(), &found) != 0) return std::nullopt;
  if (!S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode)) return std::unexpected(not_regular(named));
  return found;
}

enum class Outcome { Replaced, OwnerRefused };

// The replacement itself. When the new file cannot be given the old one's owner and group (a
// process may give away only what it has), nothing is replaced and the caller hears so.
std::expected<Outcome, ReplaceError> replace_resolved(const std::filesystem::path& target, std::string_view contents,
                                                      const std::optional<struct stat>& old) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  SplitMix64 rng(name_seed());
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = folder / temporary_name(rng);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(system_error(errno));
  }
  if (fd < 0) return std::unexpected(ReplaceError{std::make_error_code(std::errc::file_exists),
                                                  "too many temporary files exist"});

  // The new file takes the old one's owner, group and permissions (a read-only file stays
  // read-only). The owner goes first: a change of owner clears the set-id bits.
  std::expected<Outcome, ReplaceError> written = Outcome::Replaced;
  if (old && S_ISREG(old->st_mode)) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
      written = std::unexpected(system_error(errno));
    } else if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
               ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      if (errno == EPERM) {
        written = Outcome::OwnerRefused;
      } else {
        written = std::unexpected(system_error(errno));
      }
    }
    if (written == Outcome::Replaced && ::fchmod(fd, old->st_mode & 07777) != 0) {
      written = std::unexpected(system_error(errno));
    }
  }
  if (written == Outcome::Replaced) {
    if (auto all = write_all(fd, contents); !all) written = std::unexpected(all.error());
  }
  // The data must be on the disk before the rename makes it the file: otherwise a crash right
  // after the rename could leave an empty file where the old one was.
  if (written == Outcome::Replaced && ::fsync(fd) != 0) written = std::unexpected(system_error(errno));
  if (::close(fd) != 0 && written == Outcome::Replaced) written = std::unexpected(system_error(errno));
  if (written != Outcome::Replaced) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(error, "failed to persist temporary file: "));
  }
  return Outcome::Replaced;
}

// A claim the file system cannot make ahead. The request is sound, so fallocate(2)'s EINVAL too
// says only that this file system does not allocate so.
bool cannot_allocate(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

std::expected<void, ReplaceError> cut(int fd, off_t length) {
  while (::ftruncate(fd, length) != 0) {
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
  return {};
}

std::expected<void, ReplaceError> write_from_start(int fd, std::string_view text, WriteCall write) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(system_error(errno));
  return write_all(fd, text, write);
}

// Claims the blocks of the first `length` bytes of a file `size` long, holes included. A file
// system that cannot allocate ahead gets the room past the end as zeros instead: a block written
// once is the file's, and writing it over takes no more room.
std::expected<void, ReplaceError> claim_room(int fd, off_t size, off_t length, const InPlaceCalls& calls) {
  if (length == 0) return {};
  int error = 0;
  do {
    error = calls.claim(fd, 0, length) == 0 ? 0 : errno;
  } while (error == EINTR);
  if (error == 0) return {};
  if (!cannot_allocate(error)) return std::unexpected(system_error(error));
  if (length <= size) return {};
  if (::lseek(fd, size, SEEK_SET) != size) return std::unexpected(system_error(errno));
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  static const std::string zeros(kBlock, '\0');
  for (auto left = static_cast<std::size_t>(length - size); left > 0;) {
    const std::size_t part = std::min(left, kBlock);
    if (auto written = write_all(fd, std::string_view(zeros).substr(0, part), calls.write); !written) return written;
    left -= part;
  }
  return {};
}

// The new text goes over the old one only once its room is claimed, and the old text is kept to
// be written back should a write fail all the same. Only the bytes the new text covers can have
// changed, so only they go back: the rest of the old file, holes included, was never touched.
std::expected<void, ReplaceError> rewrite_open(int fd, std::string_view contents, const InPlaceCalls& calls) {
  const auto old = read_all(fd);
  if (!old) return std::unexpected(old.error());
  const auto old_length = static_cast<off_t>(old->size());
  const auto new_length = static_cast<off_t>(contents.size());
  if (auto claimed = claim_room(fd, old_length, new_length, calls); !claimed) {
    (void)cut(fd, old_length);
    return claimed;
  }
  auto written = write_from_start(fd, contents, calls.write);
  // A file system that writes back later (over a network) may say only now that the disk is full.
  if (written && ::fsync(fd) != 0) written = std::unexpected(system_error(errno));
  if (written) written = cut(fd, new_length);
  if (!written) {
    const std::string_view covered = std::string_view(*old).substr(0, contents.size());
    if (write_from_start(fd, covered, calls.write)) (void)cut(fd, old_length);
  }
  return written;
}

std::expected<void, ReplaceError> write_in_place(const std::filesystem::path& target, std::string_view contents,
                                                 const InPlaceCalls& calls) {
  auto fd = open_regular(target, O_RDWR);
  if (!fd) return std::unexpected(fd.error());
  auto written = rewrite_open(*fd, contents, calls);
  if (::close(*fd) != 0 && written) written = std::unexpected(system_error(errno));
  return written;
}

}  // namespace

int allocate_room(int fd, off_t offset, off_t length) { return ::fallocate(fd, 0, offset, length); }

std::expected<void, ReplaceError> write_all(int fd, std::string_view contents, WriteCall write) {
  while (!contents.empty()) {
    const ssize_t written = write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    // A write that takes nothing would be retried for ever.
    if (written == 0) return std::unexpected(system_error(EIO));
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::string, ReplaceError> read_all(int fd) {
  std::string text;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && opened.st_size > 0) text.reserve(static_cast<std::size_t>(opened.st_size));
  char block[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (got == 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

std::expected<int, ReplaceError> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
  // Looked at before opening, so that no device is ever opened (opening one may act on it);
  // looked at again after, in case the path changed in between.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0) {
    if (S_ISDIR(named.st_mode)) return std::unexpected(system_error(EISDIR));
    if (!S_ISREG(named.st_mode)) return std::unexpected(not_regular(path));
  }
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(system_error(errno));
  struct stat opened {};
  std::optional<ReplaceError> refused;
  if (::fstat(fd, &opened) != 0) {
    refused = system_error(errno);
  } else if (!S_ISREG(opened.st_mode)) {
    refused = S_ISDIR(opened.st_mode) ? system_error(EISDIR) : not_regular(path);
  } else if (const int status = ::fcntl(fd, F_GETFL); status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    refused = system_error(errno);
  }
  if (refused) {
    ::close(fd);
    return std::unexpected(std::move(*refused));
  }
  return fd;
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view contents) {
  const auto target = link_target(path);
  if (!target) return std::unexpected(target.error());
  const auto old = existing_file(*target, path);
  if (!old) return std::unexpected(old.error());
  auto replaced = replace_resolved(*target, contents, *old);
  if (!replaced) return std::unexpected(replaced.error());
  if (*replaced == Outcome::OwnerRefused) return std::unexpected(system_error(EPERM, "cannot keep the file's owner: "));
  return {};
}

std::expected<void, ReplaceError> rewrite_file(const std::filesystem::path& path, std::string_view contents) {
  return rewrite_file_with(path, contents, InPlaceCalls{});
}

std::expected<void, ReplaceError> rewrite_file_with(const std::filesystem::path& path, std::string_view contents,
                                                    const InPlaceCalls& calls) {
  const auto target = link_target(path);
  if (!target) return std::unexpected(target.error());
  const auto old = existing_file(*target, path);
  if (!old) return std::unexpected(old.error());
  if (*old && S_ISDIR((*old)->st_mode)) return std::unexpected(not_regular(path));
  const bool several_names = *old && S_ISREG((*old)->st_mode) && (*old)->st_nlink > 1;
  if (several_names) return write_in_place(*target, contents, calls);
  auto replaced = replace_resolved(*target, contents, *old);
  if (!replaced) return std::unexpected(replaced.error());
  if (*replaced == Outcome::OwnerRefused) return write_in_place(*target, contents, calls);
  return {};
}

}  // namespace zelvorin::fs
