/*
 * Streams one JSON line through nlohmann's SAX parser and copies out the text of a few wanted
 * top-level keys. The parser reports each token to a handler, and a handler method that returns
 * false ends the parse. A key event marks which wanted key is pending, the value event after it
 * fills that key's slot, and the nesting depth tells top-level keys from inner ones. The caller
 * passes fresh slots, at least one per key, because a slot already marked present counts as a
 * repeated key.
 */
#include "system/diagnostics/json_line.hpp"

#include <nlohmann/json.hpp>

#include "util/json_reading.hpp"

namespace ruva::system::diagnostics {

namespace {

using nlohmann::json;

class TopLevelReader final : public nlohmann::json_sax<json> {
 public:
  TopLevelReader(std::span<const std::string_view> keys, std::span<TopLevelText> out) : keys_(keys), out_(out) {}
  bool valid() const { return valid_ && saw_object_; }

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr, false); }
  bool number_integer(number_integer_t) override { return scalar(nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, false); }
  bool string(string_t& value) override { return scalar(&value); }
  bool binary(binary_t&) override { return scalar(nullptr, false); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) saw_object_ = true;
    return open();
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail();
    return open();
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // With "timestamp" wanted, {"a":{"timestamp":1},"timestamp":"x"} gives an inner key at depth 2,
  // which is passed over, and an outer one at depth 1, which is recorded.
  bool key(string_t& name) override {
    pending_ = -1;
    if (depth_ != 1) return true;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != name) continue;
      if (out_[i].present) return fail();  // repeated
      out_[i].present = true;
      pending_ = static_cast<int>(i);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  // A scalar value; `text` is the string, or null for a JSON null when `is_null_or_text`.
  bool scalar(string_t* text, bool is_null_or_text = true) {
    if (depth_ == 0) return fail();  // not an object
    if (depth_ == 1 && pending_ >= 0) {
      // Numbers and booleans under a wanted key end the parse; a null passes and leaves `present`
      // set with no text.
      if (!is_null_or_text) return fail();
      if (text) out_[pending_].text = std::move(*text);
      pending_ = -1;
    }
    return true;
  }
  bool open() {
    if (depth_ == 1 && pending_ >= 0) return fail();  // one of our keys holds an object or array
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool fail() {
    valid_ = false;
    return false;
  }

  std::span<const std::string_view> keys_;
  std::span<TopLevelText> out_;
  int depth_ = 0;
  int pending_ = -1;
  bool saw_object_ = false;
  bool valid_ = true;
};

}  // namespace

bool read_top_level_texts(std::string_view line, std::span<const std::string_view> keys,
                          std::span<TopLevelText> out) {
  TopLevelReader reader(keys, out);
  // `line` may be pointed at the text in `repaired`, so `repaired` has to live until the parse
  // ends.
  auto repaired = util::with_lone_halves_replaced(line);
  if (repaired) line = *repaired;
  bool parsed = json::sax_parse(line.begin(), line.end(), &reader, json::input_format_t::json, /*strict=*/true);
  return parsed && reader.valid();
}

}  // namespace ruva::system::diagnostics
