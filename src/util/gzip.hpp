#pragma once
// gzip (RFC 1952) compression of one buffer into one member.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::util {

// One gzip member at `level` (0-9) whose header carries no file name, time stamp 0 and the
// "unknown" operating-system byte 255, so equal input gives equal bytes on every machine.
Result<std::string> gzip_compress(std::string_view data, int level);

}  // namespace ruva::util
