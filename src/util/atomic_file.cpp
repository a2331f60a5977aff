/*
 * Builds the new content in a randomly named temporary file in the target's own folder and moves
 * it over the target only once it is written, flushed and closed. A failure before that move
 * leaves the target as it was, and the half-made file is deleted with any deletion error ignored.
 * The folder is flushed last, after the new name is in place.
 */
#include "util/atomic_file.hpp"

#include <string>

#include "util/file.hpp"
#include "util/passing_failure.hpp"
#include "util/random.hpp"
#include "util/wtf8.hpp"

namespace ruva::util {

namespace {

std::string failure(const std::string& what, const std::filesystem::path& path, const std::error_code& ec) {
  note_if_passing(ec);
  return what + " " + path_shown(path) + ": " + ec.message();
}

// "<name>.tmp-XXXXXX" beside `path`, made new so that no other writer shares it.
std::expected<std::pair<std::filesystem::path, File>, std::error_code> create_temporary(
    const std::filesystem::path& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Starting from "file exists" lets the loop begin, and it is also the answer after 100 taken
  // names; a different error ends the loop at once.
  std::error_code last = std::make_error_code(std::errc::file_exists);
  for (int attempt = 0; attempt < 100 && last == std::errc::file_exists; ++attempt) {
    auto noise = random_bytes(6);
    if (!noise) return std::unexpected(std::make_error_code(std::errc::io_error));
    auto temp = path;
    temp += ".tmp-";
    // The array's closing zero is not a letter, hence the minus one: byte 200 gives 200 % 62 = 14,
    // the letter "o".
    for (auto byte : *noise) temp += kLetters[byte % (sizeof kLetters - 1)];
    auto file = File::open(temp, File::Mode::CreateNew);
    if (file) return std::pair{std::move(temp), std::move(*file)};
    last = file.error();
  }
  return std::unexpected(last);
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   const std::function<Result<void>()>& before_rename) {
  std::error_code ec;
  auto dir = path.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return fail(failure("could not create", dir, ec));

  auto created = create_temporary(path);
  if (!created) return fail(failure("could not create a temporary file beside", path, created.error()));
  auto& [temp, file] = *created;
  auto discard = [&](std::string text) {
    file.close();
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(std::move(text));
  };
  if (auto error = file.write_all(content)) return discard(failure("could not write", temp, error));
  if (auto error = file.flush_to_disk()) return discard(failure("could not flush", temp, error));
  file.close();
  if (before_rename) {
    if (auto ready = before_rename(); !ready) {
      // The empty text is thrown away: only the cleanup matters here, and the caller gets the
      // hook's own failure.
      discard({});
      return ready;
    }
  }
  if (auto error = replace_file(temp, path)) return discard(failure("could not replace", path, error));
  flush_folder(dir);
  return {};
}

}  // namespace ruva::util
