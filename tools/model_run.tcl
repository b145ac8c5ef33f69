# The long run of the model-based random tester of the lodex:: commands.
# Usage: vandrel tools/model_run.tcl SEEDS ?STEPS? ?DIRECTORY?
#   SEEDS      seeds and ranges separated by commas: 7 or 1-50 or 3,10-12
#   STEPS      operations per seed (default 100000)
#   DIRECTORY  where the datafiles go (default: a new folder under the system's temporary folder)
# Prints one line per seed and the total; a mismatch prints the seed, the step and the last
# operations, and the run goes on with the next seed. Exits with 1 when any seed found a mismatch.

source [file join [file dirname [file normalize [info script]]] .. tests script model_tester.tcl]

proc seedList {text} {
    set seeds {}
    foreach part [split $text ,] {
        if {[regexp {^(\d+)-(\d+)$} $part -> first last]} {
            for {set s $first} {$s <= $last} {incr s} { lappend seeds $s }
        } elseif {[string is digit -strict $part]} {
            lappend seeds $part
        } else {
            puts stderr "bad seed list \"$text\": use numbers and ranges such as 1-50,77"
            exit 2
        }
    }
    return $seeds
}

lassign $argv seedText steps directory
if {$seedText eq ""} {
    puts stderr "usage: vandrel tools/model_run.tcl SEEDS ?STEPS? ?DIRECTORY?"
    exit 2
}
if {$steps eq ""} { set steps 100000 }
set root [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
if {$directory eq ""} { set directory [file join $root vandrel-model-[pid]] }
file mkdir $directory

set total 0
set failed {}
foreach seed [seedList $seedText] {
    set started [clock seconds]
    if {[catch {model::run $seed $steps $directory} result]} {
        puts "seed $seed: MISMATCH\n$result"
        lappend failed $seed
    } else {
        incr total $result
        puts "seed $seed: $steps operations, $result commands, no mismatch ([expr {[clock seconds] - $started}] s)"
    }
    flush stdout
}
puts "total: $total commands without a mismatch; seeds with a mismatch: [expr {[llength $failed] ? $failed : "none"}]"
file delete -force $directory
exit [expr {[llength $failed] > 0}]
