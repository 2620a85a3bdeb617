# cmake -DTARGET=name -DROOT=tree -DFILES=a|b -DALLOWED=p|q [-DSEARCH=dir|dir]
#       [-DGENERATED=dir] [-DSTAMP=file] -P check_includes.cmake
#
# Fails when one of FILES includes a header of the tree (a file under ROOT)
# that is not under one of the ALLOWED prefixes (folders such as "unzip/", or
# single headers), then touches STAMP. Run by tv_check_includes
# (CMakeLists.txt) before the target is compiled, and by the test that feeds
# it forbidden includes (tests/layer_check.cmake).
#
# Each header is looked up as the compiler looks it up, so that no spelling
# of a path slips through: a quoted name first in the including file's own
# folder, then (like an angle-bracket name) in the SEARCH folders, the
# target's include path; ROOT is searched last in any case. The first file
# that exists is the one checked, by its path relative to ROOT. Files under
# GENERATED (the build folder) and outside ROOT belong to no layer.
#
# Every form of the directive counts: #include, #include_next and #import,
# with "#" or its digraph "%:", with blanks or comments around the "#", lines
# joined by a backslash at their end, and a byte-order mark before the first. A computed include (a macro in
# place of the name) cannot be checked and fails the check.
string(REPLACE "|" ";" _files "${FILES}")
string(REPLACE "|" ";" _allowed "${ALLOWED}")
string(REPLACE "|" ";" _search "${SEARCH}")
list(APPEND _search "${ROOT}")
file(REAL_PATH "${ROOT}" _root)
if(GENERATED)
  file(REAL_PATH "${GENERATED}" _generated_root)
endif()

# The pieces of one directive. Blanks are spaces, tabs, form feeds and
# vertical tabs; a block comment counts as a blank inside it.
string(ASCII 12 11 _feeds)
string(ASCII 239 187 191 _bom)
set(_comment "/\\*[^*]*\\*+([^/*][^*]*\\*+)*/")
set(_blank "([ \t${_feeds}]|${_comment})")
set(_directive "(^|\n)${_blank}*(#|%:)${_blank}*(include_next|include|import)${_blank}*")

# Sets `out` to the file that `header` names, as seen from `folder` (quoted
# names only), or to "" when no such file exists.
function(tv_find_header out header quoted folder)
  set(_dirs ${_search})
  if(quoted)
    list(PREPEND _dirs "${folder}")
  endif()
  foreach(_dir IN LISTS _dirs)
    cmake_path(APPEND _dir "${header}" OUTPUT_VARIABLE _candidate)
    cmake_path(NORMAL_PATH _candidate)
    if(EXISTS "${_candidate}" AND NOT IS_DIRECTORY "${_candidate}")
      set(${out} "${_candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(_wrong "")
foreach(_file IN LISTS _files)
  file(READ "${_file}" _text)
  file(RELATIVE_PATH _shown "${ROOT}" "${_file}")
  cmake_path(GET _file PARENT_PATH _folder)
  # A byte-order mark may stand before the first line's directive.
  string(FIND "${_text}" "${_bom}" _at)
  if(_at EQUAL 0)
    string(SUBSTRING "${_text}" 3 -1 _text)
  endif()
  # A list separator in the text would split the matches below.
  string(REPLACE ";" "," _text "${_text}")
  string(REGEX REPLACE "\\\\\r?\n" "" _text "${_text}")
  string(REGEX MATCHALL "${_directive}[^\n]*" _lines "${_text}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "${_directive}" "" _rest "${_line}")
    if(_rest MATCHES "^\"([^\"]*)\"")
      set(_quoted TRUE)
    elseif(_rest MATCHES "^<([^>]*)>")
      set(_quoted FALSE)
    else()
      string(STRIP "${_line}" _line)
      string(APPEND _wrong "\n  ${_shown}: ${_line} (a computed include cannot be checked)")
      continue()
    endif()
    set(_header "${CMAKE_MATCH_1}")
    tv_find_header(_found "${_header}" ${_quoted} "${_folder}")
    if(NOT _found)
      continue()  # a system or library header
    endif()
    # A link is judged by the file it leads to.
    file(REAL_PATH "${_found}" _found)
    cmake_path(IS_PREFIX _root "${_found}" NORMALIZE _in_tree)
    set(_generated FALSE)
    if(GENERATED)
      cmake_path(IS_PREFIX _generated_root "${_found}" NORMALIZE _generated)
    endif()
    if(NOT _in_tree OR _generated)
      continue()
    endif()
    file(RELATIVE_PATH _path "${_root}" "${_found}")
    set(_ok FALSE)
    foreach(_prefix IN LISTS _allowed)
      string(LENGTH "${_prefix}" _length)
      string(SUBSTRING "${_path}" 0 ${_length} _start)
      if(_start STREQUAL _prefix)
        set(_ok TRUE)
        break()
      endif()
    endforeach()
    if(NOT _ok)
      if(_quoted)
        set(_spelled "\"${_header}\"")
      else()
        set(_spelled "<${_header}>")
      endif()
      if(_path STREQUAL _header)
        string(APPEND _wrong "\n  ${_shown}: ${_spelled}")
      else()
        string(APPEND _wrong "\n  ${_shown}: ${_spelled}, that is ${_path}")
      endif()
    endif()
  endforeach()
endforeach()
if(_wrong)
  list(JOIN _allowed ", " _shown)
  message(FATAL_ERROR "${TARGET} may include only ${_shown}; these point elsewhere (up a layer?):${_wrong}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
