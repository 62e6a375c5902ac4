#pragma once
// The file plumbing of the record files: opening a path only when it names a regular file,
// writing a whole text to a descriptor, and giving a file new contents while it stays the file it
// was to its users.
//
// replace_file gives a file new contents in one step: the new text goes to a temporary file in
// the target's own folder, is flushed to the disk, and is renamed over the target. A reader, or a
// writer that is interrupted half-way, sees either the whole old file or the whole new one, never
// a mix. The temporary file is ".tmp" followed by six random letters and digits, created new
// (never over an existing file); on any failure it is removed again.
//
// The replaced file stays the file it was to its users: a symbolic link at the path is followed
// and keeps pointing to the new contents, and the new file keeps the old one's owner, group and
// permission bits. A FIFO, a device or a socket at the path is refused before anything is
// written: a rename would put a plain file in its place.

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelvorin::fs {

struct ReplaceError {
  std::error_code code;  // the operating system's error, when there is one
  std::string message;   // the text callers show
};

// How a write reaches the file: ::write, or in tests a stand-in that fails or stops short.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

// How the room for `length` bytes from `offset` is claimed on the disk: allocate_room, or in tests
// a stand-in that refuses. Returns 0, or -1 with errno set.
using ClaimCall = int (*)(int fd, off_t offset, off_t length);

// Gives the file its blocks for the range, as fallocate(2) without flags does: a range past the
// end makes the file that much longer.
int allocate_room(int fd, off_t offset, off_t length);

// The calls a write in place makes to change the file.
struct InPlaceCalls {
  WriteCall write = ::write;
  ClaimCall claim = allocate_room;
};

// Writes the whole text to an open descriptor, going on after short writes and interruptions.
// A descriptor opened for appending gets the text from one write call unless the disk fills.
std::expected<void, ReplaceError> write_all(int fd, std::string_view contents, WriteCall write = ::write);

// Everything from the descriptor's position to the end of the file.
std::expected<std::string, ReplaceError> read_all(int fd);

// Opens `path` with the open(2) `flags` (and `mode` when they create it) only when it names a
// regular file, links followed. Opening never waits (a FIFO without a writer would block for
// good) and a device is never opened: anything else is refused with an invalid-argument error
// naming the path, and a folder with the system's "Is a directory". The descriptor is returned
// in blocking mode, close-on-exec; the caller closes it.
std::expected<int, ReplaceError> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0666);

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view contents);

// Gives the file a caller named new contents, as replace_file does, except where a replacement
// would split the file from its users: a file with more than one name (hard links), or one whose
// owner this process cannot give to a new file, is written in place, so that every name sees the
// new text and the owner stays. A folder at the path is refused, as a FIFO is, before anything
// is written.
//
// A write in place keeps the old text whole should it fail. It reads the old text first (the
// file must be readable as well as writable), then claims on the disk the room the new text
// needs before the first old byte changes: fallocate(2) over the new text's length or, on a file
// system that cannot allocate ahead, zeros written past the old end. When the room cannot be
// had, the error is returned with the file as it was (a claim that made it longer is cut back).
// A write or flush that fails after that all the same has the old text written back and the file
// cut to its old length; the old text's end is cut away only once the new text is on the disk.
// Only a second failure, while the old text goes back, leaves the file partly written.
std::expected<void, ReplaceError> rewrite_file(const std::filesystem::path& target, std::string_view contents);

// rewrite_file making the calls given for a write in place, so that tests can fill the disk.
std::expected<void, ReplaceError> rewrite_file_with(const std::filesystem::path& target, std::string_view contents,
                                                    const InPlaceCalls& calls);

}  // namespace zelvorin::fs
