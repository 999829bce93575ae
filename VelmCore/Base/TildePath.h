#pragma once

#include <string>

namespace velm {

// A path as the user typed it, with a leading "~" expanded: "~" and "~/..." name this user's home
// folder ($HOME, else the password database's entry), "~name" and "~name/..." that user's. Anything
// else, and a "~name" of no known user, comes back unchanged.
std::string expandingTilde(const std::string& path);

} // namespace velm
