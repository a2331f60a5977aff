#pragma once
// A fresh folder under the system's temporary directory, removed with its content afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/portable.hpp"
#include "util/file.hpp"

namespace testing_support {

class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() / ("ruva-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A temporary folder that a death test's child shares with its parent (one per test). On Linux
// the child is a fork and holds the parent's object; on Windows it is a new run of this binary
// that starts the test over, so the parent's folder travels in the environment and the child
// makes none of its own (it would never remove it, and the parent would look in the wrong one).
class SharedTempFolder {
 public:
  SharedTempFolder() {
    if (const char* inherited = std::getenv(kVariable); inherited && *inherited) {
      path_ = ruva::util::path_from_utf8(inherited);
      return;
    }
    owned_.emplace();
    path_ = owned_->path();
    set_environment(kVariable, ruva::util::path_to_utf8(path_));
  }
  ~SharedTempFolder() {
    if (owned_) unset_environment(kVariable);
  }
  SharedTempFolder(const SharedTempFolder&) = delete;
  SharedTempFolder& operator=(const SharedTempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  static constexpr char kVariable[] = "RUVA_TEST_SHARED_FOLDER";
  std::optional<TempFolder> owned_;
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
