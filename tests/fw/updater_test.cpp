// The updater through its framework commands: a release manifest and a package served over
// loopback HTTPS, signed here with a key made for the test, installed through the seam's
// ShellExecuteW (SimWin records it).
#include "fw/update/updater.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fw/config/config.hpp"
#include "fw/fake_app.hpp"
#include "fw/http/http.hpp"
#include "fw/plugin_calls.hpp"
#include "fw/update/update_signature.hpp"
#include "platform/shell_open.hpp"
#include "support/ed25519_key.hpp"
#include "support/https_server.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/utf.hpp"
#include "win32/sim/simwin.hpp"
#include "support/source_dir.hpp"

using namespace ruva;
using testing_support::HttpsServer;
using testing_support::Reply;
using testing_support::SeenRequest;
using util::Json;
namespace fs = std::filesystem;

namespace {

std::string b64(std::string_view text) {
  return util::base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
// The range constructor copies by length, so zero bytes inside a package or digest survive the
// move into a string.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

using KeyId = std::array<std::uint8_t, 8>;

// The defaults give a signature that verifies. The two optional members change what the file shows
// after signing, so a test can break one check and leave the other parts of the file intact.
struct SignOptions {
  bool prehashed = true;  // "ED": the package's BLAKE2b-512 is signed
  std::string trusted = "timestamp:1767225600\tfile:ruva-di-setup.exe";
  std::optional<std::string> shown_trusted;  // a different comment in the file than the one signed
  std::optional<KeyId> key_id;               // a different key id in the file
};

// Signs packages in the minisign file format with an Ed25519 key of its own.
class Signer {
 public:
  Signer() {
    // The id bytes run from 0xa0 to 0xa7 in memory. The comment line of the public key file shows
    // the same id as a little-endian number, hence A7 first and A0 last. Two Signer objects share
    // this id and differ in their Ed25519 key alone.
    for (std::size_t i = 0; i < id_.size(); ++i) id_[i] = static_cast<std::uint8_t>(0xa0 + i);
  }

  // The public key file as the maker's key tool writes it; the configuration holds it as Base64.
  std::string public_key_file() const {
    auto raw = key_.public_key();
    // The key line decodes to 42 bytes: the two letters of the algorithm, 8 bytes of key id and
    // the 32 bytes of the Ed25519 public key.
    std::string line = "Ed" + std::string(id_.begin(), id_.end()) + std::string(raw.begin(), raw.end());
    return "untrusted comment: minisign public key A7A6A5A4A3A2A1A0\n" + b64(line) + "\n";
  }
  // The whole file, comment line included, is encoded once more, so the key bytes are under two
  // layers of Base64.
  std::string public_key() const { return b64(public_key_file()); }

  // Builds the four lines of a signature file: a free comment, the signature with its key id, the
  // trusted comment, and a second signature that ties the comment to the first one. The result is
  // Base64 of the whole file, the form the manifest carries.
  std::string signature(const std::vector<std::uint8_t>& package, const SignOptions& o = {}) const {
    std::string message = bytes_text(package);
    // With prehashing the signed message is the 64-byte digest; without it, the package itself.
    // The two letters at the start of the signature line tell the verifier which of the two to
    // rebuild, so both choices must follow the same flag.
    if (o.prehashed) {
      auto digest = testing_support::blake2b512(package);
      message.assign(digest.begin(), digest.end());
    }
    // Neither signature covers the key id. Replacing it leaves both mathematically valid, so a
    // refusal of such a file can come from the comparison of ids alone.
    auto id = o.key_id.value_or(id_);
    std::string sig = key_.sign(message);
    std::string sig_line = (o.prehashed ? "ED" : "Ed") + std::string(id.begin(), id.end()) + sig;
    // Signs the 64 signature bytes followed by the comment in o.trusted. When shown_trusted puts
    // another comment in the file, the package signature still holds and this one fails, which
    // lets a test tell the two failures apart.
    std::string global = key_.sign(sig + o.trusted);
    return b64("untrusted comment: signature from a test key\n" + b64(sig_line) +
               "\ntrusted comment: " + o.shown_trusted.value_or(o.trusted) + "\n" + b64(global) + "\n");
  }

 private:
  testing_support::Ed25519Key key_;
  KeyId id_{};
};

// A folder that lives as long as the object. The name joins the clock's ticks with the object's
// address, so two of these alive at once in one process get different folders even on the same
// tick.
struct TempDir {
  fs::path path = fs::temp_directory_path() /
                  ("ruva-updates-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  // Lists regular files at any depth and leaves out directories, so an empty result means that no
  // package data remains, even if a subfolder does.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(path))
      if (e.is_regular_file()) out.push_back(e.path());
    return out;
  }
};

// Each test gets its own HTTPS server, simulated Windows, signing key and download folder. A test
// launches an app with some settings, offers a release through the manifest, then calls the
// updater's commands as the page of window chat-1 would.
class Updates : public testing::Test {
 protected:
  // Outlives the client: its deadline thread may still be waiting on it when a test ends.
  util::VirtualClock clock;
  win32::sim::SimWin os;
  // Refers to os, so it must be declared after it: members are destroyed in reverse order, and the
  // redirection has to end before the object it points at.
  win32::ScopedApi use_os{os};
  HttpsServer server;
  Signer signer;
  TempDir downloads;
  std::vector<std::uint8_t> package;
  // Guards manifest and served_package, which the test's thread changes and the server's route
  // handlers read.
  std::mutex mutex;
  std::string manifest;  // what the endpoint answers
  std::vector<std::uint8_t> served_package;
  // The last member, so it is destroyed first, while the server, the simulated Windows and the
  // download folder it was given still exist.
  std::unique_ptr<testing_support::RunningApp> running;

  // The byte pattern mixes in i >> 9 because i * 7 alone repeats every 256 bytes. With it,
  // neighbouring 512-byte blocks differ, so chunks written in the wrong order would show up in a
  // comparison.
  void SetUp() override {
    // Large enough to arrive in several chunks.
    for (std::size_t i = 0; i < 300'000; ++i) package.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 9)));
    // A separate copy: package stays the reference that gets signed and compared, while a test may
    // replace what the server sends.
    served_package = package;
    // The handler reads manifest at the time of the request, so offer() may be called after
    // launch() and as often as a test likes.
    server.route("/latest.json", [this](const SeenRequest&) {
      std::lock_guard g(mutex);
      return Reply{.body = manifest, .content_type = "application/json"};
    });
    server.route("/pkg/ruva-di-setup.exe", [this](const SeenRequest&) {
      std::lock_guard g(mutex);
      return Reply{.body = bytes_text(served_package)};
    });
  }

  // May be called repeatedly in one test. The new app is built before the assignment destroys the
  // old one, and it starts with no recorded events, but the server's request list, the recorded
  // installs and the download folder carry over. Tests that relaunch must therefore compare
  // against earlier counts or expect totals.
  void launch(fw::UpdaterSettings settings) {
    running = std::make_unique<testing_support::RunningApp>(
        [&](fw::Builder& b) {
          // The server's certificate comes from the test's own authority, so the client is given
          // that CA file to trust.
          b.component(fw::http_component({server.ca_file()}));
          b.component(fw::updater_component({.settings = settings,
                                             .installer = platform::start_update_installer,
                                             .download_folder = downloads.path}));
        },
        fw::RunCallback{}, testing_support::shipped_context());
    fw::WindowConfig chat;
    chat.label = "chat-1";
    chat.visible = false;
    ASSERT_TRUE(running->app().create_window(chat));
    // Must come before a download starts: the progress events are read back later from what this
    // window received.
    running->listen("chat-1", fw::kUpdaterProgressEvent);
  }
  void launch() { launch(fw::UpdaterSettings{{server.url("/latest.json")}, signer.public_key(), "quiet"}); }

  // Replaces the manifest with one release. The package address is the same for each version;
  // passing another platform name yields a manifest with no entry for the one the updater looks
  // up.
  void offer(const std::string& version, const std::string& signature, const char* platform = fw::kUpdatePlatform) {
    std::lock_guard g(mutex);
    manifest = util::to_json_text(
        Json{{"version", version},
             {"notes", "Faster answers"},
             {"pub_date", "2026-01-02T03:04:05Z"},
             {"platforms", {{platform, {{"url", server.url("/pkg/ruva-di-setup.exe")}, {"signature", signature}}}}}});
  }

  // Waits for the command and returns its outcome as text: the JSON of the value, with "null" for
  // a command that has nothing to give, or "rejected: " and the message.
  std::string call(const std::string& command, const Json& args) {
    return testing_support::call(running->app(), "chat-1", command, args);
  }
  std::string check() {
    return call("plugin:updater|check", {{"timeout", 5000}, {"headers", {{"Authorization", "Bearer t-1"}}}});
  }
  // The rid names the update found by the check, and the download, install and close commands take
  // it. If the check found nothing, the failure is recorded and 0 returned, so the test goes on
  // and does not dereference a missing object.
  std::uint64_t found_rid() {
    auto found = util::parse_json(check());
    EXPECT_TRUE(found && found->is_object()) << (found ? found->dump() : found.error());
    return found && found->is_object() ? (*found)["rid"].get<std::uint64_t>() : 0;
  }

  // The list accumulates over the whole test, across relaunches, so expected sizes are totals.
  std::vector<win32::sim::ShellExecution> installs() { return os.shell_executions(); }
};

TEST_F(Updates, ACheckFindsOnlyANewerVersion) {
  launch();
  // The running version is 2.1.0 and the order is that of semantic versioning: 10.0.0 is newer
  // because parts compare as numbers, 2.1.0-beta.1 precedes its release, and the build suffix in
  // 2.1.0+7 does not count. A version that cannot be parsed gives "no update", not an error.
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {{"2.1.1", true},  {"2.2.0-rc.1", true},    {"10.0.0", true},   {"2.1.0", false},
               {"2.0.9", false}, {"2.1.0-beta.1", false}, {"2.1.0+7", false}, {"not.a.version", false}};
  for (const auto& c : cases) {
    offer(c.version, signer.signature(package));
    auto answer = check();
    if (!c.newer) {
      EXPECT_EQ(answer, "null") << c.version;
      continue;
    }
    auto found = util::parse_json(answer);
    ASSERT_TRUE(found && found->is_object()) << c.version << ": " << answer;
    EXPECT_EQ((*found)["version"], c.version);
    EXPECT_EQ((*found)["currentVersion"], "2.1.0");
    EXPECT_EQ((*found)["date"], "2026-01-02T03:04:05Z");
    EXPECT_EQ((*found)["body"], "Faster answers");
  }
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("authorization"), "Bearer t-1") << r.target;
}

TEST_F(Updates, AVerifiedPackageIsInstalledOnceAfterItsProgress) {
  launch();
  // Both signature forms run against the same app, so the second round expects two installs in
  // total.
  for (bool prehashed : {false, true}) {
    offer("2.2.0", signer.signature(package, {.prehashed = prehashed}));
    // Remembers where this round's events begin; those of the previous round stay in the list.
    auto before = running->events_of("chat-1").size();
    auto rid = found_rid();
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}}), "null");

    auto done = installs();
    ASSERT_EQ(done.size(), prehashed ? 2u : 1u);
    const auto& install = done.back();
    EXPECT_EQ(install.verb, u"open");
    // The silent switch that goes with the "quiet" mode given in launch().
    EXPECT_EQ(install.parameters, u"/S");
    fs::path file(util::utf16_to_utf8_lossy(install.file));
    EXPECT_EQ(file.filename(), "ruva-di-setup.exe");
    // The package sits one level down, in a subfolder of the configured download folder.
    EXPECT_EQ(file.parent_path().parent_path(), downloads.path);
    std::ifstream in(file, std::ios::binary);
    // The stream yields char, which is signed on common platforms: byte 0xA0 would arrive as -96
    // and differ from 160 without the cast.
    EXPECT_TRUE(std::equal(package.begin(), package.end(), std::istreambuf_iterator<char>(in),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    // started with the length, progress adding up to it, finished: in this order, for this rid.
    auto events = running->events_of("chat-1");
    std::vector<std::string> kinds;
    std::uint64_t received = 0;
    for (std::size_t i = before; i < events.size(); ++i) {
      auto e = *util::parse_json(events[i].payload_json);
      EXPECT_EQ(events[i].event, "fw://updater-progress");
      EXPECT_EQ(e["rid"], rid);
      // Runs of the same kind collapse into one entry, so started, progress, progress, finished
      // becomes three names. The number of chunks is up to the network and must not decide the
      // test.
      if (kinds.empty() || kinds.back() != e["event"]["kind"]) kinds.push_back(e["event"]["kind"]);
      if (e["event"]["kind"] == "started") {
        EXPECT_EQ(e["event"]["total"], package.size());
      } else if (e["event"]["kind"] == "progress") {
        // The chunk lengths are increments, not running totals; together they must give 300,000.
        received += e["event"]["chunkLength"].get<std::uint64_t>();
      }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"started", "progress", "finished"}));
    EXPECT_EQ(received, package.size());
  }
}

