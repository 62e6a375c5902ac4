#include "tuning/records/migration_lock.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zelvorin::util {

namespace {

struct LockMap {
  std::mutex guard;
  // In insertion order, oldest first; few enough entries that a scan beats a second index.
  std::vector<std::pair<std::string, std::shared_ptr<std::mutex>>> entries;
};

LockMap& lock_map() {
  static auto* map = new LockMap;  // lives as long as the process, past static destruction
  return *map;
}

// Drops the oldest entries nobody holds until there is room for one more. An entry whose mutex
// a caller still holds stays: dropping it would hand the next caller of that path a second
// mutex while the first may be locked.
void make_room(std::vector<std::pair<std::string, std::shared_ptr<std::mutex>>>& entries) {
  auto at = entries.begin();
  while (entries.size() >= kMigrationLockCapacity && at != entries.end()) {
    if (at->second.use_count() == 1) {
      at = entries.erase(at);
    } else {
      ++at;
    }
  }
}

}  // namespace

std::shared_ptr<std::mutex> migration_lock(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  std::string key = error ? path.string() : canonical.string();

  LockMap& map = lock_map();
  std::lock_guard hold(map.guard);
  auto found = std::find_if(map.entries.begin(), map.entries.end(), [&](const auto& e) { return e.first == key; });
  if (found != map.entries.end()) return found->second;
  make_room(map.entries);
  auto mutex = std::make_shared<std::mutex>();
  map.entries.emplace_back(std::move(key), mutex);
  return mutex;
}

}  // namespace zelvorin::util
