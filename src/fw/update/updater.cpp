/*
 * Gives the pages an updater: the check command fetches a release manifest and registers a newer
 * version as a resource, and the download and install commands work on that resource by its id.
 * Network and file work runs on the blocking pool, whose result or error answers the call. A
 * package goes from the transfer into memory, through the signature check, then into the resource
 * or straight to a folder of its own and the installer. A mutex guards the found update's changing
 * fields against a close from the page, and a busy flag admits one download or installation at a
 * time.
 */
#include "fw/update/updater.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <mutex>

#include "fw/core/app.hpp"
#include "fw/core/plugin_call.hpp"
#include "fw/http/http.hpp"
#include "fw/update/update_signature.hpp"
#include "util/json_reading.hpp"
#include "util/random.hpp"

namespace ruva::fw {

namespace {

using util::Json;

// The texts the pages classify a failed check by.
constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";
constexpr const char* kInsecure = "the update endpoint must use a secure protocol";
constexpr const char* kUnknownUpdateId = "the update resource id is unknown or closed";
constexpr const char* kNoReleaseKey = "this build has no release key to verify updates with: it installs none";

// ---- semantic versions ----

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // Empty for a release; otherwise the dot-separated parts after the dash, such as "rc" and "2".
  std::vector<std::string> pre;
};

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}
bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](unsigned char c) { return std::isdigit(c); });
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part, which
// the callers' checks then refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Reads a strict semantic version from the back: build part, pre-release part, then three numbers.
// The build part is cut first because it may itself hold a dash, as in "1.0.0+a-b"; it is checked
// but not kept, so it plays no role in precedence.
std::optional<Version> parse_version(std::string_view text) {
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // Leading zeros are refused in numeric parts, which compare relies on when it orders them by
      // length.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto part = core[i];
    if (!is_digits(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    // A number beyond 64 bits makes the whole version unreadable instead of wrapping.
    if (std::from_chars(part.data(), part.data() + part.size(), *fields[i]).ec != std::errc{}) return std::nullopt;
  }
  return v;
}

// Precedence of two versions: <0, 0, >0.
int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release ranks above its own pre-releases: 1.0.0 is newer than 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger one, so "2" comes before "10", and a
      // number of any length is ordered without converting it.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers come first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared parts are equal, so the version with more parts is newer: 1.0.0-rc.1 over 1.0.0-rc.
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// ---- the component's state ----

struct Updater {
  UpdaterSettings settings;
  // May be empty: checking and downloading still work then, while installing fails.
  UpdateInstaller installer;
  // Empty means the system's temporary folder.
  std::filesystem::path download_folder;
  std::shared_ptr<HttpClient> client;
  std::string current_version;
};

// An update a check found, until the page closes it.
struct FoundUpdate {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
  std::string endpoint_origin;
  HttpHeaders headers;  // the check's, for the endpoint's origin only

  // Guards the fields below. Those above are filled before the update is registered and only read
  // afterwards, so they are read without it.
  std::mutex mutex;
  bool busy = false;  // a download or an installation runs
  // Set for good by close; a download that starts its transfer later sees it and cancels.
  bool closed = false;
  std::shared_ptr<HttpTransfer> transfer;
  std::optional<std::vector<std::uint8_t>> package;  // downloaded and verified

  void close() {
    // Copied under the mutex and cancelled after its release; the copy keeps the transfer alive
    // even when BusyScope drops the update's reference meanwhile.
    std::shared_ptr<HttpTransfer> running;
    {
      std::lock_guard g(mutex);
      closed = true;
      running = transfer;
    }
    if (running) running->cancel();
  }
};

// Holds an update's busy flag for one download or installation.
class BusyScope {
 public:
  explicit BusyScope(FoundUpdate& update) : update_(update) {}
  util::Result<void> enter() {
    std::lock_guard g(update_.mutex);
    if (update_.busy) return util::fail("the update is already being downloaded or installed");
    // entered_ marks the scope that took the flag. A refused second scope leaves it false, so its
    // destructor does not clear the flag of the running one.
    entered_ = update_.busy = true;
    return {};
  }
  ~BusyScope() {
    if (!entered_) return;
    std::lock_guard g(update_.mutex);
    update_.busy = false;
    update_.transfer.reset();
  }

 private:
  FoundUpdate& update_;
  bool entered_ = false;
};

bool is_https(const std::string& url) {
  auto origin = url_origin(url);
  return origin && origin->starts_with("https://");
}

// Waits until the transfer ends: an empty optional marks the end, and a failed read returns its
// error instead of the text so far.
util::Result<std::string> read_all(HttpTransfer& transfer) {
  std::string text;
  for (;;) {
    auto chunk = RUVA_TRY(transfer.wait_read());
    if (!chunk) return text;
    text.append(chunk->begin(), chunk->end());
  }
}

}  // namespace

