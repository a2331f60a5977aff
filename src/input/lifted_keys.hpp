#pragma once
// Modifier keys the program lifted while the user still held them: a chord's last resort when the
// user did not let go in time. Until the user lets go of such a key the system takes it as up, so
// a key the user presses meanwhile would reach the target application as another chord (their
// Alt+4 as a plain 4). The keyboard hook withholds those presses instead.
#include <cstdint>

namespace ruva::input {

// Called by a key sender right before it sends the key-up for a key the user holds.
void note_lifted_key(std::uint16_t vk);

}  // namespace ruva::input
