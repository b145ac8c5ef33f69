# The Windows build (cross-built with cmake/mingw-w64.cmake): Tcl, with the zlib of its own
# compat/zlib folder inside its library, and its dde and registry packages come from the static
# build that `tools/setup.sh <build dir> windows` made in deps/tcl-windows; GoogleTest is built from
# Debian's sources with the same compiler. Everything links statically, the C and C++ runtimes and
# winpthread included, so the executables need nothing but Windows' own DLLs.
set(TCL_WINDOWS_DIR ${VANDREL_DEPS_DIR}/tcl-windows)
if(NOT EXISTS ${TCL_WINDOWS_DIR}/build/libtcl86s.a)
  message(FATAL_ERROR "${TCL_WINDOWS_DIR} holds no Tcl for Windows: run tools/setup.sh <build dir> windows first")
endif()
add_library(tcl_static INTERFACE)
target_include_directories(tcl_static INTERFACE ${TCL_WINDOWS_DIR}/src/generic ${TCL_WINDOWS_DIR}/src/win)
target_compile_definitions(tcl_static INTERFACE STATIC_BUILD)
target_link_libraries(tcl_static INTERFACE
  ${TCL_WINDOWS_DIR}/build/libtcldde14s.a ${TCL_WINDOWS_DIR}/build/libtclreg13s.a
  ${TCL_WINDOWS_DIR}/build/libtcl86s.a netapi32 kernel32 user32 advapi32 userenv ws2_32)
add_library(zlib_static INTERFACE)
target_include_directories(zlib_static INTERFACE ${TCL_WINDOWS_DIR}/src/compat/zlib)
target_link_libraries(zlib_static INTERFACE tcl_static)

add_link_options(-static -static-libgcc -static-libstdc++)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
add_library(GTest::gtest_main ALIAS gtest_main)
add_library(GTest::gtest ALIAS gtest)
