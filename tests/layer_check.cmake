# cmake -DCHECK=cmake/check_includes.cmake -DROOT=tree -DSCRATCH=dir
#       -DENGINE=allowed -DTOOLS=allowed -DENTRY=allowed -P layer_check.cmake
#
# The layer check against includes it must refuse: one file per spelling of a
# forbidden include, each checked under the real rule of a layer (ENGINE: the
# engine's, TOOLS: tvpack's, ENTRY: the platform's, which binds the real
# entry point), and each expected to fail naming the file. Files that only
# include what the rule allows, system headers among them, must pass, so that
# a check that refuses everything fails this test too.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
# The tree's setup/session.h as a path relative to the scratch folder.
file(RELATIVE_PATH _up "${SCRATCH}" "${ROOT}/setup/session.h")

set(_failures "")
set(_count 0)
# Writes TEXT into a file named NAME.cpp, checks it under RULE and compares
# the outcome with EXPECT (refused or passed).
function(tv_case rule expect name text)
  set(_file "${SCRATCH}/${name}.cpp")
  file(WRITE "${_file}" "${text}")
  string(REPLACE ";" "|" _allowed "${${rule}}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DTARGET=${name} -DROOT=${ROOT} -DFILES=${_file}
                          "-DALLOWED=${_allowed}" -DGENERATED=${SCRATCH}/generated -P ${CHECK}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(expect STREQUAL "refused")
    if(_result EQUAL 0 OR NOT _out MATCHES "may include only" OR NOT _out MATCHES "${name}\\.cpp")
      string(APPEND _failures "\n  ${name}: not refused under ${rule}:\n${_out}")
    endif()
  elseif(NOT _result EQUAL 0)
    string(APPEND _failures "\n  ${name}: refused under ${rule}:\n${_out}")
  endif()
  math(EXPR _next "${_count} + 1")
  set(_count ${_next} PARENT_SCOPE)
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

# ---- Every spelling of an include that points up, from the engine ------------------

set(_top "// an engine file\n#include <cstdint>\n\n#include \"unzip/job.h\"\n")
tv_case(ENGINE refused quoted "${_top}#include \"setup/session.h\"\n")
tv_case(ENGINE refused angle "${_top}#include <setup/session.h>\n")
tv_case(ENGINE refused blanks "${_top}  #\t include\t<setup/session.h>  // the session\n")
tv_case(ENGINE refused digraph "${_top}%:include <setup/session.h>\n")
tv_case(ENGINE refused include_next "${_top}#include_next <setup/session.h>\n")
tv_case(ENGINE refused import "${_top}#import \"setup/session.h\"\n")
tv_case(ENGINE refused comment_inside "${_top}#/* why */include/**/<setup/session.h>\n")
tv_case(ENGINE refused comment_before "${_top}/* first\n   the session */ #include \"setup/session.h\"\n")
string(ASCII 12 11 _feeds)
string(ASCII 239 187 191 _bom)
tv_case(ENGINE refused form_feed "${_top}#${_feeds}include <setup/session.h>\n")
tv_case(ENGINE refused byte_order_mark "${_bom}#include <setup/session.h>\n")
tv_case(ENGINE refused continued "${_top}#include \\\n  <setup/session.h>\n")
tv_case(ENGINE refused continued_crlf "${_top}#\\\r\ninclude <setup/session.h>\r\n")
tv_case(ENGINE refused through_allowed "${_top}#include \"unzip/../setup/session.h\"\n")
tv_case(ENGINE refused from_own_folder "${_top}#include \"${_up}\"\n")
file(CREATE_LINK "${ROOT}/setup" "${SCRATCH}/linked" SYMBOLIC)
tv_case(ENGINE refused through_a_link "${_top}#include \"linked/session.h\"\n")
tv_case(ENGINE refused computed "${_top}#define SESSION <setup/session.h>\n#include SESSION\n")
tv_case(ENGINE refused last_of_many "${_top}#include <cstring>\nint x;\n#include \"shellext/registrations.h\"\n")
tv_case(ENGINE refused meter "${_top}#include <ui/meter.h>\n")
tv_case(ENGINE refused fake_os "${_top}#include \"platform/host/host_os.h\"\n")

# ---- The tools see the engine's front door, not its job ----------------------------

tv_case(TOOLS refused job_quoted "#include \"unzip/extract.h\"\n#include \"unzip/job.h\"\n")
tv_case(TOOLS refused job_angle "#include <unzip/job.h>\n")
tv_case(TOOLS refused installer "#include <setup/install.h>\n")

# ---- The platform's entry point calls a declared start, it includes no program ------

tv_case(ENTRY refused entry_setup "#include \"platform/start.h\"\n#include \"setup/install.h\"\n")
tv_case(ENTRY refused entry_package "#include <package/package.h>\n")

# ---- What the rules allow passes --------------------------------------------------

tv_case(ENGINE passed engine_clean
        "${_top}#include <platform/platform.h>\n#include \"res/message_ids.h\"\n#include <sys/stat.h>\n#include <unknown/header.h>\n// #include <setup/session.h>\n/* #include \"setup/session.h\" */\nint x; // a line with #include \"setup/session.h\" later on it\n")
tv_case(TOOLS passed tools_clean "#include <unzip/extract.h>\n#include \"unzip/zip_format.h\"\n#include \"tools/setup_image.h\"\n")
tv_case(ENTRY passed entry_clean "#include \"platform/start.h\"\n#include <platform/win32/win32_layer.h>\n")

if(_failures)
  message(FATAL_ERROR "The layer check let these through or refused them wrongly:${_failures}")
endif()
message(STATUS "layer check: ${_count} files, each refused or passed as expected")
