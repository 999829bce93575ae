#pragma once

#include <filesystem>
#include <string_view>

namespace velm {

// Replaces `path` with `contents` atomically: a temporary file in the same folder is written,
// flushed to disk and renamed over the target. The file gets `mode` (0600 by default: the
// application's files can hold query texts). A failure throws VelmError and leaves any existing
// file exactly as it was. Temporaries that a killed process left beside `path` are removed first.
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0600);

} // namespace velm
