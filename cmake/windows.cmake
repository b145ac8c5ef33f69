# The Windows build (cross-built with cmake/mingw-w64.cmake): Tcl, with the zlib of its own
# compat/zlib folder inside its library, and its dde and registry packages come from the static
# build that `tools/setup.sh windows` made in the dependency cache; GoogleTest is built from
# Debian's sources with the same compiler (see the top CMakeLists.txt). Everything links
# statically, the C and C++ runtimes and winpthread included, so the executables need nothing
# but Windows' own DLLs.
vandrel_require_dep(${VANDREL_TCL_DIR}/libtcl86.a "Tcl for ${VANDREL_TCL_TARGET}")
add_library(tcl_static INTERFACE)
target_include_directories(tcl_static INTERFACE ${VANDREL_TCL_SOURCE}/generic ${VANDREL_TCL_SOURCE}/win)
# tcl.h names its stat buffer `struct __stat64`, which mingw-w64 defines only in <sys/stat.h>.
target_compile_definitions(tcl_static INTERFACE STATIC_BUILD __stat64=_stat64)
# Tcl's static library holds the dde and registry packages too (Dde_Init, Registry_Init); they are
# built for Tcl's stubs, so the stub library follows, as in Tcl's own tclsh86s.exe.
target_link_libraries(tcl_static INTERFACE
  ${VANDREL_TCL_DIR}/libtcl86.a ${VANDREL_TCL_DIR}/libtclstub86.a
  netapi32 kernel32 user32 advapi32 userenv ws2_32)
add_library(zlib_static INTERFACE)
target_include_directories(zlib_static INTERFACE ${VANDREL_TCL_SOURCE}/compat/zlib)
target_link_libraries(zlib_static INTERFACE tcl_static)

add_link_options(-static -static-libgcc -static-libstdc++)
# mingw-w64's g++ 12 warns falsely of a memset beyond any object where a vector of bytes grows by a
# computed size it cannot bound (-O3); the same code is clean on Linux.
add_compile_options(-Wno-stringop-overflow)

# Under Wine every process costs a Wine start, and listing a binary's tests can outlast the
# discovery timeout: each GoogleTest binary is one CTest test, run whole (through the emulator).
function(gtest_discover_tests target)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
endfunction()
