/*
 * Follows symbolic links one at a time, at most 40 steps, to the path they finally name.
 */
#include "base/follow_links.h"

#include <filesystem>

namespace tolvik {

std::string FollowLinks(const std::string& path) {
  std::filesystem::path p(path);
  for (int step = 0; step < 40; ++step) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) || ec) break;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    // Relative targets resolve against the link's folder: a/l naming b gives a/b.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p.string();
}

}  // namespace tolvik