TEST_F(Updates, ThePackageIsDownloadedAndInstalledInHalvesAndFreedOnClose) {
  launch();
  offer("3.0.0", signer.signature(package));
  auto rid = found_rid();
  // A found update is not yet a downloaded one: installing by a valid rid is refused until the
  // download command has succeeded.
  EXPECT_EQ(call("plugin:updater|install", {{"rid", rid}}), "rejected: the update was not downloaded");
  EXPECT_EQ(call("plugin:updater|download", {{"rid", rid}}), "null");
  EXPECT_TRUE(installs().empty());
  EXPECT_EQ(call("plugin:updater|install", {{"rid", rid}}), "null");
  EXPECT_EQ(installs().size(), 1u);
  // Closing goes through the general resource command. Afterwards the rid is refused by both
  // install paths, even though its package had been downloaded and verified.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), "null");
  EXPECT_EQ(call("plugin:updater|install", {{"rid", rid}}), "rejected: the update resource id is unknown or closed");
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}}),
            "rejected: the update resource id is unknown or closed");
  EXPECT_EQ(installs().size(), 1u);
}

TEST_F(Updates, APackageThatFailsItsSignatureIsNeitherInstalledNorKept) {
  // Has the same key id as signer, so its signatures pass the id comparison and are refused by the
  // Ed25519 check itself.
  Signer other;
  auto changed = package;
  // Flips one bit and keeps the length, so a size check could not catch it.
  changed[12345] ^= 0x01;
  struct Case {
    const char* name;
    std::string signature;
    std::vector<std::uint8_t> served;
    std::string public_key;
    const char* failure;
  } cases[] = {
      {"a changed package byte", signer.signature(package), changed, signer.public_key(),
       "the package does not match its signature"},
      {"a changed package byte, unhashed", signer.signature(package, {.prehashed = false}), changed,
       signer.public_key(), "the package does not match its signature"},
      {"a changed trusted comment", signer.signature(package, {.shown_trusted = "timestamp:1\tfile:other.exe"}),
       package, signer.public_key(), "the trusted comment does not match its signature"},
      {"another key id", signer.signature(package, {.key_id = KeyId{1, 2, 3, 4, 5, 6, 7, 8}}), package,
       signer.public_key(), "the package was signed with another key (key id mismatch)"},
      {"another key", other.signature(package), package, signer.public_key(),
       "the package does not match its signature"},
      {"a malformed key", signer.signature(package), package, b64("untrusted comment: x\nRWQ=\n"),
       "the public key could not be decoded"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard g(mutex);
      served_package = c.served;
    }
    // The public key is fixed when the app is built, hence a new app for each case.
    launch(fw::UpdaterSettings{{server.url("/latest.json")}, c.public_key, "quiet"});
    offer("2.2.0", c.signature);
    // The check finds the update in each of these cases, even with the malformed key. The refusal
    // comes from download_and_install, once the package is to be verified.
    auto rid = found_rid();
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}}),
              std::string("rejected: signature verification failed: ") + c.failure)
        << c.name;
    EXPECT_TRUE(installs().empty()) << c.name;
    // The folder is shared by all the cases, so this also shows that the earlier ones left nothing
    // behind.
    EXPECT_TRUE(downloads.files().empty()) << c.name;
  }
}

