#pragma once
// Modifier keys the program lifted while the user still held them: a chord's last resort when the
// user did not let go in time. Until the user lets go of such a key the system takes it as up, so
// a key the user presses meanwhile would reach the target application as another chord (their
// Alt+4 as a plain 4). The keyboard hook withholds those presses instead.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ruva::input {

// Called by a key sender right before it sends the key-up for a key the user holds.
void note_lifted_key(std::uint16_t vk);

// A chord from its look at the keys the user holds until the keyboard hook has seen its last event:
// meanwhile the user's key events wait in the hook, and follow the chord in their order, so none
// lands among its keys (a second press's Alt would turn Ctrl+V into Ctrl+Alt+V) or between the look
// and the keys. Its end waits, briefly, for the hook to see what it sent.
class ChordInFlight {
 public:
  ChordInFlight();
  ~ChordInFlight();
  ChordInFlight(const ChordInFlight&) = delete;
  ChordInFlight& operator=(const ChordInFlight&) = delete;
};
// The system updates a key's asynchronous state only after the keyboard hook has answered for its
// event, so a chord's look at the keys the user holds can miss a press the hook has just let through,
// and that press still lands before the chord's keys. A chord asks this first: whether the sided
// modifier `vk` is down after the user's last event of it that the hook let into the input stream,
// when that was recent enough for the key state not to show it yet; nothing otherwise.
std::optional<bool> passed_modifier_down(std::uint16_t vk);
// Called by a key sender around each SendInput: `count` events about to go, then those that did not.
void note_sender_events(std::size_t count);
void note_sender_events_unsent(std::size_t count);

}  // namespace ruva::input
