// The credential manager: where the program keeps the user's keys and session, as generic
// credentials found by target name.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using win32::CREDENTIALW;

// CREDENTIAL: "CredentialBlobSize ... cannot be larger than CRED_MAX_CREDENTIAL_BLOB_SIZE bytes",
// which Microsoft documents as 5 * 512 (the installed headers say 512).
constexpr std::size_t kMaxBlobBytes = 5 * 512;
constexpr const char16_t* kPrefix = u"ruva-conformance/";

class CredentialsConformance : public ConformanceTest {
 protected:
  void TearDown() override {
    for (const auto& target : written_) os().CredDeleteW(target, win32::kCRED_TYPE_GENERIC, 0);
    ConformanceTest::TearDown();
  }
  BOOL write(const std::u16string& target, std::vector<std::uint8_t> blob, const std::u16string& user = u"someone") {
    CREDENTIALW credential;
    credential.Type = win32::kCRED_TYPE_GENERIC;
    credential.TargetName = target;
    credential.UserName = user;
    credential.Comment = u"written by the conformance suite";
    credential.CredentialBlob = std::move(blob);
    credential.Persist = win32::kCRED_PERSIST_LOCAL_MACHINE;
    written_.push_back(target);
    return os().CredWriteW(credential, 0);
  }
  std::optional<CREDENTIALW> read(const std::u16string& target) {
    std::optional<CREDENTIALW> credential;
    if (!os().CredReadW(target, win32::kCRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    return credential;
  }

 private:
  std::vector<std::u16string> written_;
};

// CredWriteW then CredReadW: the credential comes back with every field as written, a blob of
// the documented largest size included. CredDeleteW removes it.
TEST_F(CredentialsConformance, TheLargestBlobRoundTripsWithEveryField) {
  std::vector<std::uint8_t> blob(kMaxBlobBytes);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::u16string target = std::u16string(kPrefix) + u"largest";
  ASSERT_TRUE(write(target, blob, u"user@example.org")) << os().GetLastError();
  auto back = read(target);
  ASSERT_TRUE(back.has_value()) << os().GetLastError();
  EXPECT_EQ(back->CredentialBlob, blob);
  EXPECT_EQ(back->TargetName, target);
  EXPECT_EQ(back->UserName, u"user@example.org");
  EXPECT_EQ(back->Comment, u"written by the conformance suite");
  EXPECT_EQ(back->Type, win32::kCRED_TYPE_GENERIC);
  EXPECT_EQ(back->Persist, win32::kCRED_PERSIST_LOCAL_MACHINE);
  EXPECT_TRUE(os().CredDeleteW(target, win32::kCRED_TYPE_GENERIC, 0));
  EXPECT_FALSE(read(target).has_value());
}

// "If a credential with the specified TargetName and Type exists, the new specified credential
// replaces the existing one"; target names compare without regard to case.
TEST_F(CredentialsConformance, AWriteReplacesTheCredentialOfTheSameNameInAnyCase) {
  ASSERT_TRUE(write(std::u16string(kPrefix) + u"Case", {1, 2, 3}));
  ASSERT_TRUE(write(std::u16string(kPrefix) + u"CASE", {4, 5}));
  auto back = read(std::u16string(kPrefix) + u"case");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->CredentialBlob, (std::vector<std::uint8_t>{4, 5}));
  std::vector<CREDENTIALW> found;
  ASSERT_TRUE(os().CredEnumerateW(std::u16string(kPrefix) + u"case*", 0, &found));
  EXPECT_EQ(found.size(), 1u);
}

// CredEnumerateW: a filter is "a name prefix followed by an asterisk"; only matching
// credentials are returned.
TEST_F(CredentialsConformance, EnumerationReturnsTheFiltersPrefixOnly) {
  const std::u16string prefix = std::u16string(kPrefix) + u"listed/";
  ASSERT_TRUE(write(prefix + u"a", {1}));
  ASSERT_TRUE(write(prefix + u"b", {2}));
  ASSERT_TRUE(write(std::u16string(kPrefix) + u"unlisted", {3}));
  std::vector<CREDENTIALW> found;
  ASSERT_TRUE(os().CredEnumerateW(prefix + u"*", 0, &found)) << os().GetLastError();
  std::vector<std::u16string> targets;
  for (const auto& credential : found) targets.push_back(credential.TargetName);
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::u16string>{prefix + u"a", prefix + u"b"}));
}

// CredReadW, CredDeleteW and CredEnumerateW fail with ERROR_NOT_FOUND when nothing matches;
// CredReadW and CredDeleteW refuse flags ("reserved and must be zero") with ERROR_INVALID_FLAGS.
TEST_F(CredentialsConformance, MissingCredentialsAndReservedFlagsAreRefused) {
  const std::u16string missing = std::u16string(kPrefix) + u"never-written";
  std::optional<CREDENTIALW> credential;
  std::vector<CREDENTIALW> found;
  struct Case {
    const char* call;
    std::function<BOOL()> run;
    DWORD error;
  } cases[] = {
      {"read", [&] { return os().CredReadW(missing, win32::kCRED_TYPE_GENERIC, 0, &credential); },
       win32::kERROR_NOT_FOUND},
      {"delete", [&] { return os().CredDeleteW(missing, win32::kCRED_TYPE_GENERIC, 0); }, win32::kERROR_NOT_FOUND},
      {"enumerate", [&] { return os().CredEnumerateW(missing + u"/*", 0, &found); }, win32::kERROR_NOT_FOUND},
      {"read with flags", [&] { return os().CredReadW(missing, win32::kCRED_TYPE_GENERIC, 0x80, &credential); },
       win32::kERROR_INVALID_FLAGS},
      {"delete with flags", [&] { return os().CredDeleteW(missing, win32::kCRED_TYPE_GENERIC, 0x80); },
       win32::kERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    BOOL result = c.run();
    DWORD error = os().GetLastError();
    EXPECT_FALSE(result) << c.call;
    EXPECT_EQ(error, c.error) << c.call;
  }
}

}  // namespace
}  // namespace ruva::conformance
