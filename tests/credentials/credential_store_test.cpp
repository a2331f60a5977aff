/*
 * Calls the credential store directly, without an app, against a simulated vault and a JSON
 * fallback file at a fixed path. A migrating read weighs the current vault entry, the legacy entry
 * and the user's member of the file. What it finds in an older place is copied to the current
 * entry and read back, and only then does the member leave the file. A tombstone text stands for a
 * deleted key and is ranked and copied like a value. The tests also count vault calls and compare
 * the file byte for byte, because the order of these steps decides whether a key can be lost.
 */
#include <chrono>
#include <filesystem>

#include "credentials/credential_store.hpp"
#include "credentials/support.hpp"
#include "support/portable.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"

using namespace ruva;
using namespace ruva::credentials;
using testing_support::error_of;
using testing_support::fallback_file;
using testing_support::utf16le;
using win32::sim::Op;

namespace {

constexpr const char* kStoreTomb = R"({"deleted":true})";
const std::string kUser = "provider:p";

// Folds the three outcomes into one string, so that a table row can state a value, an absence or
// an error text in a single member.
std::string shown(const util::Result<std::optional<std::string>>& read) {
  if (!read) return "error: " + error_of(read);
  return read->value_or("<absent>");
}

// Owner-only where files have permission bits (see posix_mode_bits).
void expect_owner_only(const std::filesystem::path& path) {
  // Where files have no permission bits the mode is empty, and nothing is checked.
  if (auto mode = testing_support::posix_mode_bits(path)) {
    EXPECT_EQ(*mode, 0600u) << "the keys in the clear are kept owner-only";
  }
}

// Readable by everyone, as a file someone else wrote may be.
void make_world_readable(const std::filesystem::path& path) {
  using std::filesystem::perms;
  // Without further options the given bits replace the file's own, which makes it 0644.
  std::filesystem::permissions(path, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

// ---- The identifiers and the facility's limits and texts ----

TEST(CredentialTarget, TrimsTheIdAndRefusesBlankOrPathLikeIds) {
  struct Case {
    std::string id;
    std::string expected;
  };
  // Only the ends are trimmed: a colon, a dot or a space inside the id is kept. The last row
  // passes its length, 3, because a plain literal would end at the NUL and be accepted as "a".
  const Case cases[] = {
      {"  openai \t", "provider:openai"},
      {"\u00a0openai\u3000", "provider:openai"},  // Unicode white space too
      {"a:b.c d", "provider:a:b.c d"},
      {"", "error"},
      {"   ", "error"},
      {"a/b", "error"},
      {"a\\b", "error"},
      {std::string("a\0b", 3), "error"},
  };
  for (const auto& c : cases) {
    auto target = credential_target("provider", c.id);
    // Only the expected refusal is folded into "error"; any other text appears in full and fails
    // the row.
    EXPECT_EQ(target ? *target : (error_of(target) == kInvalidCredentialIdentifier ? "error" : target.error()),
              c.expected)
        << c.id;
  }
}

using Facility = testing_support::VaultTest;

TEST_F(Facility, WritesAGenericEnterpriseCredentialWithTheValueAsUtf16) {
  ASSERT_TRUE(write_credential(kUser, "sk-s3cr3t-\u00e9\U0001F600"));
  auto c = os.credential(target(kUser));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TargetName, target(kUser));
  EXPECT_EQ(c->UserName, u"provider:p");
  EXPECT_EQ(c->Type, win32::kCRED_TYPE_GENERIC);
  EXPECT_EQ(c->Persist, win32::kCRED_PERSIST_ENTERPRISE);
  EXPECT_EQ(c->Flags, 0u);
  EXPECT_TRUE(c->TargetAlias.empty());
  EXPECT_FALSE(c->Comment.empty());
  EXPECT_EQ(c->CredentialBlob, utf16le("sk-s3cr3t-\u00e9\U0001F600"));  // no terminator
  EXPECT_EQ(shown(read_credential_migrating(kUser)), "sk-s3cr3t-\u00e9\U0001F600");
}

TEST_F(Facility, LimitsCountUtf16UnitsForTheValueAndUtf8BytesForTheUser) {
  // The 2560 in the text counts bytes of the stored blob, although it says chars: 1280 units of
  // two bytes each just fit, and 1281 would need 2562.
  const std::string too_long_value =
      "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  EXPECT_TRUE(write_credential(kUser, std::string(1280, 'x')));
  EXPECT_EQ(error_of(write_credential(kUser, std::string(1281, 'x'))), too_long_value);
  // A character outside the BMP takes two units.
  EXPECT_EQ(error_of(write_credential(kUser, std::string(1279, 'x') + "\U0001F600")), too_long_value);
  // The two refused writes in between left the value that was there.
  EXPECT_EQ(stored(kUser), std::string(1280, 'x'));

  // The user's limit counts UTF-8 bytes, so 513 plain letters pass and 514 do not. A read checks
  // it as well as a write.
  EXPECT_TRUE(write_credential(std::string(513, 'u'), "v"));
  const std::string too_long_user = "Attribute 'user' is longer than platform limit of 513 chars";
  EXPECT_EQ(error_of(write_credential(std::string(514, 'u'), "v")), too_long_user);
  // 513 characters, 514 bytes.
  EXPECT_EQ(error_of(read_credential_migrating(std::string(512, 'u') + "\u00e9")), too_long_user);
}

TEST_F(Facility, VaultErrorsReadAsTheFacilityTexts) {
  struct Case {
    win32::DWORD code;
    std::string read;
    std::string write;
  };
  // Only 1168, not found, differs between the two directions: a read takes it as absence, a write
  // reports it as a failure. 1312 has an opening phrase of its own, and codes without a known name
  // are shown as numbers.
  const Case cases[] = {
      {1168, "<absent>", "error: Platform secure storage failure: Windows error code 1168"},
      {1312, "error: Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION",
       "error: Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {2202, "error: Platform secure storage failure: Windows ERROR_BAD_USERNAME",
       "error: Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {1004, "error: Platform secure storage failure: Windows ERROR_INVALID_FLAGS",
       "error: Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {87, "error: Platform secure storage failure: Windows ERROR_INVALID_PARAMETER",
       "error: Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {5, "error: Platform secure storage failure: Windows error code 5",
       "error: Platform secure storage failure: Windows error code 5"},
  };
  seed_current(kUser, "sk-s3cr3t-current");
  for (const auto& c : cases) {
    // The fault is aimed at this one target and set anew in each row, first for the read and then
    // for the write.
    os.faults().fail(Op::CredReadW, {.code = c.code, .target = target(kUser)});
    EXPECT_EQ(shown(read_credential_secret(CREDENTIAL_SERVICE, kUser)), c.read) << c.code;
    os.faults().fail(Op::CredWriteW, {.code = c.code, .target = target(kUser)});
    auto written = write_credential(kUser, "sk-s3cr3t-new");
    EXPECT_EQ(written ? "<ok>" : "error: " + error_of(written), c.write) << c.code;
  }
  // None of the failed writes changed the seeded value.
  EXPECT_EQ(stored(kUser), "sk-s3cr3t-current");
}

// A blob of an odd length is no UTF-16 text; a lone half in one (another program's value) is
// U+FFFD, wherever it stands, and the rest of the value is kept.
TEST_F(Facility, ABlobIsReadAsUtf16WithEachLoneHalfAsTheReplacementCharacter) {
  // The order of the halves matters: D83D DE00 joins into U+1F600, while DE00 D83D is two lone
  // halves and gives two replacement characters.
  struct Case {
    std::vector<std::uint8_t> blob;
    std::string read;
  } cases[] = {
      {{'a', 0, 'b'}, "error: Data is not UTF-8 encoded"},
      {utf16le(u"a\xD800"), "a\uFFFD"},
      {utf16le(u"\xDC00sk-\xD83D\xDE00-\xD83D"), "\uFFFDsk-\U0001F600-\uFFFD"},
      {utf16le(u"\xDE00\xD83D"), "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    seed(target(kUser), c.blob);
    EXPECT_EQ(shown(read_credential_migrating(kUser)), c.read) << c.read;
  }
}

TEST_F(Facility, TheEmptyValueStoresTheTombstoneAndOnlyTheExactTombstoneReadsAsAbsent) {
  ASSERT_TRUE(write_credential(kUser, ""));
  EXPECT_EQ(stored(kUser), kStoreTomb);
  EXPECT_EQ(shown(read_credential_migrating(kUser)), "<absent>");
  // One extra space makes this an ordinary value, because the stored text is compared as it stands
  // and not parsed as JSON.
  ASSERT_TRUE(write_credential(kUser, R"({"deleted": true})"));
  EXPECT_EQ(shown(read_credential_migrating(kUser)), R"({"deleted": true})");
  // Spaces are not the empty value: they are stored and come back untrimmed.
  ASSERT_TRUE(write_credential(kUser, "  "));
  EXPECT_EQ(shown(read_credential_migrating(kUser)), "  ");
}

// ---- The read with migration ----

using Migration = testing_support::VaultTest;

TEST_F(Migration, TruthTableOfCurrentLegacyAndFallback) {
  const std::string C = "sk-s3cr3t-current", A = "sk-s3cr3t-legacy", B = "sk-s3cr3t-fallback";
  struct Case {
    const char* name;
    std::optional<std::string> current, legacy, fallback;
    bool legacy_fails;
    std::string result;
    std::string current_after;
    int legacy_reads;
  };
  // A fallback tombstone outranks everything, then comes the current entry, then the legacy one,
  // and a fallback value is last. legacy_reads is 0 wherever a current entry exists, even a
  // tombstone: the legacy service is asked only when the current one has nothing.
  const Case cases[] = {
      {"legacy wins over fallback", {}, A, B, false, A, A, 1},
      {"fallback tombstone wins over legacy", {}, A, kStoreTomb, false, "<absent>", kStoreTomb, 1},
      {"current tombstone hides legacy", kStoreTomb, A, {}, false, "<absent>", kStoreTomb, 0},
      {"legacy tombstone is carried over", {}, kStoreTomb, {}, false, "<absent>", kStoreTomb, 1},
      {"current wins over fallback", C, {}, B, false, C, C, 0},
      {"fallback tombstone wins over current", C, A, kStoreTomb, false, "<absent>", kStoreTomb, 0},
      {"current tombstone drops a fallback value", kStoreTomb, {}, B, false, "<absent>", kStoreTomb, 0},
      {"failing legacy read counts as absent", {}, A, {}, true, "<absent>", "<none>", 1},
      {"failing legacy read, fallback value", {}, A, B, true, B, B, 1},
      {"fallback value alone", {}, {}, B, false, B, B, 1},
      {"nothing anywhere", {}, {}, {}, false, "<absent>", "<none>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A vault for each row, so that a copy made by one row cannot answer the next.
    win32::sim::SimWin vault;
    win32::ScopedApi use(vault);
    auto put = [&](const std::u16string& t, const std::string& v) {
      win32::CREDENTIALW cred;
      cred.TargetName = t;
      cred.CredentialBlob = utf16le(v);
      vault.seed_credential(cred);
    };
    if (c.current) put(target(kUser), *c.current);
    if (c.legacy) put(legacy_target(kUser), *c.legacy);
    if (c.legacy_fails) vault.faults().fail(Op::CredReadW, {.code = 1312, .target = legacy_target(kUser)});
    // The unrelated member keeps the file from becoming empty, so dropping the user's member
    // rewrites the file instead of deleting it.
    util::Json file = {{"other", "x"}};
    if (c.fallback) file[kUser] = *c.fallback;
    write_fallback(util::to_json_text(file));
    auto legacy_before = vault.credential(legacy_target(kUser));

    EXPECT_EQ(shown(read_credential_migrating(kUser)), c.result);

    EXPECT_EQ(stored_in(vault, kUser), c.current_after);
    // The user's member is gone (the file rewritten without it); without one, nothing is written.
    EXPECT_EQ(fallback_content(), c.fallback ? "{\n  \"other\": \"x\"\n}" : R"({"other":"x"})");
    // Counted before the second read below, so the number belongs to the first read alone.
    auto legacy_calls = vault.credential_calls(legacy_target(kUser));
    EXPECT_EQ(legacy_calls.reads, static_cast<unsigned>(c.legacy_reads));
    EXPECT_EQ(legacy_calls.writes + legacy_calls.deletes, 0u) << "legacy entries are never modified";
    EXPECT_EQ(vault.credential(legacy_target(kUser)).has_value(), legacy_before.has_value());
    if (legacy_before) {
      EXPECT_EQ(vault.credential(legacy_target(kUser))->CredentialBlob, legacy_before->CredentialBlob);
    }
    // Once migrated, the next read answers the same from the current service alone.
    auto second = read_credential_migrating(kUser);
    // After a failed legacy read the answers may differ: in the row without a fallback value
    // nothing was copied, so a later read can still find the legacy entry that the first one
    // missed.
    if (!c.legacy_fails) {
      EXPECT_EQ(shown(second), c.result);
    }
  }
}

TEST_F(Migration, ACopyThatDoesNotReadBackFailsAndKeepsTheFallbackMember) {
  const std::string member = R"({"provider:p":"sk-s3cr3t-fallback"})";
  // The read-back finds another value...
  write_fallback(member);
  // The first read of the target has to find nothing, or no migration would begin. The second is
  // the read-back after the copy, and that one gets the wrong value.
  os.answer_credential_reads(target(kUser), utf16le("sk-s3cr3t-other"), /*from_read=*/2);
  EXPECT_EQ(shown(read_credential_migrating(kUser)), "error: Credential migration verification failed.");
  EXPECT_EQ(stored(kUser), "sk-s3cr3t-fallback");
  // The member is removed only after the copy has been verified, so after a failure the file still
  // holds the key.
  EXPECT_EQ(fallback_content(), member);

  // ...or nothing at all.
  win32::sim::SimWin vault;
  // A second vault is needed because the first one now holds the copy, and a current entry would
  // leave nothing to migrate.
  win32::ScopedApi use(vault);
  vault.faults().fail(Op::CredReadW, {.from_call = 2, .code = win32::kERROR_NOT_FOUND, .target = target(kUser)});
  EXPECT_EQ(shown(read_credential_migrating(kUser)), "error: Credential migration verification failed.");
  EXPECT_EQ(fallback_content(), member);
}

// ---- The fallback file ----

using FallbackFile = testing_support::VaultTest;

TEST_F(FallbackFile, AnUnreadableFileFailsEveryReadWithoutQuotingIt) {
  seed_current(kUser, "sk-s3cr3t-current");
  write_fallback(R"({"api-key": "sk-s3cr3t-in-the-clear)");
  // One user has a current entry and the other has nothing: the file fails both, since it might
  // hold a tombstone that outranks the vault.
  for (const auto& user : {kUser, std::string("search:s")}) {
    auto read = read_credential_migrating(user);
    ASSERT_FALSE(read);
    EXPECT_TRUE(error_of(read).starts_with("Fallback credential file is unreadable: ")) << read.error();
    // The file holds keys in the clear, so the parser's complaint must not carry any of its text
    // into the message.
    EXPECT_EQ(read.error().find("s3cr3t"), std::string::npos) << read.error();
  }
  // A write stores its value, then reports the file.
  auto written = write_credential(kUser, "sk-s3cr3t-new");
  EXPECT_TRUE(error_of(written).starts_with("Fallback credential file is unreadable: "));
  EXPECT_EQ(stored(kUser), "sk-s3cr3t-new");
}

TEST_F(FallbackFile, ANumberBeyondADoubleIsAnUnreadableFileNotAnEscapingException) {
  // 9e999 is well-formed JSON but lies beyond the largest double, about 1.8e308. It belongs to
  // another member than the one asked for and still fails the whole file.
  write_fallback(R"({"api-key": "sk-s3cr3t", "other": 9e999})");
  for (auto read : {read_fallback_credential(kUser), read_credential_migrating(kUser)}) {
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("Fallback credential file is unreadable: ")) << read.error();
    EXPECT_EQ(read.error().find("s3cr3t"), std::string::npos) << read.error();
  }
  // Loading and removing report the same condition as a failed result, so callers need no
  // exception handling for a bad file.
  EXPECT_FALSE(load_fallback_credential_file());
  EXPECT_FALSE(remove_fallback_credential(kUser));
}

TEST_F(FallbackFile, ArraysAndNumbersCountAsEmptyAndAreNeverRewritten) {
  // Both are valid JSON but not objects, so they have no members: reads find nothing, and removal
  // and migration succeed without touching a byte.
  for (const char* content : {R"(["provider:p","sk-s3cr3t"])", "42"}) {
    write_fallback(content);
    EXPECT_EQ(shown(read_fallback_credential(kUser)), "<absent>");
    EXPECT_TRUE(remove_fallback_credential(kUser));
    EXPECT_EQ(fallback_content(), content);
    EXPECT_TRUE(migrate_fallback_credentials());
    EXPECT_EQ(fallback_content(), content);
  }
}

TEST_F(FallbackFile, RemovingRewritesSortedWithTwoSpacesOrDeletesTheEmptiedFile) {
  // A member that is not a string gives no value, but removing its user drops it too.
  write_fallback(R"({"provider:p": 5, "b":"sk-s3cr3t-b", "a":"sk-s3cr3t-a"})");
  // Starts with wide permissions, so the check below shows that a rewrite narrows them and does
  // not carry them over.
  make_world_readable(fallback_file());
  EXPECT_EQ(shown(read_fallback_credential(kUser)), "<absent>");
  EXPECT_TRUE(remove_fallback_credential(kUser));
  EXPECT_TRUE(remove_fallback_credential("b"));
  EXPECT_EQ(fallback_content(), "{\n  \"a\": \"sk-s3cr3t-a\"\n}");
  expect_owner_only(fallback_file());

  // No such member: not even rewritten.
  write_fallback("{ \"a\" :\"sk-s3cr3t-a\"  }");
  EXPECT_TRUE(remove_fallback_credential("zzz"));
  EXPECT_EQ(fallback_content(), "{ \"a\" :\"sk-s3cr3t-a\"  }");

  // Removing the last member deletes the file; no empty object stays behind.
  EXPECT_TRUE(remove_fallback_credential("a"));
  EXPECT_FALSE(std::filesystem::exists(fallback_file()));
}

// Read as every text is: a lone half is U+FFFD, and two members whose names differ only by one are
// one member repeated, of which the last counts as for any repeated member.
TEST_F(FallbackFile, ALoneHalfReadsAsTheReplacementCharacter) {
  write_fallback(R"({"provider:p": "sk-\ud800", "k\ud800": "first", "k\udc00": "last"})");
  EXPECT_EQ(shown(read_fallback_credential(kUser)), "sk-\uFFFD");
  EXPECT_EQ(shown(read_fallback_credential("k\uFFFD")), "last");
}

TEST_F(FallbackFile, ThePathIsSetOnce) {
  // The path is already in place when the test begins, so a second attempt answers false and
  // changes nothing.
  EXPECT_FALSE(set_fallback_credential_path("/elsewhere/credentials.fallback.json"));
  EXPECT_EQ(fallback_credential_path(), fallback_file());
}

// ---- The start-up pass ----

using StartupPass = testing_support::VaultTest;

TEST_F(StartupPass, CopiesValuesAndTombstonesThenDeletesTheFile) {
  seed_current("provider:kept", "sk-s3cr3t-current");
  seed_current("search:gone", "sk-s3cr3t-current");
  // One member for each outcome: a value with no current entry is copied, a value that meets a
  // current entry is dropped, and a tombstone is written whether or not an entry exists.
  write_fallback(util::to_json_text(util::Json{{"api-key", "sk-s3cr3t-service"},
                                               {"provider:kept", "sk-s3cr3t-older"},
                                               {"provider:x", kStoreTomb},
                                               {"search:gone", kStoreTomb}}));
  EXPECT_TRUE(migrate_fallback_credentials());
  EXPECT_EQ(stored("api-key"), "sk-s3cr3t-service");
  EXPECT_EQ(stored("provider:kept"), "sk-s3cr3t-current") << "an ordinary fallback value never overwrites";
  EXPECT_EQ(stored("provider:x"), kStoreTomb);
  EXPECT_EQ(stored("search:gone"), kStoreTomb) << "a fallback tombstone does";
  EXPECT_FALSE(std::filesystem::exists(fallback_file()));
  // This pass does not consult the legacy service; only the migrating read does.
  EXPECT_EQ(os.credential_calls(legacy_target("api-key")), win32::sim::CredentialCalls{});
}

TEST_F(StartupPass, SkipsAMemberThatIsNotAStringAndMigratesTheOnesAfterIt) {
  // The unusable member stands between two good ones, so both the copy before it and the copy
  // after it are checked.
  write_fallback(R"({"a":"sk-s3cr3t-a","m":{"nested":"sk-s3cr3t-m"},"z":"sk-s3cr3t-z"})");
  make_world_readable(fallback_file());
  // The pass goes on after the bad member but still answers its error, so the caller learns that
  // something was left behind.
  EXPECT_EQ(error_of(migrate_fallback_credentials()), kInvalidLegacyEntry);
  EXPECT_EQ(stored("a"), "sk-s3cr3t-a");
  EXPECT_EQ(stored("z"), "sk-s3cr3t-z");
  EXPECT_EQ(stored("m"), "<none>");
  // Only the member that could not be migrated stays, unchanged in content, and the file is
  // rewritten around it.
  EXPECT_EQ(fallback_content(), "{\n  \"m\": {\n    \"nested\": \"sk-s3cr3t-m\"\n  }\n}");
  expect_owner_only(fallback_file());
}

TEST_F(StartupPass, AFailureEndsThePassAndLeavesTheRemainingMembers) {
  write_fallback(R"({"a":"sk-s3cr3t-a","b":"sk-s3cr3t-b"})");
  // Unlike a member of the wrong type, a vault failure stops the pass at once: b is not tried, and
  // the file stays as it was, byte for byte.
  os.faults().fail(Op::CredWriteW, {.code = 1312, .target = target("a")});
  EXPECT_EQ(error_of(migrate_fallback_credentials()),
            "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_EQ(fallback_content(), R"({"a":"sk-s3cr3t-a","b":"sk-s3cr3t-b"})");
  EXPECT_EQ(stored("b"), "<none>");
}

// ---- The sign-in session's generation ----

using AuthCredentials = testing_support::VaultTest;

TEST_F(AuthCredentials, WritingTheSessionRaisesTheGenerationEvenWhenTheWriteFails) {
  auto generation = [] { return auth_session_generation().load(); };
  auto before = generation();
  os.faults().fail(Op::CredWriteW, {.code = 5, .target = target("auth:session")});
  EXPECT_FALSE(write_auth_credential("session", "{\"refresh_token\":\"rt-s3cr3t\"}"));
  // Raised although the write failed, so a reader holding the earlier number is turned away even
  // when the stored session did not change.
  EXPECT_EQ(generation(), before + 1);
  EXPECT_TRUE(delete_auth_credential("session"));
  EXPECT_EQ(generation(), before + 2);
  EXPECT_EQ(stored("auth:session"), kStoreTomb);
  // Another name under the same auth prefix leaves the generation alone, so storing it does not
  // disturb session reads.
  EXPECT_TRUE(write_auth_credential("pkce-abc", "{}"));
  EXPECT_EQ(generation(), before + 2);

  EXPECT_EQ(shown(read_auth_session_checked(before)), "error: Account changed during token refresh");
  // A stale generation is refused before the vault is touched, which is why the read count is
  // still zero.
  EXPECT_EQ(os.credential_calls(target("auth:session")).reads, 0u);
  // With the present number the read goes through and finds the tombstone that the delete stored.
  EXPECT_EQ(shown(read_auth_session_checked(generation())), "<absent>");
}

TEST(NowUnixMs, MillisecondsOfTheWallClockAndZeroBefore1970) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  using namespace std::chrono;
  // 123'999 microseconds past the second are cut to 123 milliseconds, not rounded up to 124.
  clock.set_wall(system_clock::time_point(microseconds(1'700'000'000'123'999)));
  EXPECT_EQ(now_unix_ms(), 1'700'000'000'123u);
  // The result is unsigned, so a time before the epoch is held at 0; converting -5 would give a
  // huge number.
  clock.set_wall(system_clock::time_point(milliseconds(-5)));
  EXPECT_EQ(now_unix_ms(), 0u);
}

}  // namespace
