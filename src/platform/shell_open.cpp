/*
 * Hands links, folders and installer packages to the shell's open verb and turns its numeric
 * answer into success or a failure text. The two slots share shell_open_target and differ in the
 * prefix put before its error; the installer start makes its own call, as it also passes
 * parameters.
 */
#include "platform/shell_open.hpp"

#include "platform/platform.hpp"

#include <fmt/format.h>

#include "util/utf.hpp"
#include "util/wtf8.hpp"
#include "win32/shell.hpp"

namespace ruva::platform {

namespace {
util::Result<void> with_prefix(util::Result<void> result, std::string_view prefix) {
  if (result) return result;
  return util::fail(std::string(prefix) + result.error());
}
}  // namespace

util::Result<void> shell_open_target(std::string_view target) {
  // A NUL would end the string early for the shell, which would then open a different target.
  if (target.empty() || target.find('\0') != std::string_view::npos)
    return util::fail("The target is empty or contains a NUL character.");
  // A folder's name keeps its lone surrogates (WTF-8); any other malformed text is refused.
  auto wide = util::wtf8_to_utf16(target);
  // Converting back and comparing catches text the first conversion could not carry over
  // unchanged.
  if (util::utf16_to_wtf8(wide) != target) return util::fail("The target is not valid text.");
  auto code = win32::shell().ShellExecuteW(0, u"open", wide, u"", u"", win32::kSW_SHOWNORMAL);
  if (code > 32) return {};
  return util::fail(fmt::format("ShellExecuteW failed with code {}", code));
}

// Neither checks the kind of target: the callers check schemes and folders.
util::Result<void> WindowsPlatform::shell_open_url(std::string_view url) const {
  return with_prefix(shell_open_target(url), "The link could not be opened: ");
}

util::Result<void> WindowsPlatform::open_folder_path(std::string_view path) const {
  return with_prefix(shell_open_target(path), "The folder could not be opened: ");
}

util::Result<void> start_update_installer(const std::filesystem::path& package, const std::string& install_mode) {
  auto wide = util::utf8_to_utf16(package.string());
  if (!wide || wide->empty()) return util::fail("The installer path is not valid text.");
  // The match is exact: "Quiet" or an empty mode starts the installer with no parameters.
  const std::u16string parameters = install_mode == "quiet" ? u"/S" : u"";
  auto code = win32::shell().ShellExecuteW(0, u"open", *wide, parameters, u"", win32::kSW_SHOWNORMAL);
  if (code > 32) return {};
  return util::fail(fmt::format("ShellExecuteW failed with code {}", code));
}

}  // namespace ruva::platform
