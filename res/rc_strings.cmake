# cmake -DINPUT=strings.def -DOUTPUT=... -P rc_strings.cmake
#
# The resource compiler reads strings.def through the C preprocessor and takes
# its C escapes (\n, \t) as C does, but a quote inside a text must be written
# "" there; \" works and draws a warning per quote. This copy differs from
# strings.def only in that spelling. Outside the texts only comments can hold
# a backslash, and the preprocessor drops those.
file(READ "${INPUT}" _text)
string(REPLACE "\\\"" "\"\"" _text "${_text}")
file(WRITE "${OUTPUT}" "${_text}")
