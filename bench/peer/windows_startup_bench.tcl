# Start-up of the Windows runtime against Tcl's own Windows shell, both under Wine: `vandrel.exe
# empty.tcl` against `tclsh86s.exe empty.tcl` (the static tclsh the set-up builds beside its Tcl
# library in the dependency cache). Runs interleaved after a warm-up that starts Wine's server;
# the median is printed as a tab-separated line:
#   runtime under Wine: start-up <TAB> 0 <TAB> vandrel.exe ms <TAB> tclsh86s.exe ms <TAB> 0 <TAB> ms
# Run it with the Linux runtime: vandrel windows_startup_bench.tcl WINDOWS-BUILD-DIR

set build [file normalize [lindex $argv 0]]
set runtime [file join $build runtime vandrel.exe]
# The static tclsh is in the dependency cache the build was configured with.
proc dependencyCache {build} {
    set cache [open [file join $build CMakeCache.txt]]
    set text [read $cache]
    close $cache
    if {![regexp -line {^VANDREL_DEPS:PATH=(.*)$} $text - deps]} {
        puts stderr "windows_startup_bench: $build names no dependency cache: run make windows first"
        exit 1
    }
    return $deps
}
set tclsh [file join [dependencyCache $build] tcl windows-x86_64 tclsh86s.exe]
foreach program [list $runtime $tclsh] {
    if {![file exists $program]} {
        puts stderr "windows_startup_bench: $program is missing: run make windows first"
        exit 1
    }
}

# The Wine prefix of make test-windows, and Wine's own messages kept out.
if {![info exists env(WINEPREFIX)]} {
    set env(WINEPREFIX) [file join $build wineprefix]
}
set env(WINEDEBUG) -all
set env(WINEDLLOVERRIDES) mscoree,mshtml=

set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set empty [file join $tmp vandrel-windows-startup-[pid].tcl]
close [open $empty w]

proc median {values} {
    return [lindex [lsort -real $values] [expr {[llength $values] / 2}]]
}

proc milliseconds {program} {
    set start [clock microseconds]
    exec wine $program $::empty
    return [expr {([clock microseconds] - $start) / 1000.0}]
}

# The first start of Wine makes its server and maps its libraries: not part of either figure.
milliseconds $tclsh
milliseconds $runtime
set ours {}
set theirs {}
for {set i 0} {$i < 21} {incr i} {
    lappend ours [milliseconds $runtime]
    lappend theirs [milliseconds $tclsh]
}
file delete $empty
puts [format "runtime under Wine: start-up\t0\t%.3f\t%.3f\t0\tms" [median $ours] [median $theirs]]
