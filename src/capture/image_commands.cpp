#include "capture/image_commands.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "capture/file_read.hpp"
#include "capture/image/normalize.hpp"
#include "capture/read_tickets.hpp"
#include "util/json.hpp"
#include "util/sha256.hpp"

namespace ruva::capture {

namespace {

constexpr const char* kClipboardImageName = "clipboard-image";

// The `NormalizedImage` keys, in their order, after what `answer` already holds.
util::Json with_normalized(util::Json answer, const image::NormalizedImage& image) {
  answer["name"] = image.name;
  answer["mime"] = image.mime;
  answer["base64"] = image.base64;
  answer["size"] = image.size;
  return answer;
}

// Header names are compared without regard to ASCII case, as HTTP has them.
std::optional<std::string_view> header_value(const std::map<std::string, std::string>& headers,
                                             std::string_view name) {
  for (const auto& [key, value] : headers)
    if (std::ranges::equal(key, name, [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
        }))
      return value;
  return std::nullopt;
}

// The contract reads "maxEdge" as any number; the edge is clamped afterwards, so an out-of-range
// value saturates and a fraction is dropped.
std::uint32_t max_edge_argument(const util::Json& value) {
  if (value.is_number_unsigned())
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), UINT32_MAX));
  if (value.is_number_integer()) return 0;  // negative
  const double number = value.get<double>();
  if (!(number > 0)) return 0;
  return number >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(number);
}

util::Result<core::CommandOutput> decode_image_bytes(core::CommandCall& call) {
  if (!call.raw) return util::fail(kRawBodyRequired);
  const auto& bytes = call.raw->bytes;
  if (bytes.size() > kFileReadLimit) return util::fail(kImageInputTooLarge);
  const std::uint32_t edge = max_edge_from_header(header_value(call.raw->headers, "x-max-edge"));
  // An asynchronous command: this body already runs on the blocking pool.
  auto image = RUVA_TRY(image::normalize_image_input(bytes, kClipboardImageName, bytes.size(), edge));
  return with_normalized(util::Json::object(), image);
}

util::Result<core::CommandOutput> decode_image_ticketed(core::CommandCall& call) {
  const auto& ticket = call.arg(0).get_ref<const std::string&>();
  const auto& path = call.arg(1).get_ref<const std::string&>();
  const std::uint32_t max_edge = max_edge_argument(call.arg(2));
  const auto max_bytes = call.arg(3).get<std::uint64_t>();
  const std::string name = final_component(path);
  // The path is spent here, before the file is touched: a later failure does not give it back.
  // The page holds the name's well-formed text; the file is opened by the name the ticket kept.
  const std::string native = RUVA_TRY(consume_read_ticket(call.app, ticket, path));
  const std::uint64_t size = RUVA_TRY(file_length(native));

  util::Json answer = util::Json::object();
  if (size > max_bytes || size > kFileReadLimit) {
    answer["status"] = "too_large";
    answer["name"] = name;
    answer["size"] = size;
    return answer;
  }
  const auto bytes = RUVA_TRY(read_file_checked(native, std::min(max_bytes, kFileReadLimit)));
  const std::string digest = util::sha256(bytes);
  auto image = image::normalize_image_input(bytes, name, size, max_edge);
  if (!image) {
    answer["status"] = "unreadable";
    answer["name"] = name;
    return answer;
  }
  answer["status"] = "ok";
  answer = with_normalized(std::move(answer), *image);
  answer["contentSha256"] = digest;
  return answer;
}

}  // namespace

std::uint32_t max_edge_from_header(std::optional<std::string_view> value) {
  if (!value) return kDefaultMaxEdge;
  for (const char c : *value)
    if (c != '\t' && (c < 0x21 || c > 0x7E)) return kDefaultMaxEdge;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultMaxEdge;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultMaxEdge;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return kDefaultMaxEdge;
  }
  return static_cast<std::uint32_t>(number);
}

void register_image_commands(core::CommandTable& table) {
  table.define("decode_image_bytes", decode_image_bytes);
  table.define("decode_image_ticketed", decode_image_ticketed);
}

}  // namespace ruva::capture
