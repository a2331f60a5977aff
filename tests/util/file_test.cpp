/*
 * Tests file names, atomic writing, the errors of failed file calls, and the sorting of errors
 * into passing and lasting ones. The file tests work in a temporary folder and list it afterwards,
 * so a leftover temporary file shows up as an extra name. The last test needs no files: it feeds
 * error codes to the classifier and reads the result back through watches.
 */
#include <gtest/gtest.h>

#include <set>

#include "system/temp_folder.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/passing_failure.hpp"

using namespace ruva;
namespace fs = std::filesystem;

namespace {

// Lists one level only, by bare name in UTF-8. The set makes the result independent of the order
// in which the system returns entries.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(util::path_to_utf8(entry.path().filename()));
  return names;
}

TEST(File, NamesBeyondAsciiAreWrittenReplacedAndReadByTheirOwnName) {
  testing_support::TempFolder folder;
  // Holds UTF-8 sequences of two, three and four bytes. The literal is split before the "e"
  // because a hex escape would otherwise take that letter as another digit.
  const std::string name = "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD \xF0\x9F\x98\x80.json";
  const auto path = folder.path() / util::path_from_utf8(name);
  EXPECT_EQ(util::path_to_utf8(path.filename()), name);
  // This path is built by the standard library from a u8 literal, so a mistake made alike in both
  // util conversions cannot hide.
  EXPECT_EQ(path.filename(), fs::path(u8"Gr\u00FC\u00DFe \u4E2D \U0001F600.json"));

  ASSERT_TRUE(util::write_file_atomically(path, "first"));
  // The first write creates the file, this one has to replace an existing one.
  ASSERT_TRUE(util::write_file_atomically(path, "second"));
  EXPECT_EQ(util::read_whole_file(path).value(), "second");
  EXPECT_EQ(util::file_length(path).value(), 6u);
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{name});  // no temporary left beside it
}

TEST(File, FailuresCarryTheSystemsErrorAndLeaveNothingBehind) {
  testing_support::TempFolder folder;
  const auto missing = folder / "missing.txt";
  // Comparing with std::errc matches by meaning, so the same line holds for POSIX and Windows
  // error codes.
  EXPECT_EQ(util::read_whole_file(missing).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(util::file_length(missing).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(util::File::open(missing, util::File::Mode::Read).error(), std::errc::no_such_file_or_directory);

  testing_support::write_text(folder / "taken", "x");
  EXPECT_EQ(util::File::open(folder / "taken", util::File::Mode::CreateNew).error(), std::errc::file_exists);
  // The refused open must not have truncated the file.
  EXPECT_EQ(testing_support::read_text(folder / "taken"), "x");

  // A folder cannot be replaced by a file: the failure names the target, the temporary goes.
  fs::create_directory(folder / "a folder");
  auto replaced = util::write_file_atomically(folder / "a folder", "content");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().starts_with("could not replace ")) << replaced.error();
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"a folder", "taken"}));
}

// A failure that a later try may pass (the disk, not the request) is told apart from one that
// will come again whatever the timing.
TEST(PassingFailure, AFullBusyOrFailingDiskCanPassOthersCannot) {
  struct Case {
    std::errc error;
    bool passes;
  } cases[] = {
      {std::errc::no_space_on_device, true},        {std::errc::io_error, true},
      {std::errc::read_only_file_system, true},     {std::errc::device_or_resource_busy, true},
      {std::errc::resource_unavailable_try_again, true},
      {std::errc::permission_denied, false},        {std::errc::no_such_file_or_directory, false},
      {std::errc::invalid_argument, false},         {std::errc::file_exists, false},
      {std::errc::filename_too_long, false},
  };
  for (const auto& c : cases) {
    // A fresh watch for each case, so an earlier error that passed cannot count for a later one.
    util::PassingFailureWatch watch;
    EXPECT_EQ(util::note_if_passing(std::make_error_code(c.error)), c.passes) << std::make_error_code(c.error).message();
    EXPECT_EQ(watch.seen(), c.passes);
  }
  util::PassingFailureWatch outer;
  // An empty error code means success and must not be noted as a failure.
  EXPECT_FALSE(util::note_if_passing({}));
  EXPECT_FALSE(outer.seen());
  util::note_passing_failure();
  // Opened after the note while the outer watch is still alive: it must start unset without
  // clearing what the outer one saw.
  util::PassingFailureWatch inner;
  EXPECT_TRUE(outer.seen());
  EXPECT_FALSE(inner.seen()) << "a watch sees only what came after it";
}

}  // namespace
