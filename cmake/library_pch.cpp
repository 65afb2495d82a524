// Compiles the precompiled header of the service's libraries; see the top-level CMakeLists.txt.
