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

// A staged database that could not serve: the swap did not happen, the staged file was moved aside and the
// message (already logged) is for the user.
struct RestoreRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Why `file` cannot take the database's place, or empty text when it opens as SQLite, passes its quick check and
// holds the customer table. Uses SQLite alone, not the program's database layer.
std::string why_unusable(const std::filesystem::path& file);

// Swaps restore/pending.db in for `db_file`. Empty text: nothing was staged. Otherwise the message for the user.
// A staged file that `why_unusable` refuses throws RestoreRefused and leaves the database as it was.
std::string apply_pending(const std::filesystem::path& data_dir, const std::filesystem::path& db_file);

// Puts `copy` back as `db_file` (its log and shared-memory files go), after a failed start-up left the file
// half-changed; the copy itself stays. Every connection to `db_file` must be closed. Throws when it cannot.
void put_back(const std::filesystem::path& copy, const std::filesystem::path& db_file);

}  // namespace pellory::restore_boot
