# Makes a man page (section 1) from a program's --help and --version, for builds without
# help2man: the help text as it stands, unfilled, under DESCRIPTION.
# Usage: cmake -DPROGRAM=EXE -DPAGE=FILE -DNAME_LINE=TEXT -P HelpToMan.cmake
foreach(var PROGRAM PAGE NAME_LINE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "HelpToMan.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(name ${PROGRAM} NAME)
string(TOUPPER ${name} title)

# Roff: backslashes and minus signs escaped, no line taken for a request.
function(roff_text var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
roff_text(help "${help}")
# A line "*Section Name*" starts a section of its own, as help2man takes it.
string(REGEX MATCHALL "(^|\n)\\*[^*\n]+\\*\n" headings "${help}")
foreach(heading IN LISTS headings)
  string(STRIP "${heading}" name)
  string(REGEX REPLACE "^\\*(.*)\\*$" "\\1" name "${name}")
  string(TOUPPER "${name}" name)
  string(REPLACE "${heading}" "\n.fi\n.SH \"${name}\"\n.nf\n" help "${help}")
endforeach()
roff_text(version "${version}")
roff_text(name_line "${NAME_LINE}")
roff_text(roff_name "${name}")

file(WRITE ${PAGE} ".TH ${title} 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
${roff_name} \\- ${name_line}
.SH DESCRIPTION
.nf
${help}.fi
.SH SEE ALSO
.BR drives_mpi_ppc64_freebsd (1)
")
