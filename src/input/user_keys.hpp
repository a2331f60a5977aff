#pragma once
// The user's own key presses as the program's keyboard hook sees them: what reaches an application
// from the user's hands, as opposed to the keys the program sends (a copy the user makes
// themselves is theirs, one a chord of the program asked for is not).
#include <cstdint>

namespace ruva::input {

// How many presses of the user's the hook has let go on to the system that were none of the
// program's own shortcuts (its hot keys, the keys the hook keeps) and no modifier key alone.
// Only grows; stays as it is while the hook is not running.
std::uint64_t user_key_presses();

}  // namespace ruva::input
