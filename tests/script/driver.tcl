# Runs one tcltest file with the vandrel executable and exits non-zero when a test failed.
# Usage: vandrel driver.tcl <test file> ?tcltest options?
# The harness directory (the working directory at start) holds setup.tcl, the boot script of a
# bare executable. Every test file runs in a fresh private directory holding a copy of setup.tcl,
# which is also tcltest's temporary directory: files made by makeFile, makeDirectory or a relative
# name land there, so test files run in parallel never see each other's files. The directory is
# removed when the file is done. The driver keeps its own state in namespace driver, out of the
# way of the test file's globals.

package require tcltest 2.5

# A cross-built runtime run by an emulator starts the target's programs through the emulator too.
if {[info exists ::env(VANDREL_EMULATOR)]} {
    source [file join [file dirname [file normalize [info script]]] .. support emulator.tcl]
}
# Under Wine, a launch that Wine refused is tried again.
if {$::tcl_platform(platform) eq "windows" && [info exists ::env(WINEPREFIX)]} {
    source [file join [file dirname [file normalize [info script]]] .. support wine_launch.tcl]
}

namespace eval driver {
    variable testFile [file normalize [lindex $::argv 0]]
    variable harness [pwd]
    variable failed 0
    variable ran 0
}

# Makes and returns a new empty directory under the system's temporary directory.
proc driver::privateDirectory {} {
    variable testFile
    set root [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}]
    set stem vandrel-[file rootname [file tail $testFile]]-[pid]
    for {set n 0} {[file exists [set dir [file join $root $stem-$n]]]} {incr n} {}
    file mkdir $dir
    return [file normalize $dir]
}

proc tcltest::cleanupTestsHook {} {
    set ::driver::failed $::tcltest::numTests(Failed)
    set ::driver::ran $::tcltest::numTests(Total)
}

namespace eval driver {
    variable private [privateDirectory]
    file copy [file join $harness setup.tcl] $private
    cd $private
    tcltest::configure -testdir [file dirname $testFile] -tmpdir $private {*}[lrange $::argv 1 end]
    # What an emulator cannot stand in for needs the constraint unemulated: a runtime started by
    # another program (a shell that sets limits, a terminal, chroot, unshare), the kernel's own
    # hold on a running executable, and the host's tools that read executables (ldd, strip).
    tcltest::testConstraint unemulated [expr {![info exists ::env(VANDREL_EMULATOR)]}]
    try {
        uplevel #0 [list source $testFile]
    } finally {
        cd $harness
        file delete -force $private
    }
    exit [expr {$failed > 0 || $ran == 0}]
}
