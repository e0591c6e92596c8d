# Fuzz targets for any area of the tests, with one function:
#
#   quorva_add_fuzz(NAME SOURCES src... [LIBS lib...] CORPUS dir
#                   [DICT file] [RUNS n] [MAX_LEN bytes])
#
# A target's source defines
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
# which hands the bytes to the code under test, checks what must hold
# whatever the input (FUZZ_CHECK from tests/fuzz/fuzz_check.h aborts with the
# failed condition) and returns 0; the sanitizers catch the rest. CORPUS is a
# folder of a few small seed inputs kept with the tests (every file in it is
# one input); DICT a libFuzzer dictionary of tokens the mutator inserts.
#
# native-san preset (QUORVA_SANITIZE, g++ with ASan and UBSan): the target
# is linked with tests/fuzz/fuzz_driver.cc and CTest runs it as test
# fuzz_NAME: every seed once, then RUNS seeded mutations of them (default
# 5000), so that every machine, fast or slow, runs the same inputs in the
# same order. A failing input is left in build/native-san/fuzz/crash-NAME;
# replay it alone with
#   build/native-san/bin/fuzz_NAME build/native-san/fuzz/crash-NAME
# Other presets build no fuzz target.
#
# Longer looks are commands of their own, not part of ./test:
#   build/native-san/bin/fuzz_NAME --seconds S --seed K CORPUS  (this driver)
#   tests/fuzz/libfuzzer.sh NAME [SECONDS]  (clang's coverage-guided libFuzzer)
#
# Example, from tests/<area>/CMakeLists.txt:
#   quorva_add_fuzz(lmt_reader SOURCES lmt_fuzz.cc LIBS quorva_console
#                   CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/lmt)

option(QUORVA_LIBFUZZER "Link fuzz targets with libFuzzer (clang)" OFF)
set(QUORVA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quorva_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;DICT;RUNS;MAX_LEN" "SOURCES;LIBS"
                        ${ARGN})
  if(WIN32 OR NOT (QUORVA_SANITIZE OR QUORVA_LIBFUZZER))
    return()
  endif()
  if(NOT F_CORPUS)
    message(FATAL_ERROR "quorva_add_fuzz(${name}): CORPUS is required")
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 5000)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  set(target fuzz_${name})
  if(QUORVA_LIBFUZZER)
    add_executable(${target} ${F_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # For libfuzzer.sh: where the seeds and the dictionary are.
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds
         "corpus=${F_CORPUS}\ndict=${F_DICT}\nmax_len=${F_MAX_LEN}\n")
  else()
    add_executable(${target} ${F_SOURCES} ${QUORVA_FUZZ_DIR}/fuzz_driver.cc)
    set(dict_args)
    if(F_DICT)
      set(dict_args --dict ${F_DICT})
    endif()
    set(crash_dir ${CMAKE_BINARY_DIR}/fuzz)
    file(MAKE_DIRECTORY ${crash_dir})
    add_test(NAME ${target}
             COMMAND ${target} --runs ${F_RUNS} --max-len ${F_MAX_LEN}
                     --seed 1 --crash ${crash_dir}/crash-${name}
                     ${dict_args} ${F_CORPUS})
    set_tests_properties(${target} PROPERTIES LABELS fuzz
                         ENVIRONMENT
                         # UBSan aborts too, so the driver saves the input.
                         "ASAN_OPTIONS=handle_abort=1;UBSAN_OPTIONS=abort_on_error=1")
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUORVA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
endfunction()
