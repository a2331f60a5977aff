/*
 * Checks that the readers of wire requests free what they have read when a later member is
 * refused, and that an accepted request survives encoding and reading again. Replaced allocation
 * operators keep a count per thread, and leaked_by compares it before and after a refused read.
 */
#include "sessions/wire_types.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>

#include "util/json.hpp"

// Allocations still live on this thread: a request that is refused must leave none behind.
namespace {
thread_local long live_allocations = 0;
// A counter with a destructor could be gone while late deletes at thread exit still change it.
static_assert(std::is_trivially_destructible_v<decltype(live_allocations)>);
}

// Replaces the operator for the whole program this file is linked into. malloc(0) may return null,
// which would look like a lack of memory, hence at least 1 byte.
void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++live_allocations;
  return p;
}
// Forwards, so an array is counted once; the deletes below do the same.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  // Deleting null is allowed and had no matching allocation, so it must not lower the count.
  if (!p) return;
  --live_allocations;
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

using namespace ruva;
using namespace ruva::sessions;

namespace {

// Long enough to live on the heap.
const std::string kText = "a text longer than any small string buffer";

util::Json message() {
  return util::Json{
      {"id", kText},          {"role", kText},         {"content", kText},   {"contextJson", kText},
      {"sourcesJson", kText}, {"activityJson", kText}, {"createdAt", kText}, {"attachments", util::Json::array()}};
}

util::Json wire_turn() {
  return util::Json{{"sessionId", kText},
                    {"title", kText},
                    {"titleKind", kText},
                    {"startedAt", kText},
                    {"updatedAt", kText},
                    {"slot", kText},
                    {"model", kText},
                    {"newMessages", util::Json::array({message()})},
                    {"visiblePath", util::Json::array({kText, kText})},
                    {"branches", util::Json::array()}};
}

// The inner block destroys the result, with its error text, before the second count. What remains
// is memory the reader lost.
template <class Read>
long leaked_by(Read read, const util::Json& request) {
  const long before = live_allocations;
  {
    auto result = read(request);
    EXPECT_FALSE(result) << util::to_json_text(request);
  }
  return live_allocations - before;
}

TEST(WireTypes, ARequestRefusedAtALaterMemberFreesTheMembersReadBeforeIt) {
  // Each copy is spoiled in one late or deeply nested place, so that heap strings have already
  // been read when the refusal comes.
  auto bad_branches = wire_turn();
  bad_branches["branches"] = 1;
  auto bad_message = wire_turn();
  bad_message["newMessages"][0]["attachments"] = util::Json::array({util::Json{{"sha256", kText}, {"name", 1}}});
  auto bad_alternative = wire_turn();
  bad_alternative["branches"] = util::Json::array(
      {util::Json{{"branchId", kText},
                  {"selectedIndex", 0},
                  {"alternatives", util::Json::array({util::Json{{"variantIndex", 0}, {"messageId", kText}}})}}});
  for (const auto& request : {bad_branches, bad_message, bad_alternative})
    EXPECT_EQ(leaked_by(read_persist_turn, request), 0) << util::to_json_text(request);

  auto view = util::Json{{"sessionId", kText}, {"visiblePath", util::Json::array({kText})}, {"branches", "x"}};
  EXPECT_EQ(leaked_by(read_session_view, view), 0);
  EXPECT_EQ(leaked_by(read_store_attachment, util::Json{{"name", kText}, {"mime", kText}, {"base64", 5}}), 0);
  // A negative seq is refused after page has been read.
  EXPECT_EQ(leaked_by(read_claim_order, util::Json{{"page", kText}, {"seq", -1}}), 0);
}

TEST(WireTypes, ARequestReadsBackFromItsEncoding) {
  auto request = read_persist_turn(wire_turn());
  ASSERT_TRUE(request) << request.error();
  auto again = read_persist_turn(util::parse_json(util::to_json_text(to_json(*request))).value());
  ASSERT_TRUE(again) << again.error();
  // Compares the two encodings with each other, not with wire_turn(), so the test asks for a
  // stable form rather than the identical input text.
  EXPECT_EQ(util::to_json_text(to_json(*again)), util::to_json_text(to_json(*request)));
}

}  // namespace
