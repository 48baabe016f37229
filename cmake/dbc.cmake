# Helpers shared by every module: strict warnings on our own code, one library per module,
# one test executable per test file.

# DBC_WERROR is on for development and CI; scripts/run turns it off, so a user's build never stops
# on a warning that only their compiler version or optimisation level gives.
option(DBC_WERROR "Treat warnings in our code as errors" ON)

function(dbc_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(DBC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# dbc_library(<name> SOURCES ... DEPS ...): a static library whose headers are included as
# "<module>/<file>.h" relative to src/.
function(dbc_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  dbc_strict(${name})
endfunction()

# dbc_test(<name> SOURCES ... DEPS ... LABELS ...): a GoogleTest executable registered with ctest.
function(dbc_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  dbc_strict(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