TEST_F(Updates, ABuildWithoutAReleaseKeyOffersNoUpdateAndAsksNoServer) {
  launch(fw::UpdaterSettings{{server.url("/latest.json")}, "", "quiet"});
  offer("9.0.0", signer.signature(package));
  EXPECT_EQ(check(), "rejected: this build has no release key to verify updates with: it installs none");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fw::has_release_key(R"({"updater": {"pubkey": ""}})"));
  EXPECT_FALSE(fw::has_release_key(""));
  EXPECT_TRUE(fw::has_release_key(util::to_json_text(Json{{"updater", {{"pubkey", signer.public_key()}}}})));
}

#ifdef RUVA_CMAKE_COMMAND
// The build setting: a key file made here goes through the build's own step into the shipped
// configuration, and a release signed with it is found, downloaded, verified and installed.
TEST_F(Updates, TheBuildSettingsKeyCarriesAReleaseThroughToItsInstaller) {
  TempDir maker;
  auto key_file = maker.path / "release.pub";
  std::ofstream(key_file, std::ios::binary) << signer.public_key_file();
  // Runs the build's script with the given key and output path and returns the command's status, 0
  // for success. The definitions must stand before -P, or CMake's script mode does not see them.
  // The log is overwritten by each run, so it tells of the latest one.
  auto apply = [&](const fs::path& key, const fs::path& out) {
    auto source = testing_support::source_dir();
    std::string command = std::string("\"") + RUVA_CMAKE_COMMAND + "\" -DRUVA_CONFIG_IN=\"" + source +
                          "/config/app.json\" -DRUVA_SOURCE_DIR=\"" + source + "\" -DRUVA_UPDATER_PUBKEY_FILE=\"" +
                          key.string() + "\" -DRUVA_CONFIG_OUT=\"" + out.string() + "\" -P \"" + source +
                          "/cmake/updater_key.cmake\" > \"" + (maker.path / "cmake.log").string() + "\" 2>&1";
    return std::system(command.c_str());
  };
  auto read = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  ASSERT_EQ(apply(key_file, maker.path / "app.json"), 0) << read(maker.path / "cmake.log");
  auto built = read(maker.path / "app.json");
  ASSERT_TRUE(fw::parse_app_config(built)) << built;
  // The shipped configuration, unchanged but for the key (the build's step orders object keys).
  auto shipped = nlohmann::json::parse(read(fs::path(testing_support::source_dir()) / "config/app.json"));
  shipped["updater"]["pubkey"] = signer.public_key();
  // Parsed as nlohmann::json, which keeps object keys sorted, so the comparison ignores the order
  // in which the script wrote them.
  EXPECT_EQ(nlohmann::json::parse(built), shipped);

  auto settings = fw::read_updater_settings(built).value();
  // The endpoint is the one setting replaced. The key stays as read from the built configuration,
  // which is what this test is about.
  settings.endpoints = {server.url("/latest.json")};
  launch(settings);
  offer("2.2.0", signer.signature(package));
  auto rid = found_rid();
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}}), "null");
  ASSERT_EQ(installs().size(), 1u);
  // Signed with another key: found, downloaded, refused.
  Signer other;
  offer("2.2.1", other.signature(package));
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", found_rid()}}),
            "rejected: signature verification failed: the package does not match its signature");
  EXPECT_EQ(installs().size(), 1u);

  // A key inside the repository, and a file that is no public key, stop the build.
  EXPECT_NE(apply(fs::path(testing_support::source_dir()) / "release.pub", maker.path / "in-repo.json"), 0);
  // The failure must be the intended one: a nonzero status alone could also come from a missing
  // file.
  EXPECT_NE(read(maker.path / "cmake.log").find("outside the repository"), std::string::npos);
  auto secret = maker.path / "release.key";
  std::ofstream(secret) << "untrusted comment: minisign encrypted secret key\n" << b64(std::string(158, 'x')) << "\n";
  EXPECT_NE(apply(secret, maker.path / "secret.json"), 0);
  // A refused key must not leave a configuration that a later build step could pick up.
  EXPECT_FALSE(fs::exists(maker.path / "in-repo.json") || fs::exists(maker.path / "secret.json"));
}
#endif

