# Writes the build date, in the layout of `date`'s default output, into a source file.
# Run at build time: cmake -DOUT=<file> -P BuildDate.cmake
set(ENV{LC_ALL} C)
set(ENV{TZ} UTC)
execute_process(COMMAND date OUTPUT_VARIABLE build_date OUTPUT_STRIP_TRAILING_WHITESPACE)
set(content "// Generated at build time.\nnamespace korvane::app { extern const char* const kBuildDate; const char* const kBuildDate = \"${build_date}\"; }\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
