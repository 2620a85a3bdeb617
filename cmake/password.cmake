# PayloadPassword is a build setting, never a literal in the source tree.
# TV_PAYLOAD_PASSWORD_FILE names a file whose first line is the 44-character
# password; without one, configuring makes a random password in the build tree.
# The package tool reads the same file, so setup.exe and setup.tv always agree.
set(TV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(TV_PAYLOAD_PASSWORD_FILE "" CACHE FILEPATH "File holding the 44-character payload password")

if(TV_PAYLOAD_PASSWORD_FILE STREQUAL "")
  # Shared by both presets, so that setup.exe and the package tool agree.
  set(_pw_file ${CMAKE_SOURCE_DIR}/build/payload_password.txt)
  if(NOT EXISTS ${_pw_file})
    string(RANDOM LENGTH 44
           ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
           _pw)
    file(WRITE ${_pw_file} "${_pw}\n")
    file(CHMOD ${_pw_file} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
else()
  set(_pw_file ${TV_PAYLOAD_PASSWORD_FILE})
endif()
if(NOT EXISTS ${_pw_file})
  message(FATAL_ERROR "Payload password file ${_pw_file} does not exist")
endif()
set(TV_PASSWORD_FILE ${_pw_file} CACHE INTERNAL "payload password file in use")

file(STRINGS ${_pw_file} _pw_lines LIMIT_COUNT 1)
list(GET _pw_lines 0 _pw)
string(LENGTH "${_pw}" _pw_len)
if(NOT _pw_len EQUAL 44)
  message(FATAL_ERROR "The payload password in ${_pw_file} must be exactly 44 characters; it has ${_pw_len}")
endif()
if(_pw MATCHES "[\"\\\\]")
  message(FATAL_ERROR "The payload password may not contain a double quote or a backslash")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/payload_password.cpp.in
               ${TV_GENERATED_DIR}/payload_password.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pw_file})

# The check value that setup.exe carries (resource TV_PAYLOAD of type
# TVCHECK) and the package tools compare a password with: a salted SHA-256,
# so that the password is written nowhere new. The salt follows the version,
# so that two builds of one release agree byte for byte (see
# tools/setup_image.h for the format).
string(SHA256 _salt_full "Tovrin Setup payload check ${PROJECT_VERSION}")
string(SUBSTRING "${_salt_full}" 0 32 _salt)
string(SHA256 _check "${_salt}${_pw}")
file(CONFIGURE OUTPUT ${TV_GENERATED_DIR}/payload_check.txt CONTENT "TVPC1 ${_salt} ${_check}")
set(TV_PAYLOAD_CHECK_FILE ${TV_GENERATED_DIR}/payload_check.txt)
