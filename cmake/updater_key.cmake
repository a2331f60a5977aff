# The release key a build verifies update packages with. The maker keeps it out of the repository
# and names its minisign public key file in RUVA_UPDATER_PUBKEY_FILE; the configuration the build
# embeds then carries the file as Base64 in "updater" / "pubkey". Without it, the build installs
# no updates.
#
# Also a script, so the tests can apply a key to a configuration as the build does:
#   cmake -DRUVA_CONFIG_IN=app.json -DRUVA_CONFIG_OUT=out.json -DRUVA_UPDATER_PUBKEY_FILE=key.pub
#         -DRUVA_SOURCE_DIR=<repository> -P cmake/updater_key.cmake

function(_ruva_base64 out_var file)
  file(READ "${file}" hex HEX)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(text "")
  set(at 0)
  while(at LESS hex_length)
    string(SUBSTRING "${hex}" ${at} 6 group)  # three bytes, fewer at the end
    string(LENGTH "${group}" group_length)
    math(EXPR bytes "${group_length} / 2")
    string(APPEND group "0000")
    string(SUBSTRING "${group}" 0 6 group)
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 digit)
      string(APPEND text "${digit}")
    endforeach()
    if(bytes EQUAL 1)
      string(REGEX REPLACE "..$" "==" text "${text}")
    elseif(bytes EQUAL 2)
      string(REGEX REPLACE ".$" "=" text "${text}")
    endif()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Sets "updater" / "pubkey" of the configuration text in `config_var` from `key_file`; an empty
# `key_file` leaves it as it is. A file inside `source_dir`, or one that is no minisign public key,
# stops the configuration.
function(ruva_apply_updater_key config_var key_file source_dir)
  if(key_file STREQUAL "")
    return()
  endif()
  get_filename_component(key_path "${key_file}" ABSOLUTE)
  get_filename_component(source_path "${source_dir}" ABSOLUTE)
  string(FIND "${key_path}/" "${source_path}/" inside)
  if(inside EQUAL 0)
    message(FATAL_ERROR "RUVA_UPDATER_PUBKEY_FILE must lie outside the repository, not at ${key_path}")
  endif()
  if(NOT EXISTS "${key_path}" OR IS_DIRECTORY "${key_path}")
    message(FATAL_ERROR "RUVA_UPDATER_PUBKEY_FILE names no file: ${key_path}")
  endif()
  # A comment line, then the key: Base64 of "Ed", the 8-byte key id and the 32-byte key.
  file(STRINGS "${key_path}" lines)
  list(LENGTH lines count)
  if(count GREATER_EQUAL 2)
    list(GET lines 0 comment)
    list(GET lines 1 key)
    string(STRIP "${key}" key)
  endif()
  if(NOT count EQUAL 2 OR NOT comment MATCHES "^untrusted comment:" OR NOT key MATCHES "^RW[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "RUVA_UPDATER_PUBKEY_FILE is no minisign public key file: ${key_path}")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 56)
    message(FATAL_ERROR "RUVA_UPDATER_PUBKEY_FILE is no minisign public key file: ${key_path}")
  endif()
  _ruva_base64(encoded "${key_path}")
  string(JSON config SET "${${config_var}}" updater pubkey "\"${encoded}\"")
  set(${config_var} "${config}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED RUVA_CONFIG_IN)
  file(READ "${RUVA_CONFIG_IN}" config)
  ruva_apply_updater_key(config "${RUVA_UPDATER_PUBKEY_FILE}" "${RUVA_SOURCE_DIR}")
  file(WRITE "${RUVA_CONFIG_OUT}" "${config}")
endif()
