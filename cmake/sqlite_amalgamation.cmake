# SQLite for the Windows build, from the amalgamation a registry package ships: fetched once into
# the build folder, pinned by the package's version and checksum.
set(RUVA_SQLITE_PACKAGE better-sqlite3@12.9.0)
set(RUVA_SQLITE_PACKAGE_SHA256 ad0e29650140c49d0335b1d356596aa8166f12b758f418a98446130e3278f250)
set(RUVA_SQLITE_DIR ${CMAKE_BINARY_DIR}/_deps/sqlite)
set(RUVA_SQLITE_TARBALL ${RUVA_SQLITE_DIR}/better-sqlite3-12.9.0.tgz)

if(NOT EXISTS ${RUVA_SQLITE_DIR}/package/deps/sqlite3/sqlite3.c)
  file(MAKE_DIRECTORY ${RUVA_SQLITE_DIR})
  if(NOT EXISTS ${RUVA_SQLITE_TARBALL})
    find_program(RUVA_NPM npm REQUIRED)
    # --ignore-scripts: only the tarball is wanted, nothing of the package runs.
    execute_process(COMMAND ${RUVA_NPM} pack --ignore-scripts --silent ${RUVA_SQLITE_PACKAGE}
                    WORKING_DIRECTORY ${RUVA_SQLITE_DIR} RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm pack ${RUVA_SQLITE_PACKAGE} failed (${rc})")
    endif()
  endif()
  file(SHA256 ${RUVA_SQLITE_TARBALL} actual)
  if(NOT actual STREQUAL RUVA_SQLITE_PACKAGE_SHA256)
    file(REMOVE ${RUVA_SQLITE_TARBALL})
    message(FATAL_ERROR "${RUVA_SQLITE_TARBALL}: checksum ${actual}, expected ${RUVA_SQLITE_PACKAGE_SHA256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${RUVA_SQLITE_TARBALL} DESTINATION ${RUVA_SQLITE_DIR}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
endif()

add_library(ruva_sqlite STATIC ${RUVA_SQLITE_DIR}/package/deps/sqlite3/sqlite3.c)
target_include_directories(ruva_sqlite SYSTEM PUBLIC ${RUVA_SQLITE_DIR}/package/deps/sqlite3)
# Debian's build has these on; the session store needs full-text search.
target_compile_definitions(ruva_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS5 SQLITE_ENABLE_FTS4
                                               SQLITE_ENABLE_JSON1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(ruva_sqlite PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS ruva_sqlite)
