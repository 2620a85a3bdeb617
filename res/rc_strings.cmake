# cmake -DINPUT=strings.def -DOUTPUT=... [-DKEEP=regex] [-DDROP=regex] -P rc_strings.cmake
#
# The resource compiler reads strings.def through the C preprocessor and takes
# its C escapes (\n, \t) as C does, but a quote inside a text must be written
# "" there; \" works and draws a warning per quote. This copy differs from
# strings.def only in that spelling, and in the texts a program does not
# carry: KEEP keeps only the ids it matches, DROP drops those it matches.
# Outside the texts only comments can hold a backslash, and the preprocessor
# drops those.
file(READ "${INPUT}" _text)
string(REPLACE "\\\"" "\"\"" _text "${_text}")
if(DEFINED KEEP OR DEFINED DROP)
  # One item per line: split on the line ends, keep comments and items chosen.
  string(REPLACE ";" "\\;" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_text "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^STRING_ITEM\\(([0-9]+),")
      set(_id "${CMAKE_MATCH_1}")
      if(DEFINED KEEP AND NOT _id MATCHES "^(${KEEP})$")
        continue()
      endif()
      if(DEFINED DROP AND _id MATCHES "^(${DROP})$")
        continue()
      endif()
    endif()
    string(APPEND _text "${_line}\n")
  endforeach()
endif()
file(WRITE "${OUTPUT}" "${_text}")
