#pragma once

#include <filesystem>

namespace velm {

// The folder holding Velm's own files: $XDG_DATA_HOME/Velm (default ~/.local/share/Velm),
// created on demand with mode 0700; the temporary folder's Velm folder when it cannot be made or is
// not this user's. Whichever is used belongs to this user and is closed to others.
std::filesystem::path applicationSupportFolder();

} // namespace velm
