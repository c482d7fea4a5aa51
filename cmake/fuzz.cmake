# Settings of the fuzz tree (KELMO_FUZZ=ON). Every unit is compiled with the
# coverage instrumentation libFuzzer steers by and with AddressSanitizer and
# UndefinedBehaviorSanitizer; kelmo_add_fuzzer() links the fuzzer's main into
# each target. Undefined behaviour aborts, so the fuzzer stops on it as on a
# crash, and the library's own bounds assertions stay on so that an index
# past the end of a string or vector is caught even inside its capacity.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "KELMO_FUZZ needs clang 16: configure with CC=clang-16 CXX=clang++-16 (tests/fuzz/run does)")
endif()
if(KELMO_SANITIZE)
  message(FATAL_ERROR "KELMO_FUZZ brings its own sanitizers; leave KELMO_SANITIZE off")
endif()
set(KELMO_BUILD_TESTS OFF)
set(KELMO_BUILD_BENCH OFF)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g -D_GLIBCXX_ASSERTIONS)
add_link_options(-fsanitize=address,undefined)

# kelmo_add_fuzzer(NAME SOURCES src... LIBS lib...)
# Adds the libFuzzer executable fuzz_NAME. Its seed corpus lives in
# tests/fuzz/corpus/NAME/ and an optional dictionary in tests/fuzz/dict/NAME.dict.
function(kelmo_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KELMO_FUZZERS ${name})
endfunction()
