// The studio's page and the scripts it loads, built into the tool so that it works offline and
// wherever it is installed.
#pragma once

#include <string_view>

namespace vortell::tool {

struct StudioAsset {
  std::string_view name;  // as served under /static/ (the page itself is "index.html")
  const char* content_type;
  std::string_view bytes;
  bool ours;  // one of the page's own files, which name each other with {{TOKEN}} for the token
};

// Nothing for a name that is not one of the fixed list.
const StudioAsset* FindStudioAsset(std::string_view name);

}  // namespace vortell::tool