util::Result<Json> parse_update_manifest(const std::string& text) {
  // Read as every other JSON text is, repeated keys allowed as in any release manifest.
  auto manifest = util::read_json(text, util::DuplicateKeys::Allow);
  if (manifest) return std::move(*manifest);
  if (manifest.error().kind != util::JsonFault::Kind::Syntax)
    // Well-formed text the reader still refuses: a number beyond the range of a double.
    return util::fail("the release JSON could not be read: a number is out of range");
  const auto& fault = manifest.error();
  std::size_t at = std::min<std::size_t>(fault.byte > 0 ? fault.byte - 1 : 0, text.size());
  // The line end before the fault, if any (rfind from npos would search the whole text).
  auto line_start = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  auto column = line_start == std::string::npos ? at + 1 : at - line_start;
  return util::fail(fmt::format("the release JSON could not be read: syntax error at line {} column {}", line, column));
}

namespace {

// Fails for an endpoint that is not https, a failed transfer, a status outside 200 to 299 or
// unreadable JSON; check takes each of these as a reason to try the next endpoint.
util::Result<Json> fetch_manifest(const Updater& updater, const std::string& endpoint,
                                  std::optional<std::chrono::milliseconds> timeout, const HttpHeaders& headers) {
  if (!is_https(endpoint)) return util::fail(kInsecure);
  HttpRequest request;
  request.url = endpoint;
  request.headers = headers;
  // A caller's own Accept header is kept; the default is added only when there is none.
  if (!HttpHead{.headers = headers}.header("accept")) request.headers.emplace_back("Accept", "application/json");
  request.total_timeout = timeout;
  request.check_url = [](const std::string& url) -> util::Result<void> {
    if (is_https(url)) return {};
    return util::fail(kInsecure);
  };
  auto transfer = updater.client->start(std::move(request));
  auto head = RUVA_TRY(transfer->wait_head());
  if (head.status < 200 || head.status > 299) {
    transfer->cancel();
    return util::fail(kNoRelease);
  }
  return parse_update_manifest(RUVA_TRY(read_all(*transfer)));
}

util::Result<std::optional<std::string>> optional_text(const Json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return util::fail(fmt::format("{}: `{}` must be a text", kNoRelease, key));
  return std::optional<std::string>(it->get<std::string>());
}

// The manifest read: null when it offers no newer version, else the found update's answer.
util::Result<Json> evaluate_manifest(App& app, const Updater& updater, const Json& manifest,
                                     const std::string& endpoint, const HttpHeaders& headers) {
  if (!manifest.is_object()) return util::fail(fmt::format("{}: the release JSON is no object", kNoRelease));
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return util::fail(fmt::format("{}: `version` must be a text", kNoRelease));
  auto notes = RUVA_TRY(optional_text(manifest, "notes"));
  auto date = RUVA_TRY(optional_text(manifest, "pub_date"));
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return util::fail(fmt::format("{}: `platforms` must be an object", kNoRelease));
  // Asked before the platform is looked up, so a release that is not newer answers null even when
  // it has no package for this platform.
  if (!is_newer_version(version->get<std::string>(), updater.current_version)) return Json(nullptr);

  auto entry = platforms->find(kUpdatePlatform);
  if (entry == platforms->end())
    return util::fail(fmt::format("the platform {} was not found in the response platforms object", kUpdatePlatform));
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return util::fail(
        fmt::format("{}: the platform {} needs a text `url` and `signature`", kNoRelease, kUpdatePlatform));

  auto found = std::make_shared<FoundUpdate>();
  found->version = version->get<std::string>();
  found->date = date;
  found->body = notes;
  found->url = (*entry)["url"].get<std::string>();
  found->signature = (*entry)["signature"].get<std::string>();
  found->endpoint_origin = url_origin(endpoint).value_or("");
  found->headers = headers;
  // The weak pointer keeps the callback itself from holding the update alive; when it runs, it
  // cancels a download still under way.
  auto rid = app.resources()->add(found, [weak = std::weak_ptr<FoundUpdate>(found)] {
    if (auto f = weak.lock()) f->close();
  });
  return Json{{"rid", rid},
              {"version", found->version},
              {"currentVersion", updater.current_version},
              {"date", date ? Json(*date) : Json(nullptr)},
              {"body", notes ? Json(*notes) : Json(nullptr)}};
}

util::Result<Json> check(App& app, const Updater& updater, std::optional<std::chrono::milliseconds> timeout,
                         const HttpHeaders& headers) {
  // Nothing downloaded could pass its signature check.
  if (updater.settings.public_key.empty()) return util::fail(kNoReleaseKey);
  if (updater.settings.endpoints.empty()) return util::fail("the updater does not have any endpoints set");
  // Holds the latest endpoint's error, which is reported when none gave a readable manifest.
  std::string failure;
  for (const auto& endpoint : updater.settings.endpoints) {
    auto manifest = fetch_manifest(updater, endpoint, timeout, headers);
    if (!manifest) {
      failure = manifest.error();
      continue;  // the next endpoint may answer
    }
    // The first manifest that could be read decides, even when its content is then refused or
    // offers nothing newer; later endpoints are not asked.
    return evaluate_manifest(app, updater, *manifest, endpoint, headers);
  }
  return util::fail(failure);
}

void progress(App& app, const std::string& label, ResourceId rid, Json event) {
  // A window that went away meanwhile misses its progress; the download goes on.
  (void)app.emit_to(label, kUpdaterProgressEvent, util::to_json_text(Json{{"rid", rid}, {"event", std::move(event)}}));
}

// Downloads the package with progress events to `label` and verifies it.
util::Result<std::vector<std::uint8_t>> download(App& app, const Updater& updater, FoundUpdate& update,
                                                 const std::string& label, ResourceId rid) {
  HttpRequest request;
  request.url = update.url;
  // The two fallbacks differ, "-" here and "" in the stored origin, so two URLs without an origin
  // do not count as equal and no headers are sent.
  if (url_origin(update.url).value_or("-") == update.endpoint_origin) request.headers = update.headers;
  request.check_url = [](const std::string& url) -> util::Result<void> {
    if (is_https(url)) return {};
    return util::fail("the update download must use a secure protocol");
  };
  if (!is_https(update.url)) return util::fail("the update download must use a secure protocol");
  auto transfer = updater.client->start(std::move(request));
  {
    std::lock_guard g(update.mutex);
    // Storing the transfer and reading closed under one lock leaves no gap: either close finds the
    // transfer and cancels it, or this code sees closed and does so.
    update.transfer = transfer;
    if (update.closed) transfer->cancel();
  }
  auto head = RUVA_TRY(transfer->wait_head());
  if (head.status < 200 || head.status > 299) {
    transfer->cancel();
    return util::fail(fmt::format("the update download failed: HTTP status {} error ({} {})",
                                  head.status < 500 ? "client" : "server", head.status, head.status_text));
  }
  // Stays empty, and reaches the page as null, when the length header is missing or does not begin
  // with a number that fits.
  std::optional<std::uint64_t> total;
  if (auto length = head.header("content-length")) {
    std::uint64_t n = 0;
    if (std::from_chars(length->data(), length->data() + length->size(), n).ec == std::errc{}) total = n;
  }
  progress(app, label, rid, Json{{"kind", "started"}, {"total", total ? Json(*total) : Json(nullptr)}});
  std::vector<std::uint8_t> package;
  for (;;) {
    auto chunk = RUVA_TRY(transfer->wait_read());
    if (!chunk) break;
    package.insert(package.end(), chunk->begin(), chunk->end());
    progress(app, label, rid, Json{{"kind", "progress"}, {"chunkLength", chunk->size()}});
  }
  // Tells that all bytes arrived, not that they passed: the signature is checked after it, and a
  // failure there reaches the page as the call's error.
  progress(app, label, rid, Json{{"kind", "finished"}});
  RUVA_TRY(verify_update_signature(package, update.signature, updater.settings.public_key));
  return package;
}

// A plain file name for the package from its URL's last path segment.
std::string package_file_name(const std::string& url) {
  // Query and fragment are cut first, since they may hold slashes. A last segment "app%201.msi"
  // becomes "app_201.msi".
  auto path = std::string_view(url).substr(0, url.find_first_of("?#"));
  auto name = std::string(path.substr(path.rfind('/') + 1));
  for (auto& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  // A URL that ends in a slash leaves nothing, and a name of dots alone could mean the folder
  // itself or its parent.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "update-package";
  return name;
}

// A folder under `base` with a random name that nobody else made: create_directory answers false
// for a name that exists, so a folder planted under a guessed name is never taken over.
std::optional<std::filesystem::path> new_private_folder(const std::filesystem::path& base) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto name = util::random_hex(6);
    if (!name) return std::nullopt;
    std::error_code ec;
    auto folder = base / ("ruva-di-update-" + *name);
    if (std::filesystem::create_directory(folder, ec)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                   ec);
      return folder;
    }
    // No error here means the name was taken, so another one is tried, up to 16 in all; after a
    // real error there is no further attempt.
    if (ec) return std::nullopt;
  }
  return std::nullopt;
}

