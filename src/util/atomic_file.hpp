#pragma once
// Replaces a file's content so that a crash at any moment leaves either the old or the new
// content: write a temporary file beside it, flush it to disk, then rename it into place.
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/result.hpp"

namespace ruva::util {

// `before_rename` runs after the temporary file is complete and before it replaces `path`; its
// failure removes the temporary file and is answered as it stands.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                   const std::function<Result<void>()>& before_rename = {});

}  // namespace ruva::util
