# What `cmake --install BUILD --prefix PREFIX` puts where, below PREFIX:
#   bin/drives_mpi_ppc64_freebsd        the benchmark
#   bin/drives_results                  the results reader, when built
#   bin/drives_preview                  the forecast of a run's time, when built
#   bin/drives_health                   the check of a node's storage against a baseline, when built
#   bin/drives-drain-slow-nodes         the drain program, which plans and acts
#   libexec/drives/drives-read-job-output  its helper that reads a job's output file
#   share/man/man1/                     a page for each program
#   share/doc/drives/                   README.md, and docs/*.md and the images they show under docs/,
#                                       and the archive's ingest units (docs/systemd/)
#   share/modulefiles/drives/VERSION.lua  an Lmod module that finds its prefix from where it
#                                       lies, so the installed tree can be moved
# and what `cpack` in the build directory packs of it: a .tar.gz, and a .deb whose
# dependencies name the Debian packages of the MPI the programs were built with.

set(DRIVES_MAN_DIR share/man/man1)
set(DRIVES_DOC_DIR share/doc/drives)
set(DRIVES_MODULE_DIR share/modulefiles/drives)

install(TARGETS drives_mpi_ppc64_freebsd RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/drives_mpi_ppc64_freebsd.1 DESTINATION ${DRIVES_MAN_DIR})
if(BUILD_PREVIEW)
  install(TARGETS drives_preview RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/drives_preview.1 DESTINATION ${DRIVES_MAN_DIR})
endif()
if(BUILD_HEALTH)
  install(TARGETS drives_health RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/drives_health.1 DESTINATION ${DRIVES_MAN_DIR})
endif()

if(BUILD_RESULTS_READER)
  install(TARGETS drives_results RUNTIME DESTINATION bin)
  # Its page is made from its own --help, so that it follows the program: by help2man
  # where that is installed, else by a plain wrapping of the help text. A stand-in of the
  # same name (cmake/page/drives_results) hands them the help of the program and of its
  # compare, archive add, archive spool and history commands, and their exit-status lines
  # under a section of their own. It is copied when the build is configured, and a change
  # to it configures the build again (so the page follows the stand-in too).
  set(reader_page ${CMAKE_CURRENT_BINARY_DIR}/man/drives_results.1)
  file(COPY ${PROJECT_SOURCE_DIR}/cmake/page/drives_results DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/page
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/page/drives_results)
  set(reader_help ${CMAKE_CURRENT_BINARY_DIR}/page/drives_results)
  set(reader_page_name "read drives_mpi_ppc64_freebsd's result files and console output")
  find_program(HELP2MAN_EXECUTABLE help2man)
  mark_as_advanced(HELP2MAN_EXECUTABLE)
  if(HELP2MAN_EXECUTABLE)
    add_custom_command(OUTPUT ${reader_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C DRIVES_RESULTS=$<TARGET_FILE:drives_results>
              ${HELP2MAN_EXECUTABLE} --no-info --section=1 --version-string=${PROJECT_VERSION}
              --name=${reader_page_name} --include=${PROJECT_SOURCE_DIR}/cmake/drives_results.h2m
              --output=${reader_page} ${reader_help}
      DEPENDS drives_results ${PROJECT_SOURCE_DIR}/cmake/drives_results.h2m ${PROJECT_SOURCE_DIR}/cmake/page/drives_results
      COMMENT "Making the page drives_results.1 with help2man"
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${reader_page}
      COMMAND ${CMAKE_COMMAND} -E env DRIVES_RESULTS=$<TARGET_FILE:drives_results>
              ${CMAKE_COMMAND} -DPROGRAM=${reader_help} -DPAGE=${reader_page}
              -DNAME_LINE=${reader_page_name} -P ${PROJECT_SOURCE_DIR}/cmake/HelpToMan.cmake
      DEPENDS drives_results ${PROJECT_SOURCE_DIR}/cmake/HelpToMan.cmake ${PROJECT_SOURCE_DIR}/cmake/page/drives_results
      COMMENT "Making the page drives_results.1 from its --help"
      VERBATIM)
  endif()
  add_custom_target(drives_results_page ALL DEPENDS ${reader_page})
  install(FILES ${reader_page} DESTINATION ${DRIVES_MAN_DIR})
endif()

install(TARGETS drives-drain-slow-nodes RUNTIME DESTINATION bin)
install(TARGETS drives-read-job-output RUNTIME DESTINATION libexec/drives)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/drives-drain-slow-nodes.1 DESTINATION ${DRIVES_MAN_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${DRIVES_DOC_DIR})
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${DRIVES_DOC_DIR}/docs
          FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.svg" PATTERN "*.service" PATTERN "*.timer"
          PATTERN "*.cron" PATTERN man EXCLUDE)
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/modulefile.lua.in
               ${CMAKE_CURRENT_BINARY_DIR}/modulefile/${PROJECT_VERSION}.lua @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/modulefile/${PROJECT_VERSION}.lua DESTINATION ${DRIVES_MODULE_DIR})