// Writes the verified package to a folder of its own and starts the installer on it.
util::Result<void> install(const Updater& updater, const FoundUpdate& update,
                           const std::vector<std::uint8_t>& package) {
  if (!updater.installer) return util::fail("no installer is available for updates");
  std::error_code ec;
  auto base = updater.download_folder.empty() ? std::filesystem::temp_directory_path(ec) : updater.download_folder;
  if (ec) return util::fail("the update could not be saved: " + ec.message());
  auto made = new_private_folder(base);
  if (!made) return util::fail("the update could not be saved: no folder for it");
  std::filesystem::path folder = std::move(*made);
  auto file = folder / package_file_name(update.url);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    // A stream that failed to open or write stays failed, so this one test covers opening, writing
    // and flushing. The block ends before the installer starts, so the file is closed by then.
    if (!out.flush()) {
      std::filesystem::remove_all(folder, ec);
      return util::fail("the update could not be saved: writing the package failed");
    }
  }
  // On success the folder stays, as the started installer may still read the file; on failure it
  // is removed together with the package.
  if (auto started = updater.installer(file, updater.settings.install_mode); !started) {
    std::filesystem::remove_all(folder, ec);
    return util::fail("the installer could not be started: " + started.error());
  }
  return {};
}

enum class Step { Download, Install, Both };

