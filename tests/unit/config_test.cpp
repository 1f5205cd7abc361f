/*
 * Exercises the lookups of data folder, secret key and port against real environment variables and
 * real files. The fixture clears the variables and points HOME into a temporary folder, so a test
 * starts from "nothing configured" and `~` resolves inside that folder. Tests then set one
 * variable or write one file and call the lookup again, which must see the change at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "core/config.h"

using namespace pellory;
namespace fs = std::filesystem;

namespace {

// Each test gets its own folder and home, and the KF_* variables it sets are put back afterwards.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so TearDown
      // can unset it instead of leaving it empty.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    root_ = fs::temp_directory_path() / ("pellory-config-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i]) ::setenv(kVars[i], saved_[i]->c_str(), 1);
      else ::unsetenv(kVars[i]);
    }
    fs::remove_all(root_);
  }

  // Returns the raw bytes, so a stray newline in the key file would show up as a mismatch. A file
  // that cannot be opened reads as an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Index i here belongs to saved_[i]. HOME is listed because SetUp overwrites it.
  static constexpr const char* kVars[] = {"KF_DATA_DIR", "KF_SECRET_KEY", "KF_PORT", "HOME"};
  std::vector<std::optional<std::string>> saved_;
  fs::path root_;
};

TEST_F(Config, DataDirFromEnvironmentIsCreatedWithParents) {
  struct Case {
    std::string value;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"~/shop/a/b", root_ / "home" / "shop" / "a" / "b"},
      {(root_ / "x" / "y" / "z").string(), root_ / "x" / "y" / "z"},
  };
  for (const auto& c : cases) {
    ::setenv("KF_DATA_DIR", c.value.c_str(), 1);
    fs::path got = config::data_dir(config::FALLBACK_DIR);
    EXPECT_EQ(fs::weakly_canonical(got), fs::weakly_canonical(c.expected)) << c.value;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.value;
  }

  // A regular file stands where a parent folder is needed, so the folder cannot be created;
  // callers must get a ConfigError for that.
  std::ofstream(root_ / "plain-file") << "x";
  ::setenv("KF_DATA_DIR", (root_ / "plain-file" / "data").c_str(), 1);
  EXPECT_THROW(config::data_dir(config::FALLBACK_DIR), config::ConfigError);
}

TEST_F(Config, SecretKeyIsMadeOnceAndKept) {
  const fs::path file = root_ / "secret.key";
  std::string key = config::secret_key(root_);
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(read(file), key);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  EXPECT_EQ(config::secret_key(root_), key) << "a second start reads the same key";

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call. A key written by hand is trimmed and may have any length.
  std::ofstream(file, std::ios::trunc) << "  my-old-key \n";
  EXPECT_EQ(config::secret_key(root_), "my-old-key");

  // A file of whitespace counts as no key: a new one is made and replaces the content.
  std::ofstream(file, std::ios::trunc) << " \n\t\r\n";
  std::string fresh = config::secret_key(root_);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, key);
  EXPECT_EQ(read(file), fresh);
}

TEST_F(Config, SecretKeyFromEnvironmentWritesNoFile) {
  ::setenv("KF_SECRET_KEY", "from-env", 1);
  EXPECT_EQ(config::secret_key(root_), "from-env");
  EXPECT_FALSE(fs::exists(root_ / "secret.key"));
}

TEST_F(Config, PortMustBeAWholeNumber) {
  EXPECT_EQ(config::port_from_env(), 8010);
  for (const char* good : {"8011", " 9000 "}) {
    ::setenv("KF_PORT", good, 1);
    EXPECT_EQ(config::port_from_env(), std::stoi(good)) << good;
  }
  // A plain std::stoi would take "80.5" as 80 and "8010x" as 8010, so the whole text has to be
  // checked. 0 and 65536 lie just outside the valid range.
  for (const char* bad : {"abc", "80.5", "8010x", "0x1f90", "0", "65536", "-1"}) {
    ::setenv("KF_PORT", bad, 1);
    EXPECT_THROW(config::port_from_env(), config::ConfigError) << bad;
  }
}

}  // namespace
