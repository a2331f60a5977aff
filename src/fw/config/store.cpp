/*
 * Holds JSON key-value stores in memory, writes them to files and offers them to pages as
 * commands. The registry keeps one Store per normalised path; a change updates the data, sets a
 * due time and wakes a single saver thread, which writes whatever is due. A write refused for a
 * passing reason gets a new due time with a growing pause. Locks are taken in the order save
 * mutex, registry mutex, store mutex, and no store mutex is held when the registry is called.
 * Pages first load a store, then name it by resource id in later calls.
 */
#include "fw/config/store.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "fw/core/app.hpp"
#include "util/atomic_file.hpp"
#include "util/passing_failure.hpp"
#include "util/file.hpp"
#include "util/thread.hpp"
#include "util/windows_path.hpp"
#include "util/wtf8.hpp"

namespace ruva::fw {

namespace {

// A missing or empty file counts as an empty store. Unreadable or non-object content is a failure
// instead, so that a damaged file is not taken for an empty one and overwritten by the next save.
util::Result<util::Json> read_store_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return util::Json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::fail(fmt::format("the store file {} could not be opened", util::path_shown(path)));
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) return util::Json::object();
  auto parsed = util::parse_json(text.str(), util::DuplicateKeys::Allow);
  if (!parsed) return util::fail(fmt::format("the store file {} could not be read: {}", util::path_shown(path), parsed.error()));
  if (!parsed->is_object())
    return util::fail(fmt::format("the store file {} could not be read: it does not hold a JSON object", util::path_shown(path)));
  return std::move(*parsed);
}

// A save killed between writing its temporary file and the rename leaves that file behind;
// nothing else writes "<store>.tmp-XXXXXX", so the first open of the store clears them.
void remove_stale_temporaries(const std::filesystem::path& path) {
  // For "settings.json" the prefix is "settings.json.tmp-", 18 bytes, so only regular files with
  // names of exactly 24 bytes match. Removal errors are ignored, since a leftover does no harm to
  // opening the store.
  std::error_code ec;
  auto prefix = util::path_to_utf8(path.filename()) + ".tmp-";
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    auto name = util::path_to_utf8(entry.path().filename());
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry.is_regular_file(ec))
      std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

Store::Store(StoreRegistry& registry, std::filesystem::path path, StoreOptions options, util::Json data)
    : registry_(registry), path_(std::move(path)), options_(options), data_(std::move(data)) {}