util::Result<Json> download_or_install(App& app, const Updater& updater, ResourceId rid, const std::string& label,
                                       Step step) {
  auto update = app.resources()->get<FoundUpdate>(rid);
  if (!update) return util::fail(kUnknownUpdateId);
  // Declared after update, so it is destroyed first and clears the flag while the update still
  // exists.
  BusyScope busy(*update);
  RUVA_TRY(busy.enter());
  std::optional<std::vector<std::uint8_t>> package;
  if (step == Step::Install) {
    // The package is copied so that the mutex is not held while installing; the stored one stays,
    // so a failed installation can be tried again without a new download.
    std::lock_guard g(update->mutex);
    package = update->package;
    if (!package) return util::fail("the update was not downloaded");
  } else {
    package = RUVA_TRY(download(app, updater, *update, label, rid));
  }
  // Only a plain download stores the package; Step::Both passes it straight on to install.
  if (step == Step::Download) {
    std::lock_guard g(update->mutex);
    update->package = std::move(package);
    return Json(nullptr);
  }
  RUVA_TRY(install(updater, *update, *package));
  return Json(nullptr);
}

util::Result<HttpHeaders> read_headers(const PluginCall& c) {
  HttpHeaders headers;
  auto it = c.args.find("headers");
  if (it == c.args.end() || it->is_null()) return headers;
  if (!it->is_object()) return util::fail(c.invalid("headers", "expected an object of texts"));
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return util::fail(c.invalid("headers", "expected an object of texts"));
    headers.emplace_back(name, value.get<std::string>());
  }
  return headers;
}

