# KORVANE_SANITIZE instruments everything the build compiles:
#   asan-ubsan  AddressSanitizer and UndefinedBehaviorSanitizer (the test command's default build)
#   tsan        ThreadSanitizer
#   fuzz        libFuzzer coverage with ASan and UBSan (clang only); fuzz targets in fuzz/ only
# Undefined behaviour always aborts, so a finding fails the test that ran into it.
#
# KORVANE_BUILD_FUZZERS with asan-ubsan (clang) adds libFuzzer's coverage instrumentation to
# what the fuzz targets are made of, the service's libraries and fuzz/ (KORVANE_COVERAGE_OPTIONS,
# applied by korvane_library and korvane_fuzzer), so one build serves the suite and the fuzz
# targets; tests, tools and benchmarks are left without it (at -O0 it costs them 40 % more
# compile time). Binaries linked without libFuzzer take the sanitizer runtime's empty coverage
# callbacks.
set(KORVANE_COVERAGE_OPTIONS "")
if(KORVANE_SANITIZE STREQUAL "asan-ubsan")
  # Not the vptr check: it probes memory through a pipe, so in the tests that run the process
  # out of descriptors on purpose it reports every virtual call as one on an invalid object.
  # ASan still catches calls on freed or overrun objects.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  if(KORVANE_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "KORVANE_BUILD_FUZZERS needs clang (libFuzzer); use the asan-ubsan preset")
    endif()
    set(KORVANE_COVERAGE_OPTIONS -fsanitize=fuzzer-no-link)
  endif()
elseif(KORVANE_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(KORVANE_SANITIZE STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVANE_SANITIZE=fuzz needs clang (libFuzzer); use the fuzz preset")
  endif()
  # Libraries get coverage instrumentation only; fuzz targets add libFuzzer's main at link time.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(KORVANE_BUILD_FUZZERS ON)
elseif(NOT KORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVANE_SANITIZE must be empty, asan-ubsan, tsan or fuzz")
endif()
