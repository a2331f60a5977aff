# What makes a cold build cheap: unity builds, which compile a target's sources in batches so that
# what they share is parsed and instantiated once per batch; and, as an option, precompiled headers
# for the heavy third-party and standard headers, one per set of compile flags, shared by every
# target built with those flags.
#
# ruva_precompiled_header(NAME [GTEST]) makes the target NAME that builds the header with the flags of
# the directory it is called in; ruva_speed_up_targets() then hands each target of the project the
# header of its directory, or none where its flags differ, and turns on its unity build.

# Off by default: measured with g++ 12 on this project, a translation unit spends most of
# its time instantiating templates, not parsing; loading the header (about 140 MB) costs what the
# parsing saved, so a batch or a single file compiles in the same CPU time with it as without.
option(RUVA_PRECOMPILED_HEADERS "Precompile the heavy third-party and standard headers" OFF)
# Batches pay off in a tree built once (scripts/test.sh turns them on for the tree it configures);
# in a tree edited and rebuilt, a change to one file would compile its whole batch again.
option(RUVA_UNITY_BUILD "Compile each target's sources in batches" OFF)
# Measured on two cores from cold: batches of 32 build the Linux tree a fifth faster than batches
# of 8 (most targets become one batch); the largest batch needs about 1.3 GB.
set(RUVA_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per unity batch")
if(RUVA_UNITY_BUILD)
  # A batch includes its sources by their absolute paths, so __FILE__ and source_location (every
  # test assertion) would name this checkout's folder, and a clone at another path would miss the
  # compiler cache for every batch. Named relative to the checkout instead, as the compiler cache
  # already names a source compiled alone.
  add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

# The standard headers most files take, then fmt and nlohmann/json: everything here is included
# by the project's own headers in most translation units anyway.
set(RUVA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring> <deque>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

# The anchor targets, by the directory whose flags they were built with.
set_property(GLOBAL PROPERTY RUVA_PCH_ANCHORS "")

function(ruva_precompiled_header name)
  cmake_parse_arguments(PCH "GTEST" "" "" ${ARGN})
  if(NOT RUVA_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers ${RUVA_PCH_HEADERS})
  if(PCH_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  # An empty source: the target exists to build the header, which the others take as it is.
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_header_anchor.cpp)
  # What the project's base library hands its users (src/util), without depending on it: it takes
  # this header too.
  target_link_libraries(${name} PRIVATE Threads::Threads fmt::fmt nlohmann_json::nlohmann_json)
  if(PCH_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  endif()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${name} PRIVATE ${headers})
  set_property(GLOBAL APPEND PROPERTY RUVA_PCH_ANCHORS ${name})
  set_property(TARGET ${name} PROPERTY RUVA_PCH_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TARGET ${name} PROPERTY RUVA_PCH_GTEST ${PCH_GTEST})
endfunction()

# Every target whose compile flags reach NAME (its own links and their public ones) into OUT.
function(_ruva_linked_targets name out)
  set(seen "")
  set(queue ${name})
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND seen ${current})
      list(APPEND queue ${aliased})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      # A static library's private links are only linked: their flags do not reach the target.
      if(TARGET ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_ruva_directory_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    # Only the project's own folders: GoogleTest's sources (Windows build) keep their own setup.
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${sub} NORMALIZE ours)
    if(ours)
      _ruva_directory_targets(${sub} more)
      list(APPEND targets ${more})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Targets without the shared header: their flags differ from their directory's (the sanitizers;
# GTK's -pthread, which defines _REENTRANT) or they link none of the libraries the header's macros
# come from. The compiler refuses a header built with other macros (-Winvalid-pch with -Werror), so
# a target missing here shows at once.
set(RUVA_SPEED_UP_PCH_EXCLUDED tests_image_sanitized ruva_fw_gtk fake_powershell pack_pages ruva_fuzz_engine)

function(ruva_speed_up_targets)
  get_property(anchors GLOBAL PROPERTY RUVA_PCH_ANCHORS)
  _ruva_directory_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target IN_LIST anchors)
      continue()
    endif()
    if(RUVA_UNITY_BUILD)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${RUVA_UNITY_BATCH_SIZE})
    endif()
    # C sources (the image codecs, each wrapping a library of its own) stay apart: the header is C++
    # only, and C batches would take one. So do sources the build writes (the build date, the
    # embedded sounds, icon and pages): the date changes with every configuration, and a batch holding
    # it would miss the compiler cache each time; the data tables gain nothing from company.
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE written)
      # A source with options of its own (-O3 for the resampling) must not take a header built
      # without them: mingw-w64's compiler crashes on it.
      get_source_file_property(own_options ${source} DIRECTORY ${dir} COMPILE_OPTIONS)
      if(source MATCHES "\\.c$" OR written OR own_options)
        set_source_files_properties(${source} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                                                             SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    if(NOT anchors OR target IN_LIST RUVA_SPEED_UP_PCH_EXCLUDED)
      continue()
    endif()
    # The anchor built with this target's flags: the one of the nearest enclosing directory.
    _ruva_linked_targets(${target} linked)
    if(NOT ruva_util IN_LIST linked)
      continue()
    endif()
    set(gtest OFF)
    if(GTest::gtest IN_LIST linked OR gtest IN_LIST linked)
      set(gtest ON)
    endif()
    set(best "")
    set(best_length -1)
    foreach(anchor ${anchors})
      get_target_property(anchor_dir ${anchor} RUVA_PCH_DIRECTORY)
      get_target_property(anchor_gtest ${anchor} RUVA_PCH_GTEST)
      cmake_path(IS_PREFIX anchor_dir ${dir} NORMALIZE inside)
      string(LENGTH "${anchor_dir}" length)
      if(inside AND ((anchor_gtest AND gtest) OR (NOT anchor_gtest AND NOT gtest)) AND length GREATER best_length)
        set(best ${anchor})
        set(best_length ${length})
      endif()
    endforeach()
    if(best)
      target_precompile_headers(${target} REUSE_FROM ${best})
      # The compiler cache preprocesses to the header's name instead of its whole text.
      if(CCACHE_PROGRAM)
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
      endif()
    endif()
  endforeach()
endfunction()