// Runs `work` on the blocking pool and answers the call with its outcome.
void answer_from_pool(App& app, const PluginCall& c, std::function<util::Result<Json>()> work) {
  // The responder is copied because the call object may be gone by the time the work ends.
  app.runtime().spawn_blocking_job<Json>(std::move(work)).then([responder = c.responder](util::Result<Json> r) {
    if (r)
      responder.resolve_json(util::to_json_text(*r));
    else
      responder.reject(r.error());
  });
}

}  // namespace

// False as well when either version cannot be read, so a release with a malformed version is not
// offered.
bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  return a && b && compare(*a, *b) > 0;
}

// No configuration text or no "updater" entry gives default settings rather than an error.
util::Result<UpdaterSettings> read_updater_settings(std::string_view config_json) {
  UpdaterSettings settings;
  if (config_json.empty()) return settings;
  auto config = RUVA_TRY(util::parse_json(config_json));
  auto entry = config.find("updater");
  if (entry == config.end()) return settings;
  // A member of the wrong type makes value throw, which becomes an error result here; a missing
  // one takes its default.
  try {
    settings.endpoints = entry->value("endpoints", std::vector<std::string>{});
    settings.public_key = entry->value("pubkey", "");
    settings.install_mode = entry->value("windowsInstallMode", "quiet");
  } catch (const Json::exception& e) {
    return util::fail(std::string("the updater configuration is malformed: ") + e.what());
  }
  return settings;
}

// A malformed configuration counts as having no key.
bool has_release_key(std::string_view config_json) {
  auto settings = read_updater_settings(config_json);
  return settings && !settings->public_key.empty();
}

Component updater_component(UpdaterOptions options) {
  return Component{
      "updater", [options = std::move(options)](App& app) -> util::Result<void> {
        // Shared by the registered commands and the jobs they start, which keeps it alive until
        // the last of them is gone.
        auto updater = std::make_shared<Updater>();
        updater->settings =
            options.settings ? *options.settings : RUVA_TRY(read_updater_settings(app.context().config_json));
        updater->installer = options.installer;
        updater->download_folder = options.download_folder;
        updater->client = http_client(app);
        updater->current_version = app.context().version;

        auto define = [&app, updater](const char* name,
                                      std::function<void(App&, PluginCall&, std::shared_ptr<Updater>)> body) {
          app.define_framework_command(std::string("plugin:updater|") + name,
                                       [updater, body](App& a, Invocation& invocation) {
                                         auto call = PluginCall::read(invocation);
                                         if (!call) return invocation.responder.reject(call.error());
                                         body(a, *call, updater);
                                       });
        };
        define("check", [](App& a, PluginCall& c, std::shared_ptr<Updater> u) {
          std::optional<std::chrono::milliseconds> timeout;
          if (auto t = c.args.find("timeout"); t != c.args.end() && !t->is_null()) {
            if (!t->is_number() || t->get<double>() < 0)
              return c.fail(c.invalid("timeout", "expected milliseconds or null"));
            // A fraction is cut off: 1500.9 becomes 1500 ms.
            timeout = std::chrono::milliseconds(static_cast<std::int64_t>(t->get<double>()));
          }
          auto headers = read_headers(c);
          if (!headers) return c.fail(headers.error());
          answer_from_pool(a, c, [&a, u, timeout, headers = *headers] { return check(a, *u, timeout, headers); });
        });
        // Builds the handler for one step. The id and the window's label are copied into the job,
        // the label as the target of the progress events.
        auto step = [](Step which) {
          return [which](App& a, PluginCall& c, std::shared_ptr<Updater> u) {
            auto rid = c.rid();
            if (!rid) return c.fail(c.invalid("rid", "expected a resource id"));
            answer_from_pool(a, c, [&a, u, rid = *rid, label = c.label, which] {
              return download_or_install(a, *u, rid, label, which);
            });
          };
        };
        define("download", step(Step::Download));
        define("install", step(Step::Install));
        define("download_and_install", step(Step::Both));
        return {};
      }};
}

}  // namespace ruva::fw
