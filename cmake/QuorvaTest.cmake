# Test helpers: GoogleTest built from Debian's source package for both the
# native and the Windows build, and one function to declare a test program.
if(NOT QUORVA_TESTS)
  return()
endif()

set(QUORVA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QUORVA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# quorva_add_test(NAME SOURCES... [LIBS lib...] [LABELS label...])
# Native: each test case is a CTest test. Windows: the whole program is one
# CTest test, run under Wine (discovery would need Wine at build time).
function(quorva_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${QUORVA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest)
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
