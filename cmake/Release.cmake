# Release builds are what the package ships and the unit runs. They build at -O2, as Debian builds
# its own packages, and leave out at link time every function and object nothing refers to.
# Against CMake's -O3 the cost per document is the same (decode benchmarks and the side-by-side
# comparison), while the binary is 13 % smaller and the idle process keeps ~0.3 MiB less of it
# resident. A release flag set on the command line or in the cache is kept as it is.
if(CMAKE_CXX_FLAGS_RELEASE STREQUAL "-O3 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG"
      CACHE STRING "Flags used by the CXX compiler during RELEASE builds." FORCE)
endif()
add_compile_options("$<$<CONFIG:Release>:-ffunction-sections;-fdata-sections>")
add_link_options("$<$<CONFIG:Release>:LINKER:--gc-sections>")

# What runs at start-up, on a probe or a scrape but never per document (configuration, start-up
# and wiring, logging set-up, the HTTP servers and the probes) builds for size instead: -Os after
# the -O2 above, since the last -O wins. The kernel maps a binary's text in 64 KiB windows around
# every page touched, so nearly all of it becomes resident however little runs; this code, Beast's
# templates above all, was most of the text. The per-document path (datagrams, decoding, the
# documents, their queue and sender, counters and chain monitoring) keeps -O2.
function(korvane_optimize_for_size target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:-Os>")
endfunction()
