# Cross-compiles the native layers for 64-bit Windows with mingw-w64 (posix threads: the win32
# thread model has no std::thread). The -posix names are called explicitly, since installing the
# win32 variant switches the plain ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RUVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RUVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RUVA_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${RUVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A static runtime, so that the executables start in a bare Wine prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
