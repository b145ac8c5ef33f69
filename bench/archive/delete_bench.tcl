# Deleting files from one directory of a mounted datafile: for directories of 2 000 to 16 000
# files, `file delete` of every other file of the first half and then of the second half, so
# that the deletions reach all through the directory. Prints the time per deletion: when deleting
# costs the same whatever the directory's size, that time stays flat down the table.
# Run it with the runtime: vandrel delete_bench.tcl

set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set datafile [file join $tmp vandrel-delete-bench-[pid].dat]

puts "Deleting half the files of one mounted directory:"
puts [format "  %8s %8s %10s %14s" files deleted ms "us/deletion"]
foreach total {2000 4000 8000 16000} {
    file delete $datafile
    vfs::lodex::Mount $datafile $datafile -nocommit
    file mkdir $datafile/dir
    for {set i 0} {$i < $total} {incr i} {
        close [open $datafile/dir/f$i w]
    }
    set start [clock microseconds]
    for {set i 0} {$i < $total} {incr i 2} {
        file delete $datafile/dir/f$i
    }
    set ms [expr {([clock microseconds] - $start) / 1000.0}]
    set left [llength [glob -directory $datafile/dir *]]
    vfs::unmount $datafile
    if {$left != $total / 2} {
        error "$left files left of $total, expected [expr {$total / 2}]"
    }
    puts [format "  %8d %8d %10.1f %14.1f" $total [expr {$total / 2}] $ms \
        [expr {$ms * 1000 / ($total / 2)}]]
}
file delete $datafile
