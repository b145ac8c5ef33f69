# Runs one tcltest file with the vandrel executable and exits non-zero when a test failed.
# Usage: vandrel driver.tcl <test file> ?tcltest options?
# The test's working directory holds setup.tcl, the boot script of a bare executable.

package require tcltest 2.5

set testFile [lindex $argv 0]
tcltest::configure -testdir [file dirname [file normalize $testFile]] {*}[lrange $argv 1 end]
proc tcltest::cleanupTestsHook {} {
    set ::failedTests $::tcltest::numTests(Failed)
    set ::ranTests $::tcltest::numTests(Total)
}
set failedTests 0
set ranTests 0
uplevel #0 [list source $testFile]
exit [expr {$failedTests > 0 || $ranTests == 0}]
