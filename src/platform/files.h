// File and thread calls that differ between operating systems: atomic moves, flushing to disk, thread names.
#pragma once

#include <filesystem>
#include <string>

namespace pellory::platform {

// Renames `from` to `to` in one step, replacing a file of that name; on failure `error` says why.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// Moves `from` to `to` in one step unless `to` exists: an existing file is never replaced, even when it appears
// between a check and the move. On Failed, `error` says why.
enum class MoveResult { Moved, Taken, Failed };
MoveResult move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// Forces a file's content (or a folder's entries) to the disk; false when that could not be done.
bool flush_file(const std::filesystem::path& file);
bool flush_folder(const std::filesystem::path& folder);

// Creates a new empty file with a unique name starting with `prefix` in `folder` and returns its path; throws
// std::runtime_error when none can be made.
std::filesystem::path create_unique_file(const std::filesystem::path& folder, const std::string& prefix);

// Names the calling thread as the OS shows it (truncated where the OS limits the length).
void name_this_thread(const std::string& name);

}  // namespace pellory::platform
