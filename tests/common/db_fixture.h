// A fresh SQLite file for tests that need the database layer.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "core/db/db.h"

namespace pellory::testing {

inline std::filesystem::path fresh_db(const std::string& tag) {
  static std::mt19937_64 rng{std::random_device{}()};
  auto dir = std::filesystem::temp_directory_path() / ("pellory-unit-" + tag + "-" + std::to_string(rng()));
  std::filesystem::create_directories(dir);
  auto file = dir / "test.db";
  db::open(file);
  return file;
}

}  // namespace pellory::testing