std::optional<util::Json> Store::get(const std::string& key) const {
  std::lock_guard g(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(const std::string& key) const {
  std::lock_guard g(mutex_);
  return data_.contains(key);
}

void Store::set(const std::string& key, util::Json value) {
  {
    std::lock_guard g(mutex_);
    data_[key] = std::move(value);
  }
  // Called after the lock is released: changed() takes mutex_ again, and then the registry's
  // mutex, which the saver thread holds while it locks stores. Calling it inside the block could
  // deadlock.
  changed();
}

bool Store::erase(const std::string& key) {
  bool removed;
  {
    std::lock_guard g(mutex_);
    removed = data_.erase(key) > 0;
  }
  // Erasing an absent key changes nothing, so it schedules no save.
  if (removed) changed();
  return removed;
}

void Store::clear() {
  {
    std::lock_guard g(mutex_);
    data_ = util::Json::object();
  }
  changed();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

util::Json Store::entries() const {
  std::lock_guard g(mutex_);
  return data_;
}

std::size_t Store::length() const {
  std::lock_guard g(mutex_);
  return data_.size();
}

util::Result<void> Store::save() {
  // One writer at a time, and the content is taken under that lock, so an older content can
  // never land on disk after a newer one.
  std::lock_guard w(save_mutex_);
  std::string text;
  {
    std::lock_guard g(mutex_);
    // Cleared under the same lock that takes the content: a change arriving afterwards sets a new
    // due time and is written by a later save.
    save_due_.reset();
    // Invalid UTF-8 in a text is written as the replacement character; the strict handler would
    // throw here.
    text = data_.dump(2, ' ', false, util::Json::error_handler_t::replace);
  }
  StoreRegistry::SaveObserver observer;
  {
    std::lock_guard g(registry_.mutex_);
    // The observer is copied out so that it runs without the registry's mutex, which it would
    // otherwise block for every store.
    observer = registry_.save_observer_;
  }
  util::PassingFailureWatch watch;
  const std::error_code refused = observer ? observer(path_) : std::error_code{};
  util::Result<void> written;
  if (refused) {
    util::note_if_passing(refused);
    written = util::fail(fmt::format("the store file {} could not be written: {}", util::path_shown(path_), refused.message()));
  } else {
    written = util::write_file_atomically(path_, text);
  }
  if (written) {
    // A success ends the series of refusals, so the next one starts again from the shortest pause.
    retry_pause_ = kStoreRetryFirst;
  } else if (watch.seen()) {
    // The content stays here: it is written again by itself, not only with a later change, so a
    // page that asked for the save and went meanwhile loses nothing.
    const auto due = util::clock().now() + retry_pause_;
    // The due time above uses the pause before doubling. Successive refusals thus wait one, two,
    // then four times the first pause, until the cap is reached.
    retry_pause_ = std::min<util::Clock::Duration>(retry_pause_ * 2, kStoreRetryMost);
    {
      std::lock_guard g(mutex_);
      // A change made during the write may have set a due time already; the earlier of the two is
      // kept.
      if (!save_due_ || due < *save_due_) save_due_ = due;
    }
    registry_.schedule(*this, due);
  }
  return written;
}

// The file is read before anything is touched, so a failed read leaves the data and its pending
// save alone. On success unsaved changes are dropped together with their due time.
util::Result<void> Store::reload() {
  auto data = RUVA_TRY(read_store_file(path_));
  std::lock_guard g(mutex_);
  data_ = std::move(data);
  save_due_.reset();
  return {};
}

void Store::changed() {
  // With automatic saving off no due time is set, so the change stays in memory until save() is
  // called; save_waiting() passes such a store by.
  if (!options_.auto_save) return;
  auto due = util::clock().now() + *options_.auto_save;
  {
    std::lock_guard g(mutex_);
    save_due_ = due;  // a later change moves the save further out
  }
  registry_.schedule(*this, due);
}

StoreRegistry::StoreRegistry(std::function<util::Result<std::filesystem::path>()> base_folder)
    : base_folder_(std::move(base_folder)) {}

// Stops the saver without writing pending changes, so save_waiting() has to run earlier. The mutex
// is released before the join because the saver needs it to see the flag and leave.
StoreRegistry::~StoreRegistry() {
  {
    std::lock_guard g(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (saver_.joinable()) saver_.join();
}

// Stores are collected under the locks and saved after them, since save() takes both mutexes
// itself. Failures are not reported.
void StoreRegistry::save_waiting() {
  std::vector<std::shared_ptr<Store>> due;
  {
    std::lock_guard g(mutex_);
    for (auto& [path, store] : stores_) {
      std::lock_guard s(store->mutex_);
      if (store->save_due_) due.push_back(store);
    }
  }
  for (auto& store : due) (void)store->save();
}

util::Result<std::filesystem::path> StoreRegistry::resolve(const std::string& name) const {
  auto relative = util::path_from_utf8(name);
  // Store names come from pages: they name a file inside the application's folder, never the
  // folder itself (".", "sub/") or anything outside it. The name is judged both as this system
  // reads it and as Windows would, so a drive ("C:x"), a share ("\\server\share"), a root
  // ("\x", "/etc/passwd") or a ".." between backslashes leaves nothing on either.
  bool escapes = relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory();
  // Any ".." part is refused, even where the path would end up inside the folder, as in
  // "a/../b.json".
  for (const auto& part : relative)
    if (part == "..") escapes = true;
  // Normalising leaves "sub/" with an empty file name and "." with ".", and both are refused;
  // "sub/prefs.json" passes.
  auto file = relative.lexically_normal().filename();
  if (file.empty() || file == "." || file == "..") escapes = true;
  auto windows_parts = util::windows_path_components(name);
  // Where the backslash is an ordinary character, "sub\" would look like a plain file name, so a
  // trailing one is checked by hand.
  if (name.ends_with('\\') || windows_parts.empty() || windows_parts.back().kind != util::WindowsPathPart::Name) escapes = true;
  for (const auto& part : windows_parts)
    if (part.kind != util::WindowsPathPart::Name && part.kind != util::WindowsPathPart::Current) escapes = true;
  if (escapes) return util::fail(fmt::format("the store path {} must name a file inside the data folder", name));
  return RUVA_TRY(base_folder_()) / relative;
}

// Normalising first makes "a/./b.json" and "a/b.json" share one Store. The registry stays locked
// through the read, so two callers cannot create two stores for one file. If the store is already
// open, the new options are ignored.
util::Result<std::shared_ptr<Store>> StoreRegistry::open(const std::string& name, StoreOptions options) {
  auto path = RUVA_TRY(resolve(name)).lexically_normal();
  std::lock_guard g(mutex_);
  if (auto it = stores_.find(path); it != stores_.end()) return it->second;
  // No Store exists for this path yet, so no save through this registry can be using one of these
  // files.
  remove_stale_temporaries(path);
  auto data = RUVA_TRY(read_store_file(path));
  std::shared_ptr<Store> store(new Store(*this, path, options, std::move(data)));
  stores_.emplace(path, store);
  return store;
}

void StoreRegistry::on_save(SaveObserver observer) {
  std::lock_guard g(mutex_);
  save_observer_ = std::move(observer);
}

// The arguments are unused: the saver works out its next wake-up from the stores' own due times.
// Callers must therefore set save_due_ first. The thread is started by the first call and reused
// afterwards.
void StoreRegistry::schedule(Store&, util::Clock::Instant) {
  std::lock_guard g(mutex_);
  if (stopping_) return;
  if (!saver_.joinable()) saver_ = util::spawn_thread("store-autosave", [this] { saver_loop(); });
  // The counter lets the waiting loop tell a real request from a spurious wake-up.
  ++wake_generation_;
  wake_.notify_all();
}

// Each round scans the stores for those due now and for the earliest later time, then saves or
// sleeps. With due times 100 ms and 400 ms ahead it sleeps 100 ms, saves the first store and plans
// again.
void StoreRegistry::saver_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<util::Clock::Instant> next;
    std::vector<std::shared_ptr<Store>> due;
    auto now = util::clock().now();
    for (auto& [path, store] : stores_) {
      std::lock_guard s(store->mutex_);
      if (!store->save_due_) continue;
      if (*store->save_due_ <= now)
        due.push_back(store);
      else if (!next || *store->save_due_ < *next)
        next = store->save_due_;
    }
    if (!due.empty()) {
      // save() locks the registry's mutex for the observer, so it must be free here. The shared
      // pointers in the list keep the stores alive meanwhile.
      lock.unlock();
      // Nobody waits for an automatic save; one refused for now comes due again by itself.
      for (auto& store : due) (void)store->save();
      lock.lock();
      // Due times may have changed while the lock was open, so the plan is made anew instead of
      // sleeping on the old one.
      continue;
    }
    // Read under the same lock as the scan, so a request made after it changes the counter and
    // ends the wait.
    auto seen = wake_generation_;
    auto replan = [&] { return stopping_ || wake_generation_ != seen; };
    if (next)
      util::clock().wait_until(lock, wake_, *next, replan);
    else
      wake_.wait(lock, replan);
  }
}

namespace {

struct StoreCall {
  App& app;
  Invocation& invocation;
  util::Json args;
  void ok(const util::Json& value) { invocation.responder.resolve_json(util::to_json_text(value)); }
  void fail(const std::string& text, std::string code = {}) { invocation.responder.reject(text, std::move(code)); }
};

// Common entry of the store commands: it finds the registry, parses the arguments and, where
// needed, looks up the store before running the body. An empty text counts as {}, while a body
// that is not text is refused as invalid arguments.
void store_command(App& app, Invocation& invocation,
                   const std::function<void(StoreCall&, StoreRegistry&, const std::shared_ptr<Store>&)>& body,
                   bool needs_store = true) {
  auto registry = app.state<StoreRegistry>();
  const auto* text = std::get_if<std::string>(&invocation.body);
  auto args = text ? util::parse_json(text->empty() ? "{}" : *text) : util::Result<util::Json>(util::fail("raw"));
  StoreCall call{app, invocation, args && args->is_object() ? *args : util::Json::object()};
  if (!registry) return call.fail("the store component is not initialised");
  if (!args || !args->is_object()) return call.fail("invalid args for command " + invocation.command);
  std::shared_ptr<Store> store;
  if (needs_store) {
    auto rid = call.args.find("rid");
    // The type is checked before the conversion, so a negative, fractional or textual id gets the
    // ordinary refusal.
    if (rid == call.args.end() || !rid->is_number_unsigned() ||
        !(store = app.resources()->get<Store>(rid->get<std::uint64_t>())))
      return call.fail("the store resource id is unknown or closed");
  }
  body(call, *registry, store);
}

std::optional<std::string> key_of(const util::Json& args) {
  auto it = args.find("key");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void save_and_answer(StoreCall& c, const std::shared_ptr<Store>& store) {
  util::PassingFailureWatch watch;
  auto saved = store->save();
  if (saved)
    c.ok(nullptr);
  else
    c.fail(saved.error(), watch.seen() ? kRefusalRetryLater : "");
}

}  // namespace

Component store_component(std::function<util::Result<std::filesystem::path>(App&)> base_folder) {
  return Component{"store", [base_folder = std::move(base_folder)](App& app) -> util::Result<void> {
    auto registry = std::make_shared<StoreRegistry>([&app, base_folder] { return base_folder(app); });
    app.manage(registry);
    // The program's end (the loop's) writes what is still waiting: a change not saved yet, a save
    // refused for now.
    app.before_end([weak = std::weak_ptr<StoreRegistry>(registry)] {
      // The hook holds only a weak reference, so it does not prolong the registry's life and does
      // nothing once that is gone.
      if (auto stores = weak.lock()) stores->save_waiting();
    });
    using S = const std::shared_ptr<Store>&;
    auto define = [&app](const char* name, std::function<void(StoreCall&, StoreRegistry&, S)> body,
                         bool needs_store = true) {
      app.define_framework_command(std::string("plugin:store|") + name,
                                   [body, needs_store](App& a, Invocation& inv) { store_command(a, inv, body, needs_store); });
    };
    auto open = [](StoreCall& c, StoreRegistry& registry, S) {
      auto path = c.args.find("path");
      if (path == c.args.end() || !path->is_string()) return c.fail("missing text argument `path`");
      StoreOptions options;
      if (auto o = c.args.find("options"); o != c.args.end() && o->is_object()) {
        auto auto_save = o->find("autoSave");
        // autoSave false turns automatic saving off and an unsigned number sets the delay, so 250
        // means 250 ms. Other values, true among them, keep the default.
        if (auto_save != o->end() && auto_save->is_boolean() && !auto_save->get<bool>()) options.auto_save.reset();
        if (auto_save != o->end() && auto_save->is_number_unsigned())
          options.auto_save = std::chrono::milliseconds(auto_save->get<std::uint64_t>());
      }
      auto store = registry.open(path->get<std::string>(), options);
      if (!store) return c.fail(store.error());
      // The answer is the resource id that later calls pass back as `rid`.
      c.ok(c.app.resources()->add(*store));
    };
    define("load", open, false);
    define("get_store", open, false);
    // A call without its key is refused: it must never read or write an entry named "".
    auto keyed = [&define](const char* name, std::function<void(StoreCall&, S, const std::string&)> body) {
      define(name, [body](StoreCall& c, StoreRegistry&, S s) {
        auto key = key_of(c.args);
        if (!key) return c.fail("missing text argument `key`");
        body(c, s, *key);
      });
    };
    keyed("get", [](StoreCall& c, S s, const std::string& key) {
      auto value = s->get(key);
      // The second item tells a stored null, [null, true], from a missing key, [null, false].
      c.ok(util::Json::array({value ? *value : util::Json(nullptr), value.has_value()}));
    });
    keyed("has", [](StoreCall& c, S s, const std::string& key) { c.ok(s->has(key)); });
    keyed("set", [](StoreCall& c, S s, const std::string& key) {
      auto value = c.args.find("value");
      // A call without a value stores null under the key instead of failing.
      s->set(key, value == c.args.end() ? util::Json(nullptr) : *value);
      c.ok(nullptr);
    });
    keyed("delete", [](StoreCall& c, S s, const std::string& key) { c.ok(s->erase(key)); });
    define("clear", [](StoreCall& c, StoreRegistry&, S s) {
      s->clear();
      c.ok(nullptr);
    });
    // Stores keep no default entries, so a reset empties the store just as clear does.
    define("reset", [](StoreCall& c, StoreRegistry&, S s) {
      s->clear();
      c.ok(nullptr);
    });
    define("keys", [](StoreCall& c, StoreRegistry&, S s) { c.ok(s->keys()); });
    define("values", [](StoreCall& c, StoreRegistry&, S s) {
      util::Json values = util::Json::array();
      // Held in a name: a range over the items of a temporary would outlive it.
      auto entries = s->entries();
      for (auto& [k, v] : entries.items()) values.push_back(v);
      c.ok(values);
    });
    define("entries", [](StoreCall& c, StoreRegistry&, S s) {
      util::Json pairs = util::Json::array();
      auto entries = s->entries();
      for (auto& [k, v] : entries.items()) pairs.push_back(util::Json::array({k, v}));
      c.ok(pairs);
    });
    define("length", [](StoreCall& c, StoreRegistry&, S s) { c.ok(s->length()); });
    define("reload", [](StoreCall& c, StoreRegistry&, S s) {
      auto r = s->reload();
      if (r)
        c.ok(nullptr);
      else
        c.fail(r.error());
    });
    define("save", [](StoreCall& c, StoreRegistry&, S s) { save_and_answer(c, s); });
    return {};
  }};
}

}  // namespace ruva::fw
