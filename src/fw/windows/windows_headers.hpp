#pragma once
// The system's headers as the desktop services include them, in the order they need: windows.h
// first, without the min/max macros and the rarely used parts, then the shell's and COM's.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <objbase.h>
#include <shobjidl.h>
// clang-format on
