# The parts of the project that need more than a C++17 compiler, CMake and an MPI. Each
# has a cache option with three values:
#   AUTO (the default)  built when its libraries are found, left out otherwise
#   ON                  built; a library that is not found is a configure error naming it
#   OFF                 not built, and nothing is looked for
# Any CMake truth value (YES, TRUE, 1, ...) counts as ON or OFF.
#
# optional_part(VAR DESCRIPTION)
#     declares the option VAR.
# require_package(VAR PACKAGE NAME DEBIAN_PACKAGE [find_package arguments...])
#     the part VAR needs find_package(PACKAGE ...); NAME is the library's common name and
#     DEBIAN_PACKAGE the Debian package that brings it, both for the messages.
# report_left_out_parts()
#     sets each VAR to ON or OFF (a normal variable, so that `if(VAR)` holds the decision
#     everywhere below) and prints one message naming the parts left out and what each
#     lacks.

set(_optional_parts)

function(optional_part var description)
  set(${var} AUTO CACHE STRING "Build ${description}: AUTO (when its libraries are found), ON or OFF")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${var}}" value)
  if(value STREQUAL "" OR value STREQUAL "AUTO")
    set(mode AUTO)
  elseif(value MATCHES "^(1|ON|YES|TRUE|Y)$")
    set(mode ON)
  elseif(value MATCHES "^(0|OFF|NO|FALSE|N)$")
    set(mode OFF)
  else()
    message(FATAL_ERROR "${var} is \"${${var}}\": it must be AUTO, ON or OFF")
  endif()
  set(_optional_part_mode_${var} ${mode} PARENT_SCOPE)
  set(_optional_part_description_${var} "${description}" PARENT_SCOPE)
  set(_optional_part_lacks_${var} "" PARENT_SCOPE)
  set(_optional_parts ${_optional_parts} ${var} PARENT_SCOPE)
endfunction()

# A macro: find_package's results (variables and imported targets) must reach the caller.
macro(require_package var package name debian_package)
  if(NOT _optional_part_mode_${var} STREQUAL "OFF")
    if(NOT ${package}_FOUND)
      find_package(${package} ${ARGN} QUIET)
    endif()
    if(NOT ${package}_FOUND)
      if(_optional_part_mode_${var} STREQUAL "ON")
        message(FATAL_ERROR
          "${var} is ON, but ${name} (CMake package ${package}) was not found; it is needed for "
          "${_optional_part_description_${var}}. Install it (Debian: ${debian_package}; on a site "
          "often a module or Spack), point CMAKE_PREFIX_PATH at its prefix, or configure with "
          "-D${var}=AUTO or OFF.")
      endif()
      list(APPEND _optional_part_lacks_${var} "${name} (Debian: ${debian_package})")
    endif()
  endif()
endmacro()

macro(report_left_out_parts)
  set(_left_out_text "")
  foreach(_part IN LISTS _optional_parts)
    if(_optional_part_mode_${_part} STREQUAL "OFF")
      set(${_part} OFF)
    elseif(_optional_part_lacks_${_part})
      set(${_part} OFF)
      list(JOIN _optional_part_lacks_${_part} ", " _lacks)
      string(APPEND _left_out_text
        "\n  ${_optional_part_description_${_part}} (${_part}): needs ${_lacks}")
    else()
      set(${_part} ON)
    endif()
  endforeach()
  if(_left_out_text)
    message(NOTICE "Left out, for want of their libraries (install them and configure again, "
                   "or set the option to OFF):${_left_out_text}")
  endif()
  unset(_left_out_text)
  unset(_part)
  unset(_lacks)
endmacro()
