#pragma once
// The rigs of the Windows configuration stand in for other programs and the
// user with the Windows API itself: test code, outside the seam, so it cannot
// lean on the backend it checks.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
