// A later start's message to the running instance, read by parse_instance_message (after the
// listener took the 4-byte length). What reads must frame back to a message that reads the same.
#include "fuzz_target.hpp"
#include "fw/instance/instance_client.hpp"

using namespace ruva;

FUZZ_TARGET {
  auto body = fuzz::text(data, size);
  auto message = fw::parse_instance_message(body);
  if (!message) return 0;
  auto framed = fw::frame_instance_message(*message);
  FUZZ_CHECK(framed.size() >= 4);
  std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(framed[0])} << 24) |
                         (std::uint32_t{static_cast<unsigned char>(framed[1])} << 16) |
                         (std::uint32_t{static_cast<unsigned char>(framed[2])} << 8) |
                         std::uint32_t{static_cast<unsigned char>(framed[3])};
  FUZZ_CHECK(length == framed.size() - 4);
  auto again = fw::parse_instance_message(std::string_view(framed).substr(4));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->args == message->args);
  FUZZ_CHECK(again->working_dir == message->working_dir);
  return 0;
}