#ifdef RUVA_MINISIGN
// A key made and a package signed with the maker's own tool pass the check; a changed byte does not.
TEST(UpdateSignature, AReleaseSignedWithTheMakersToolVerifies) {
  TempDir maker;
  std::vector<std::uint8_t> package(70'000);
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  std::ofstream(maker.path / "ruva-di-setup.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  // Works inside the temporary folder, so the arguments can use bare file names. Input comes from
  // /dev/null so that a prompt ends at once and cannot hang the test.
  auto run = [&](const std::string& arguments) {
    std::string command = std::string("cd \"") + maker.path.string() + "\" && \"" RUVA_MINISIGN "\" " + arguments +
                          " > tool.log 2>&1 < /dev/null";
    return std::system(command.c_str());
  };
  // -W makes a secret key without a password, which lets the signing command below run unattended.
  ASSERT_EQ(run("-G -W -p release.pub -s release.key"), 0);
  ASSERT_EQ(run("-S -s release.key -m ruva-di-setup.exe"), 0);
  // The verifier takes the key and the signature as Base64 of the whole file, the same form that
  // Signer returns.
  auto base64_of = [&](const char* name) {
    std::ifstream in(maker.path / name, std::ios::binary);
    return b64(std::string(std::istreambuf_iterator<char>(in), {}));
  };
  auto key = base64_of("release.pub");
  auto signature = base64_of("ruva-di-setup.exe.minisig");
  auto verified = fw::verify_update_signature(package, signature, key);
  EXPECT_TRUE(verified) << verified.error();
  package[40'000] ^= 0x01;
  EXPECT_EQ(fw::verify_update_signature(package, signature, key).error(),
            "signature verification failed: the package does not match its signature");
}
#endif

// The check alone, without a server: it runs where the tests above cannot (the Windows build,
// whose test server has no TLS), over that platform's crypto library.
TEST(UpdateSignature, PassesOnlyWithBothSignaturesAndTheKeyIdMatching) {
  Signer signer;
  Signer other;
  std::vector<std::uint8_t> package(5000);
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<std::uint8_t>(i * 13);
  auto changed = package;
  changed[1234] ^= 0x01;
  struct Case {
    const char* name;
    std::string signature;
    // A reference, so package and changed must outlive the table and stay unmodified while it is
    // used.
    const std::vector<std::uint8_t>& checked;
    std::optional<std::string> failure;
  } cases[] = {
      {"prehashed", signer.signature(package), package, std::nullopt},
      {"unhashed", signer.signature(package, {.prehashed = false}), package, std::nullopt},
      {"a changed byte", signer.signature(package), changed, "the package does not match its signature"},
      {"a changed byte, unhashed", signer.signature(package, {.prehashed = false}), changed,
       "the package does not match its signature"},
      {"a changed trusted comment", signer.signature(package, {.shown_trusted = "timestamp:1"}), package,
       "the trusted comment does not match its signature"},
      {"another key id", signer.signature(package, {.key_id = KeyId{1, 2, 3, 4, 5, 6, 7, 8}}), package,
       "the package was signed with another key (key id mismatch)"},
      {"another key", other.signature(package), package, "the package does not match its signature"},
  };
  for (const auto& c : cases) {
    auto verdict = fw::verify_update_signature(c.checked, c.signature, signer.public_key());
    if (!c.failure) {
      EXPECT_TRUE(verdict) << c.name << ": " << verdict.error();
    } else {
      // Stops here on an unexpected success, since the next line reads the error, which exists
      // only in a failed result.
      ASSERT_FALSE(verdict) << c.name;
      // Calls to the verifier itself lack the "rejected: " that the command layer puts in front.
      EXPECT_EQ(verdict.error(), "signature verification failed: " + *c.failure) << c.name;
    }
  }
}

TEST_F(Updates, AFailedCheckIsWordedForItsRow) {
  server.route("/missing.json", [](const SeenRequest&) { return Reply{.status = 404, .body = "no"}; });
  server.route("/broken.json", [](const SeenRequest&) {
    return Reply{.body = "{\n  \"version\": \"3.0.0\",\n  platforms: {}\n}", .content_type = "application/json"};
  });
  // A fault at the very first byte, with a line break after it; a number no double holds.
  server.route("/broken-start.json", [](const SeenRequest&) { return Reply{.body = "x\n{}"}; });
  server.route("/huge.json", [](const SeenRequest&) {
    return Reply{.body = R"({"version": "3.0.0", "platforms": {}, "size": 1e999})"};
  });
  // Same server and path as the working endpoint, but with the plain scheme. The zero requests
  // expected for it show that the address is refused before anything is sent.
  auto insecure = "http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json";
  struct Case {
    const char* name;
    std::string endpoint;
    const char* platform;
    std::string failure;
    std::size_t requests;
  } cases[] = {
      {"no platform entry", server.url("/latest.json"), "linux-x86_64",
       "the platform windows-x86_64 was not found in the response platforms object", 1},
      {"bad JSON", server.url("/broken.json"), fw::kUpdatePlatform,
       "the release JSON could not be read: syntax error at line 3 column 3", 1},
      {"bad JSON at its first byte", server.url("/broken-start.json"), fw::kUpdatePlatform,
       "the release JSON could not be read: syntax error at line 1 column 1", 1},
      {"a number out of range", server.url("/huge.json"), fw::kUpdatePlatform,
       "the release JSON could not be read: a number is out of range", 1},
      {"404", server.url("/missing.json"), fw::kUpdatePlatform, "Could not fetch a valid release JSON from the remote",
       1},
      {"an http endpoint", insecure, fw::kUpdatePlatform, "the update endpoint must use a secure protocol", 0},
  };
  for (const auto& c : cases) {
    launch(fw::UpdaterSettings{{c.endpoint}, signer.public_key(), "quiet"});
    // Matters to the first case, whose release is listed for another platform. The routes with
    // faulty answers do not read the manifest.
    offer("3.0.0", signer.signature(package), c.platform);
    // The server's request list grows over all the cases, so each one counts from here.
    auto before = server.requests().size();
    EXPECT_EQ(check(), "rejected: " + c.failure) << c.name;
    EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
  }

  // A server that never answers: the check's own time limit.
  util::ScopedClock use(clock);
  // Keeps the handler from answering until the test opens it, so the time limit is the one thing
  // that can end the check.
  testing_support::Gate answer;
  server.route("/hanging.json", [answer](const SeenRequest&) {
    answer.wait();
    return Reply{.body = "{}"};
  });
  launch(fw::UpdaterSettings{{server.url("/hanging.json")}, signer.public_key(), "quiet"});
  // Started without waiting for the answer, because this same thread has to move the clock that
  // ends the check.
  auto reply = testing_support::invoke(running->app(), "chat-1", "plugin:updater|check", {{"timeout", 5000}});
  // The deadline must already be waiting on the clock. Advancing earlier could set the deadline
  // from the later time, and it would then not be reached.
  clock.wait_for_waiters(1);
  // Exactly the timeout passed to the check; no real time has to pass.
  clock.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(testing_support::await_reply(reply), "rejected: operation timed out");
  // Opened after the reply was read, so the late answer cannot compete with the timeout, and the
  // handler is released before the server is torn down.
  answer.open();
}

}  // namespace

namespace {

// The manifest is read as every other text: a lone half, escaped or encoded, is U+FFFD; two keys
// that differ only by one are one key repeated, and a manifest may repeat keys (the last counts).
TEST(UpdateManifest, ALoneSurrogateHalfReadsAsTheReplacementCharacter) {
  struct Case {
    std::string manifest;
    std::string read;  // the value read, or the failure
  } cases[] = {
      {R"({"version":"3.0.0","notes":"fixes \ud800"})", R"({"version":"3.0.0","notes":"fixes �"})"},
      {"{\"notes\":\"a\xED\xB0\x80" "b\"}", R"({"notes":"a�b"})"},
      {R"({"notes\ud800":"first","notes\udc00":"last"})", R"({"notes�":"last"})"},
      {R"({"notes":"\ud83d\ude00"})", R"({"notes":"😀"})"},
      // A fault after a replaced half is placed in the text as it came.
      {"{\"notes\":\"\\ud800\",\n \"x\" 1}", "the release JSON could not be read: syntax error at line 2 column 6"},
      {"{\"notes\":\"\xFF\"}", "the release JSON could not be read: syntax error at line 1 column 11"},
  };
  // The expected positions count columns from 1 in the original bytes. In the last case the quote
  // opening the value is column 10, so the invalid byte is column 11. In the case with a line
  // break, a space, the three characters of "x" and another space put the stray 1 at column 6.
  for (const auto& c : cases) {
    auto read = fw::parse_update_manifest(c.manifest);
    // A successful read is written back as JSON text, which shows replaced characters, merged keys
    // and a surrogate pair joined into one character in a single comparison.
    EXPECT_EQ(read ? util::to_json_text(*read) : read.error(), c.read) << c.manifest;
  }
}

}  // namespace
