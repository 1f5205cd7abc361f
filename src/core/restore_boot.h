// The staged restore swapped in at start-up, before anything opens the database.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace pellory::restore_boot {

// A restore that could not be done; the message is for the user and the staged files stay for the next start.
struct RestoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Swaps restore/pending.db in for `db_file`. Empty text: nothing was staged. Otherwise the message for the user.
std::string apply_pending(const std::filesystem::path& data_dir, const std::filesystem::path& db_file);

// Puts `copy` back as `db_file` (its log and shared-memory files go), after a failed start-up left the file
// half-changed; the copy itself stays. Every connection to `db_file` must be closed. Throws when it cannot.
void put_back(const std::filesystem::path& copy, const std::filesystem::path& db_file);

}  // namespace pellory::restore_boot
