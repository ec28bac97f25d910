/*
 * Builds error texts: FormatMessage fills only the first "%s"; MessageOf takes our exceptions'
 * whole message over what().
 */
#include "base/exception.h"

namespace tolvik {

std::string FormatMessage(std::string_view format, std::string_view arg) {
  std::string out;
  const auto pos = format.find("%s");
  // Without "%s" the format comes back unchanged and arg is dropped.
  if (pos == std::string_view::npos) return std::string(format);
  out.append(format.substr(0, pos));
  out.append(arg);
  out.append(format.substr(pos + 2));
  return out;
}

std::string MessageOf(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
  return e.what();
}

}  // namespace tolvik
