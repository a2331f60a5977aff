#include "input/shortcut_recording.hpp"

namespace ruva::input {

// The keyboard hook that records is not part of this build yet: there is no recording to set
// or to end, so nothing is done.
util::Result<void> set_shortcut_recording(fw::App&, std::optional<ShortcutRecordingCallback>) { return {}; }

}  // namespace ruva::input
