# One static library per source folder. Sources are globbed so that a new file in a
# module needs no edit here; CONFIGURE_DEPENDS re-globs on every build.
# GCC 12 reports false maybe-uninitialized warnings inside std::variant copies.
set(QUILLMARK_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Wno-maybe-uninitialized)

function(quillmark_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(qm_${name} STATIC ${sources})
  target_include_directories(qm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qm_${name} PRIVATE ${QUILLMARK_WARNINGS})
  target_link_libraries(qm_${name} PUBLIC ${ARG_DEPS})
endfunction()

# Tests of one module: every tests/<module>/*.cpp in one GoogleTest runner.
function(quillmark_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # a module whose tests are not written yet
  endif()
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${QUILLMARK_WARNINGS})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
