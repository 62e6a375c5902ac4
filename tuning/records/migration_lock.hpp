#pragma once
// The process-wide per-path mutex that serialises the conversion of a legacy array file, so two
// threads of one process never convert the same file at once. (Processes are kept apart by the
// file lock the record files take, see record_file.hpp.)

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>

namespace zelvorin::util {

// The map keeps this many mutexes of paths no one is converting; a mutex someone holds a handle
// to is never dropped, so every caller converting a path shares one mutex, however many other
// paths come and go meanwhile.
inline constexpr std::size_t kMigrationLockCapacity = 128;

// The mutex of `path` (keyed by its canonical form, or the path as given when it has none).
std::shared_ptr<std::mutex> migration_lock(const std::filesystem::path& path);

}  // namespace zelvorin::util
