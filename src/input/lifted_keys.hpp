#pragma once
// Modifier keys the program lifted while the user still held them: a chord's last resort when the
// user did not let go in time. Until the user lets go of such a key the system takes it as up, so
// a key the user presses meanwhile would reach the target application as another chord (their
// Alt+4 as a plain 4). The keyboard hook withholds those presses instead.
#include <cstddef>
#include <cstdint>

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
// Called by a key sender around each SendInput: `count` events about to go, then those that did not.
void note_sender_events(std::size_t count);
void note_sender_events_unsent(std::size_t count);

}  // namespace ruva::input
