/*
 * Checks the SipHash routine against fixed vectors and follows the stored device id through its
 * life: made when there is none, read back afterwards, kept in the form it was found in, or
 * refused when the file or folder cannot be used. The id tests pass a temporary folder to
 * load_or_create_device_id_in, so device.id on disk is what one call hands to the next. Failures
 * come back as texts, and the tests compare those.
 */
#include <gtest/gtest.h>

#include <array>

#include "system/diagnostics/device_id.hpp"
#include "system/temp_folder.hpp"
#include "win32/sim/simwin.hpp"

namespace {

using namespace ruva::system::diagnostics;
using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

// The form of a newly made id. A stored id may look quite different and still be accepted.
bool is_id(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SipHash, MatchesTheReferenceVectorsOfItsAuthors) {
  // SipHash-2-4, key 00..0f: the empty message and the message 00..0e.
  std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The key above is the bytes 00..0f read as two little-endian words, so byte 07 is the top byte
  // of k0.
  std::array<std::uint8_t, 15> message;
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(siphash(k0, k1, {}, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(k0, k1, message, 2, 4), 0xa129ca6149be45e5ULL);
  EXPECT_NE(siphash(k0, k1, message), siphash(k0, k1, message, 2, 4));  // 1-3 by default
}

// A new id mixes in the process id, read through the seam.
class DeviceId : public testing::Test {
 protected:
  ruva::win32::sim::SimWin os;
  ruva::win32::ScopedApi use_os{os};
};

TEST_F(DeviceId, IsMadeOnFirstNeedAndThenRead) {
  TempFolder folder;
  auto first = load_or_create_device_id_in(folder / "app");
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_id(*first)) << *first;
  EXPECT_EQ(read_text(folder / "app" / "device.id"), *first);  // no line end
  EXPECT_EQ(load_or_create_device_id_in(folder / "app").value(), *first);
  TempFolder other;
  // Same process, so the same process id: something else must vary between two new ids.
  EXPECT_NE(load_or_create_device_id_in(other.path()).value(), *first);
}

TEST_F(DeviceId, WhiteSpaceAroundAStoredIdIsIgnored) {
  TempFolder folder;
  write_text(folder / "device.id", "0123456789abcdef0123456789abcdef\r\n");
  EXPECT_EQ(load_or_create_device_id_in(folder.path()).value(), "0123456789abcdef0123456789abcdef");
}

TEST_F(DeviceId, AnyNonEmptyTextIsKeptAndOnlyAnEmptyFileIsReplaced) {
  struct Case {
    std::string content;
    std::string kept;  // empty: a new id replaces the content
  } cases[] = {
      {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF"},
      {" legacy-id-7 \n", "legacy-id-7"},
      {"Gerät\tid", "Gerät\tid"},
      {"legacy\xED\xA0\xBDid", "legacy\uFFFDid"},  // a lone half, as a Windows text written out unchecked
      {"", ""},
      {"  \r\n", ""},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    write_text(folder / "device.id", c.content);
    auto id = load_or_create_device_id_in(folder.path());
    ASSERT_TRUE(id) << c.content;
    // An empty `kept` marks the two cases whose content is nothing once trimmed.
    if (c.kept.empty()) {
      EXPECT_TRUE(is_id(*id)) << c.content;
      EXPECT_EQ(read_text(folder / "device.id"), *id);
    } else {
      EXPECT_EQ(*id, c.kept);
      EXPECT_EQ(read_text(folder / "device.id"), c.content);  // never rewritten
    }
  }
}

TEST_F(DeviceId, ContentThatIsNotUtf8IsUnreadableAndLeftAlone) {
  TempFolder folder;
  // These bytes fit no UTF-8 sequence at all, unlike the encoded surrogate half above, which is
  // read as U+FFFD.
  write_text(folder / "device.id", "\xff\xfe");
  auto id = load_or_create_device_id_in(folder.path());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "device.id unreadable: stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(folder / "device.id"), "\xff\xfe");
}

TEST_F(DeviceId, UnreadableFileAndUnwritableFolderAnswerTheirTexts) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "device.id");  // a folder where the file should be
  auto unreadable = load_or_create_device_id_in(folder.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().rfind("device.id unreadable: ", 0), 0u) << unreadable.error();

  write_text(folder / "file", "x");
  // A regular file can have no folder below it, so the creation fails and the error carries the
  // system's text.
  auto unwritable = load_or_create_device_id_in(folder / "file" / "below");
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().find("os error"), std::string::npos) << unwritable.error();
}

}  // namespace
