# What the Windows build takes in place of the Linux build's system packages. Header-only
# libraries come from the build machine's packages (their headers are the same for every
# platform); compiled ones from Debian's mingw-w64 packages, GoogleTest from its sources, and
# SQLite from its pinned amalgamation, cpp-httplib's whole header from its pinned source package.

# Only the named header folders of the build machine, never its whole /usr/include.
set(RUVA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${RUVA_HOST_HEADERS})
foreach(entry fmt nlohmann stb qoi.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/bootstrap.sh")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${RUVA_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${RUVA_HOST_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${RUVA_HOST_HEADERS})

set(RUVA_MINGW_LIB /usr/${RUVA_MINGW_TRIPLE}/lib)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

add_library(ruva_gcrypt INTERFACE)
target_link_libraries(ruva_gcrypt INTERFACE ${RUVA_MINGW_LIB}/libgcrypt.a ${RUVA_MINGW_LIB}/libgpg-error.a ws2_32)

include(${CMAKE_CURRENT_LIST_DIR}/sqlite_amalgamation.cmake)

if(RUVA_BUILD_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/httplib_source.cmake)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest and the like itself.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
