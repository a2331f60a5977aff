#include <fcntl.h>
#include <io.h>

#include "win32/sim/fake_powershell/standard_streams.hpp"

namespace ruva::win32::sim {

// The C runtime would turn CR LF into LF on the way in and LF into CR LF on the way out.
void prepare_standard_streams() {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

}  // namespace ruva::win32::sim
