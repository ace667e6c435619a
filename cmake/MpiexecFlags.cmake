# Flags for starting local jobs with the launcher found by find_package(MPI), worked out
# from what the launcher says of itself (`MPIEXEC_EXECUTABLE --version`). OpenMPI's
# launcher needs --oversubscribe for more ranks than cores and --allow-run-as-root as
# root; MPICH's launcher (hydra, also under its derivatives) needs neither and rejects
# both. MPIEXEC_PREFLAGS, when set, is the user's override: it replaces the flags worked
# out here, root's included.
#
# Sets, for the whole project:
#   MPIEXEC_FAMILY       OpenMPI, MPICH or unknown (unknown: no flags are added)
#   MPIEXEC_LOCAL_FLAGS  flags for a job on this machine with any number of ranks
#   MPIEXEC_ROOT_FLAGS   flags that a launch by root needs besides
#   TEST_MPIEXEC_FLAGS   what tests put between the launcher and its process-count flag:
#                        MPIEXEC_LOCAL_FLAGS, and MPIEXEC_ROOT_FLAGS when the project is
#                        configured by root
#
# mpiexec_flags_c_array(VAR FLAG...) sets VAR to a C initialiser of the flags, ending in
# nullptr, for programs that start jobs themselves.

set(MPIEXEC_FAMILY unknown)
set(MPIEXEC_LOCAL_FLAGS)
set(MPIEXEC_ROOT_FLAGS)
if(MPIEXEC_EXECUTABLE)
  execute_process(COMMAND ${MPIEXEC_EXECUTABLE} --version
    OUTPUT_VARIABLE _mpiexec_version ERROR_VARIABLE _mpiexec_version TIMEOUT 30)
  if(_mpiexec_version MATCHES "Open MPI|OpenRTE")
    set(MPIEXEC_FAMILY OpenMPI)
    set(MPIEXEC_LOCAL_FLAGS --oversubscribe)
    set(MPIEXEC_ROOT_FLAGS --allow-run-as-root)
  elseif(_mpiexec_version MATCHES "HYDRA|Hydra|MPICH|Intel\\(R\\) MPI")
    set(MPIEXEC_FAMILY MPICH)
  endif()
  unset(_mpiexec_version)
endif()

set(_mpiexec_flags_from "the ${MPIEXEC_FAMILY} launcher")
if(MPIEXEC_PREFLAGS)
  set(MPIEXEC_LOCAL_FLAGS ${MPIEXEC_PREFLAGS})
  set(MPIEXEC_ROOT_FLAGS)
  set(_mpiexec_flags_from "MPIEXEC_PREFLAGS")
endif()

set(TEST_MPIEXEC_FLAGS ${MPIEXEC_LOCAL_FLAGS})
execute_process(COMMAND id -u OUTPUT_VARIABLE _configuring_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_configuring_uid STREQUAL "0")
  list(APPEND TEST_MPIEXEC_FLAGS ${MPIEXEC_ROOT_FLAGS})
endif()
unset(_configuring_uid)

message(STATUS "Launcher ${MPIEXEC_EXECUTABLE}: ${MPIEXEC_FAMILY}; "
               "test flags \"${TEST_MPIEXEC_FLAGS}\" (from ${_mpiexec_flags_from})")
unset(_mpiexec_flags_from)

function(mpiexec_flags_c_array var)
  set(text "{")
  foreach(flag IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" flag "${flag}")
    string(REPLACE "\"" "\\\"" flag "${flag}")
    string(APPEND text "\"${flag}\", ")
  endforeach()
  string(APPEND text "nullptr}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
