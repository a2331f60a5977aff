#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ruva::util {

namespace {
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }
}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   const std::function<Result<void>()>& before_rename) {
  std::error_code ec;
  auto dir = path.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return fail("could not create " + dir.string() + ": " + ec.message());

  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(os_error("could not create a temporary file beside " + path.string()));
  auto discard = [&](std::string text) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  for (std::size_t written = 0; written < content.size();) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(os_error("could not write " + temp));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return discard(os_error("could not flush " + temp));
  ::close(fd);
  if (before_rename) {
    if (auto ready = before_rename(); !ready) {
      ::unlink(temp.c_str());
      return ready;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto text = os_error("could not replace " + path.string());
    ::unlink(temp.c_str());
    return fail(text);
  }
  // Make the rename itself durable.
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace ruva::util
