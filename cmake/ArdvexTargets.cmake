# Helpers that give every area the same shape: a library with public headers
# under include/, sources under src/, and a GoogleTest program under tests/.

set(ARDVEX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)

# ardvex_library(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(ardvex_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(TARGET ${target} PROPERTY ARDVEX_PCH library)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# Tests run side by side, several llama.cpp contexts on the same processors:
# OpenMP's threads that spin at each barrier then keep each other's work off
# the processors (two tiny-model tests on two processors took 260 s instead
# of 11 s), so in the tests they wait by sleeping.
set(ARDVEX_TEST_ENVIRONMENT "OMP_WAIT_POLICY=passive")

# ardvex_tests(<target> SOURCES ... DEPS ...): the GoogleTest program <target>.
# Calling it again with the same target adds sources and libraries, so the
# parts of an area share one program: each program links most of the tree.
# ctest still runs every test in a process of its own.
function(ardvex_tests target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET ${target})
    add_executable(${target} "${PROJECT_SOURCE_DIR}/tests/support/src/ignore_sigpipe.cpp")
    target_compile_options(${target} PRIVATE ${ARDVEX_WARNINGS} ${ARDVEX_TEST_OPTIMIZATION})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    set_property(TARGET ${target} PROPERTY ARDVEX_PCH test)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${ARDVEX_TEST_ENVIRONMENT}")
  endif()
  target_sources(${target} PRIVATE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
endfunction()

# ardvex_library_soname(<var> <name> <libraries>): the SONAME of lib<name>.so
# among <libraries> (full paths), for a library the program opens itself.
function(ardvex_library_soname var name libraries)
  foreach(library IN LISTS libraries)
    get_filename_component(file "${library}" NAME)
    if(file MATCHES "^lib${name}\\.so")
      execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${library}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
      if(NOT failed AND dump MATCHES "SONAME +([^ \n]+)")
        set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "no SONAME found for lib${name} among: ${libraries}")
endfunction()
