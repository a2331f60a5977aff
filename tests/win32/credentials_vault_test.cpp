#include <gtest/gtest.h>

#include "system/temp_folder.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace win32;
using sim::Op;

namespace {

CREDENTIALW generic(const std::u16string& target, std::vector<std::uint8_t> blob) {
  CREDENTIALW c;
  c.TargetName = target;
  c.UserName = u"user";
  c.Comment = u"note";
  c.CredentialBlob = std::move(blob);
  return c;
}

TEST(SimWinVault, FaultsAndAlteredReadsAimAtOneTargetAndEveryCallIsCounted) {
  sim::SimWin os;
  os.faults().fail(Op::CredWriteW, {.times = 2, .code = kERROR_NO_SUCH_LOGON_SESSION, .target = u"A.svc"});
  EXPECT_EQ(os.CredWriteW(generic(u"b.svc", {1, 0}), 0), kTRUE);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(os.CredWriteW(generic(u"a.svc", {2, 0}), 0), kFALSE);
    EXPECT_EQ(os.GetLastError(), kERROR_NO_SUCH_LOGON_SESSION);
  }
  EXPECT_EQ(os.CredWriteW(generic(u"a.svc", {2, 0}), 0), kTRUE);

  os.answer_credential_reads(u"a.svc", {9, 9}, /*from_read=*/2);
  std::optional<CREDENTIALW> read;
  ASSERT_EQ(os.CredReadW(u"A.SVC", kCRED_TYPE_GENERIC, 0, &read), kTRUE);
  EXPECT_EQ(read->CredentialBlob, (std::vector<std::uint8_t>{2, 0}));
  ASSERT_EQ(os.CredReadW(u"a.svc", kCRED_TYPE_GENERIC, 0, &read), kTRUE);
  EXPECT_EQ(read->CredentialBlob, (std::vector<std::uint8_t>{9, 9}));
  ASSERT_EQ(os.CredReadW(u"a.svc", kCRED_TYPE_GENERIC, 0, &read), kTRUE);
  EXPECT_EQ(read->CredentialBlob, (std::vector<std::uint8_t>{2, 0})) << "the altered answer covered one read";
  EXPECT_EQ(os.credential(u"a.svc")->CredentialBlob, (std::vector<std::uint8_t>{2, 0}));

  EXPECT_EQ(os.CredReadW(u"missing.svc", kCRED_TYPE_GENERIC, 0, &read), kFALSE);
  EXPECT_EQ(os.GetLastError(), kERROR_NOT_FOUND);
  EXPECT_EQ(os.CredDeleteW(u"b.svc", kCRED_TYPE_GENERIC, 0), kTRUE);
  EXPECT_EQ(os.CredDeleteW(u"b.svc", kCRED_TYPE_GENERIC, 0), kFALSE);
  EXPECT_EQ(os.GetLastError(), kERROR_NOT_FOUND);

  EXPECT_EQ(os.credential_calls(u"a.svc"), (sim::CredentialCalls{.reads = 3, .writes = 3, .deletes = 0}));
  EXPECT_EQ(os.credential_calls(u"b.svc"), (sim::CredentialCalls{.reads = 0, .writes = 1, .deletes = 2}));
  EXPECT_EQ(os.credential_calls(), (sim::CredentialCalls{.reads = 4, .writes = 4, .deletes = 2}));
}

TEST(SimWinVault, EnumerationFiltersByTargetPrefix) {
  sim::SimWin os;
  for (auto t : {u"auth:pkce-1.svc", u"AUTH:pkce-2.svc", u"auth:session.svc"}) os.seed_credential(generic(t, {}));
  std::vector<CREDENTIALW> found;
  ASSERT_EQ(os.CredEnumerateW(u"auth:pkce-*", 0, &found), kTRUE);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].TargetName, u"auth:pkce-1.svc");
  EXPECT_EQ(found[1].TargetName, u"AUTH:pkce-2.svc");
  ASSERT_EQ(os.CredEnumerateW(std::nullopt, kCRED_ENUMERATE_ALL_CREDENTIALS, &found), kTRUE);
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(os.CredEnumerateW(u"none*", 0, &found), kFALSE);
  EXPECT_EQ(os.GetLastError(), kERROR_NOT_FOUND);
}

TEST(SimWinVault, AVaultKeptInAFileSurvivesARestartOwnerOnly) {
  testing_support::TempFolder folder;
  auto path = folder / "app" / "credential-vault.json";
  {
    sim::SimWin os;
    ASSERT_TRUE(os.keep_credentials_in(path));
    ASSERT_EQ(os.CredWriteW(generic(u"kept.svc", {0x41, 0, 0x00, 0xD8, 7}), 0), kTRUE);  // any bytes
    ASSERT_EQ(os.CredWriteW(generic(u"gone.svc", {1, 0}), 0), kTRUE);
    ASSERT_EQ(os.CredDeleteW(u"gone.svc", kCRED_TYPE_GENERIC, 0), kTRUE);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  if (auto mode = testing_support::posix_mode_bits(path)) {
    EXPECT_EQ(*mode, 0600u);
  }

  sim::SimWin restarted;
  ASSERT_TRUE(restarted.keep_credentials_in(path));
  auto kept = restarted.credential(u"kept.svc");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->CredentialBlob, (std::vector<std::uint8_t>{0x41, 0, 0x00, 0xD8, 7}));
  EXPECT_EQ(kept->UserName, u"user");
  EXPECT_EQ(kept->Comment, u"note");
  EXPECT_EQ(kept->Persist, kCRED_PERSIST_ENTERPRISE);
  EXPECT_FALSE(restarted.credential(u"gone.svc"));

  // A damaged file is left alone and the vault refuses work: a key stored now would be lost.
  testing_support::write_text(path, R"({"credentials":[{"targetName":"x.svc","blob":"s3cr3t")");
  sim::SimWin damaged;
  auto kept_damaged = damaged.keep_credentials_in(path);
  ASSERT_FALSE(kept_damaged);
  EXPECT_EQ(kept_damaged.error().find("s3cr3t"), std::string::npos) << kept_damaged.error();
  EXPECT_EQ(damaged.CredWriteW(generic(u"new.svc", {1, 0}), 0), kFALSE);
  EXPECT_EQ(damaged.GetLastError(), kERROR_NO_SUCH_LOGON_SESSION);
  std::optional<CREDENTIALW> read;
  EXPECT_EQ(damaged.CredReadW(u"kept.svc", kCRED_TYPE_GENERIC, 0, &read), kFALSE);
  EXPECT_EQ(testing_support::read_text(path), R"({"credentials":[{"targetName":"x.svc","blob":"s3cr3t")");
}

}  // namespace
