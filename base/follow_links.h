// Where a path finally leads, for writes that must replace the file a link names rather
// than the link itself.
#pragma once

#include <string>

namespace tolvik {

// The file `path` finally names: symbolic links (also chains of them, relative or
// absolute) are followed; a path that is no link comes back as it is. A loop of links
// ends after 40 steps, and the move to its end fails later. Any thread; never throws but bad_alloc.
std::string FollowLinks(const std::string& path);

}  // namespace tolvik
