// Compiles the precompiled header of the test executables; see CMakeLists.txt.
