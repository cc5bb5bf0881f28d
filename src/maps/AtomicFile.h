// A file that appears whole under its name or not at all, and is on the disk
// before it appears.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta::maps {

// Writes under a temporary name in the same folder, flushes it to the disk
// (fsync), renames it into place and syncs the folder. A symbolic link is
// written through: the file it leads to is replaced and the link stays. On
// any failure (a full disk, a file-size limit, a folder that cannot be
// written; an empty path, or a folder, FIFO or device under the name, which
// a rename would replace) the temporary file is removed, what is under the
// name is left as it was, and EMapOutputError says what failed, with the
// system's reason.
void WriteFileDurably(const std::filesystem::path& path, std::string_view content);

}  // namespace orvanta::maps
