# cpp-httplib for the Windows build's test server. Debian's binary package ships the header split
# from its implementation (a Linux library), so the Windows build takes the whole header from
# Debian's source package instead: fetched once into the build folder by apt-get, from the
# machine's own package sources turned into source lists there (the machine's lists stay as
# they are), pinned by the upstream tarball's checksum.
set(RUVA_HTTPLIB_ORIG cpp-httplib_0.11.4+ds.orig.tar.xz)
set(RUVA_HTTPLIB_ORIG_SHA256 8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb)
set(RUVA_HTTPLIB_DIR ${CMAKE_BINARY_DIR}/_deps/httplib)

if(NOT EXISTS ${RUVA_HTTPLIB_DIR}/include/httplib.h)
  file(MAKE_DIRECTORY ${RUVA_HTTPLIB_DIR}/apt/lists/partial ${RUVA_HTTPLIB_DIR}/include)
  if(NOT EXISTS ${RUVA_HTTPLIB_DIR}/${RUVA_HTTPLIB_ORIG})
    find_program(RUVA_APT_GET apt-get REQUIRED)
    # The machine's sources (one-line and deb822 forms), as source lists.
    set(lists "")
    if(EXISTS /etc/apt/sources.list)
      file(READ /etc/apt/sources.list text)
      string(REGEX REPLACE "(^|\n)deb[ \t]" "\\1deb-src " text "${text}")
      string(APPEND lists "${text}\n")
    endif()
    file(WRITE ${RUVA_HTTPLIB_DIR}/apt/sources.list "${lists}")
    file(MAKE_DIRECTORY ${RUVA_HTTPLIB_DIR}/apt/sources.list.d)
    file(GLOB parts /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list)
    foreach(part ${parts})
      file(READ ${part} text)
      string(REGEX REPLACE "Types:[ \t]*deb[ \t]*\n" "Types: deb-src\n" text "${text}")
      string(REGEX REPLACE "(^|\n)deb[ \t]" "\\1deb-src " text "${text}")
      get_filename_component(name ${part} NAME)
      file(WRITE ${RUVA_HTTPLIB_DIR}/apt/sources.list.d/${name} "${text}")
    endforeach()
    set(apt_options -o Dir::Etc::SourceList=${RUVA_HTTPLIB_DIR}/apt/sources.list
                    -o Dir::Etc::SourceParts=${RUVA_HTTPLIB_DIR}/apt/sources.list.d
                    -o Dir::State::Lists=${RUVA_HTTPLIB_DIR}/apt/lists -o Debug::NoLocking=1)
    execute_process(COMMAND ${RUVA_APT_GET} ${apt_options} -qq update RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      execute_process(COMMAND ${RUVA_APT_GET} ${apt_options} -qq source --download-only cpp-httplib
                      WORKING_DIRECTORY ${RUVA_HTTPLIB_DIR} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "apt-get source cpp-httplib failed (${rc})")
    endif()
  endif()
  file(SHA256 ${RUVA_HTTPLIB_DIR}/${RUVA_HTTPLIB_ORIG} actual)
  if(NOT actual STREQUAL RUVA_HTTPLIB_ORIG_SHA256)
    file(REMOVE ${RUVA_HTTPLIB_DIR}/${RUVA_HTTPLIB_ORIG})
    message(FATAL_ERROR "${RUVA_HTTPLIB_ORIG}: checksum ${actual}, expected ${RUVA_HTTPLIB_ORIG_SHA256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${RUVA_HTTPLIB_DIR}/${RUVA_HTTPLIB_ORIG} DESTINATION ${RUVA_HTTPLIB_DIR}/source
       PATTERNS */httplib.h)
  file(GLOB header ${RUVA_HTTPLIB_DIR}/source/*/httplib.h)
  file(COPY ${header} DESTINATION ${RUVA_HTTPLIB_DIR}/include)
endif()

add_library(ruva_httplib INTERFACE)
target_include_directories(ruva_httplib SYSTEM INTERFACE ${RUVA_HTTPLIB_DIR}/include)
target_link_libraries(ruva_httplib INTERFACE ws2_32)