# ---- Packages

# debian_package_of(VAR FILE): VAR is the Debian package that owns FILE (symbolic links
# followed), empty when none does or there is no package database.
function(debian_package_of var file)
  set(${var} "" PARENT_SCOPE)
  if(NOT DPKG_QUERY_EXECUTABLE OR NOT file)
    return()
  endif()
  get_filename_component(real "${file}" REALPATH)
  execute_process(COMMAND ${DPKG_QUERY_EXECUTABLE} -S "${real}"
    OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
  # "libopenmpi3:amd64: /usr/lib/..." (diversions and several owners aside)
  if(rc EQUAL 0 AND owner MATCHES "^([a-z0-9][a-z0-9+.-]+)[:,]")
    set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()

find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
mark_as_advanced(DPKG_QUERY_EXECUTABLE)
set(mpi_library "")
foreach(lib IN LISTS MPI_C_LIBRARIES)
  get_filename_component(lib_name "${lib}" NAME)
  if(lib_name MATCHES "^lib(mpi|mpich)\\.")
    set(mpi_library "${lib}")
    break()
  endif()
endforeach()
debian_package_of(mpi_runtime_package "${mpi_library}")
debian_package_of(mpi_launcher_package "${MPIEXEC_EXECUTABLE}")

set(CPACK_PACKAGE_NAME drives)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "drives_mpi_ppc64_freebsd measures how fast the file system under the working directory "
  "creates and removes files and moves data, from one MPI rank alone and from all others at "
  "once; drives_preview forecasts in under a minute how long a run takes; drives_health checks "
  "a node's path to storage in seconds against a site's baseline, without MPI; drives_results "
  "reads its result files and console output. "
  "For support: ${DRIVES_SUPPORT_CONTACT}")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "drives builders <root@localhost>")
endif()
set(CPACK_GENERATOR TGZ)
if(mpi_runtime_package AND mpi_launcher_package)
  list(APPEND CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  if(BUILD_RESULTS_READER)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnuplot-nox)
  endif()
  # The launcher's package always; the libraries' packages (the MPI's runtime, the C and
  # C++ runtimes), with versions, from the programs themselves where dpkg-shlibdeps is
  # there, else the MPI's runtime package unversioned.
  find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
  mark_as_advanced(DPKG_SHLIBDEPS_EXECUTABLE)
  if(DPKG_SHLIBDEPS_EXECUTABLE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${mpi_launcher_package}")
    message(STATUS "Packages: .tar.gz, and .deb depending on ${mpi_launcher_package} and "
                   "the libraries' packages (${mpi_runtime_package} among them)")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${mpi_runtime_package}, ${mpi_launcher_package}")
    message(STATUS "Packages: .tar.gz, and .deb depending on ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  endif()
else()
  message(STATUS "Packages: .tar.gz only (no Debian package owns the MPI ${mpi_library}, "
                 "so a .deb could not name it)")
endif()
include(CPack)
