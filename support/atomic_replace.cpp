#include "support/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>

#include "support/rng.hpp"

namespace zelvorin::fs {

namespace {

constexpr int kNameAttempts = 128;
constexpr int kLinkHops = 40;  // as many as the kernel follows in one path

ReplaceError system_error(int error, std::string prefix = {}) {
  std::error_code code(error, std::generic_category());
  return {code, prefix + code.message()};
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

}  // namespace

std::expected<void, ReplaceError> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view contents) {
  const auto resolved = link_target(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& target = *resolved;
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

  // The new file takes the old one's permissions (a read-only file stays read-only).
  std::expected<void, ReplaceError> written;
  struct stat replaced {};
  if (::stat(target.c_str(), &replaced) == 0 && ::fchmod(fd, replaced.st_mode & 07777) != 0) {
    written = std::unexpected(system_error(errno));
  }
  if (written) written = write_all(fd, contents);
  // The data must be on the disk before the rename makes it the file: otherwise a crash right
  // after the rename could leave an empty file where the old one was.
  if (written && ::fsync(fd) != 0) written = std::unexpected(system_error(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(system_error(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(error, "failed to persist temporary file: "));
  }
  return {};
}

}  // namespace zelvorin::fs
