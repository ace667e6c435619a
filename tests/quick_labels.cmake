# Read by ctest after the unit tests are discovered (its copy in the build directory,
# with TESTS_DIR set to tests/ of the build): each of them, as listed in
# unit_tests[1]_tests.cmake there, also gets the label quick.
file(GLOB discovered "${TESTS_DIR}/unit_tests*_tests.cmake")
foreach(list_file IN LISTS discovered)
  file(STRINGS "${list_file}" lines REGEX "^add_test\\(")
  foreach(line IN LISTS lines)
    if(line MATCHES "^add_test\\(\\[=*\\[([^]]*)\\]=*\\] ")
      set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES LABELS "unit;quick")
    endif()
  endforeach()
endforeach()
