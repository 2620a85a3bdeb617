# cmake -DEXE=setup.exe [-DSTUB=tvshlstb.dll -DLIMIT=bytes] -P report_size.cmake
#
# Prints the size of a program; for setup.exe also without the bytes of the
# carried stub library, with a warning when it outgrows its budget.
file(SIZE "${EXE}" _exe)
get_filename_component(_name "${EXE}" NAME)
if(NOT DEFINED STUB)
  message(STATUS "${_name}: ${_exe} bytes")
  return()
endif()
file(SIZE "${STUB}" _stub)
math(EXPR _own "${_exe} - ${_stub}")
math(EXPR _limit_kib "${LIMIT} / 1024")
message(STATUS "setup.exe: ${_exe} bytes; without the ${_stub}-byte stub library: ${_own} bytes (budget ${_limit_kib} KiB)")
if(_own GREATER LIMIT)
  message(WARNING "setup.exe without the stub library is ${_own} bytes, over the ${_limit_kib} KiB budget")
endif()
