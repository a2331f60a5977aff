#pragma once
// The key-value store component: JSON object files of keys and values, one store object per
// file in the process (so the pages and the back-end never overwrite each other's keys),
// saved automatically a moment after a change and always replaced atomically on disk. A save the
// disk refuses for now (full, read-only, an I/O error) is made again by itself, and what is still
// unsaved when the program ends is written then.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::fw {

class App;
struct Component;

// The pause before a save refused for now is made again, doubling after each refusal up to the most.
inline constexpr std::chrono::seconds kStoreRetryFirst{1};
inline constexpr std::chrono::seconds kStoreRetryMost{10};

struct StoreOptions {
  std::optional<std::chrono::milliseconds> auto_save = std::chrono::milliseconds(100);  // none: save only when asked
};

class StoreRegistry;

class Store {
 public:
  const std::filesystem::path& path() const { return path_; }

  std::optional<util::Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, util::Json value);
  bool erase(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;
  util::Json entries() const;  // the whole object, in key order
  std::size_t length() const;

  // Writes the file now.
  util::Result<void> save();
  // Reads the file again, dropping unsaved changes.
  util::Result<void> reload();

 private:
  friend class StoreRegistry;
  Store(StoreRegistry& registry, std::filesystem::path path, StoreOptions options, util::Json data);
  void changed();

  StoreRegistry& registry_;
  const std::filesystem::path path_;
  const StoreOptions options_;
  std::mutex save_mutex_;  // taken before mutex_
  mutable std::mutex mutex_;
  util::Json data_;
  std::optional<util::Clock::Instant> save_due_;
  util::Clock::Duration retry_pause_ = kStoreRetryFirst;  // under save_mutex_
};

class StoreRegistry {
 public:
  // Relative store names resolve against the folder that `base_folder` answers.
  explicit StoreRegistry(std::function<util::Result<std::filesystem::path>()> base_folder);
  ~StoreRegistry();
  StoreRegistry(const StoreRegistry&) = delete;
  StoreRegistry& operator=(const StoreRegistry&) = delete;

  // The store for `name`, opened on first use and shared afterwards (the first options stay).
  // A file that exists but cannot be read as a JSON object is an error, never replaced.
  util::Result<std::shared_ptr<Store>> open(const std::string& name, StoreOptions options = {});

  // Writes, once, every store with a save due (a change not saved yet, a save refused for now).
  void save_waiting();

  // Called before every write of a store file, on the writing thread (tests count and pace writes);
  // an error it answers stands for the write's own (a test's full disk).
  using SaveObserver = std::function<std::error_code(const std::filesystem::path&)>;
  void on_save(SaveObserver observer);

 private:
  friend class Store;
  util::Result<std::filesystem::path> resolve(const std::string& name) const;
  void schedule(Store& store, util::Clock::Instant due);
  void saver_loop();

  std::function<util::Result<std::filesystem::path>()> base_folder_;
  SaveObserver save_observer_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
  std::thread saver_;
  std::uint64_t wake_generation_ = 0;  // bumped on every schedule so the saver re-plans
  bool stopping_ = false;
};

// The "store" component: the registry as managed state and the pages' "plugin:store|..." commands;
// the ids pages get for their stores are the app's resource ids.
// `base_folder` names the folder relative store names resolve against.
Component store_component(std::function<util::Result<std::filesystem::path>(App&)> base_folder);

}  // namespace ruva::fw
