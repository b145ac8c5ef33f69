# Benchmarks of the runtime's start-up and of reading files from a mounted datafile, each printed
# as a ratio against its yardstick measured in the same run:
#   start-up: `vandrel empty.tcl` against `tclsh8.6 empty.tcl`;
#   reading 10 MB stored raw from a mounted datafile against reading it from the native
#   filesystem, and stored compressed against `zlib decompress` of the stored bytes in memory;
#   peak memory of a process reading the compressed file, above its level before the read.
# Run it with the runtime: vandrel archive_bench.tcl

set runtime [info nameofexecutable]
set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set work [file join $tmp vandrel-archive-bench-[pid]]
file mkdir $work

proc median {values} {
    set sorted [lsort -real $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}

# Runs each script of the dict `contenders` `rounds` times, taking turns; returns the median
# time per contender in milliseconds.
proc race {rounds contenders} {
    set times [dict map {name script} $contenders {list}]
    for {set i 0} {$i < $rounds} {incr i} {
        dict for {name script} $contenders {
            set start [clock microseconds]
            uplevel #0 $script
            dict lappend times $name [expr {([clock microseconds] - $start) / 1000.0}]
        }
    }
    return [dict map {name values} $times {median $values}]
}

proc report {label times yardstick} {
    dict for {name ms} $times {
        puts [format "  %-34s %9.2f ms  %5.2fx" $name $ms [expr {$ms / [dict get $times $yardstick]}]]
    }
}

proc readAll {path} {
    set f [open $path rb]
    while {[string length [read $f 65536]]} {}
    close $f
}

# 10 MB of numbered lines: compresses to about a fifth.
set line "0123456789 abcdefghijklmnopqrstuvwxyz"
set data [string range [join [lmap i [lsearch -all [lrepeat 270000 x] x] {
    format "%08d %s" [expr {$i * 7919 % 1000003}] $line
}] \n] 0 [expr {10 * 1024 * 1024 - 1}]]
set native [file join $work native.bin]
set f [open $native wb]
puts -nonewline $f $data
close $f

set datafile [file join $work files.dat]
set tag [vfs::lodex::Mount $datafile $datafile]
set lodexvfs::compress 0
file copy $native $datafile/raw.bin
set lodexvfs::compress 1
file copy $native $datafile/packed.bin
lodex::file commit $tag
vfs::unmount $datafile
set tag [vfs::lodex::Mount $datafile $datafile -readonly]
lodexvfs::stat $tag packed.bin sb
set packed [lodex::get $sb(ino) contents]
puts "Archive benchmarks (10 MB file, stored compressed in [string length $packed] bytes)"

set empty [file join $work empty.tcl]
close [open $empty w]
puts "Start-up, median of 30 runs each:"
report startup [race 30 [list "tclsh8.6 empty.tcl" [list exec tclsh8.6 $empty] \
    "vandrel empty.tcl" [list exec $runtime $empty]]] "tclsh8.6 empty.tcl"

# The processor time of finished children, from /proc (clock ticks of 10 ms, summed over 60 runs).
proc childTicks {} {
    set f [open /proc/self/stat]
    set fields [split [lindex [split [read $f] )] 1]]
    close $f
    return [expr {[lindex $fields 14] + [lindex $fields 15]}]
}
puts "Start-up processor time (user and system), mean of 60 runs each:"
foreach {name command} [list "tclsh8.6 empty.tcl" [list tclsh8.6 $empty] \
                             "vandrel empty.tcl" [list $runtime $empty]] {
    set before [childTicks]
    for {set i 0} {$i < 60} {incr i} {
        exec {*}$command
    }
    dict set cpu $name [expr {([childTicks] - $before) * 10.0 / 60}]
}
report startup-cpu $cpu "tclsh8.6 empty.tcl"

puts "Reading 10 MB in 64 KB pieces, median of 15 runs each:"
report raw [race 15 [list "native file" [list readAll $native] \
    "mounted datafile, stored raw" [list readAll $datafile/raw.bin]]] "native file"
report compressed [race 15 [list "zlib decompress in memory" [list zlib decompress $packed] \
    "mounted, compressed, inflating" [list readAll $datafile/packed.bin]]] \
    "zlib decompress in memory"

# A process of its own mounts the datafile and reads the compressed file, sampling its private
# (anonymous) resident memory after every piece; the pages of the datafile's read-only map that
# the read touches are counted apart, as they belong to the file, not to the process's heap.
set probe [file join $work probe.tcl]
set f [open $probe w]
puts $f {
    proc memory {field} {
        set f [open /proc/self/status]
        regexp "$field:\\s+(\\d+)" [read $f] -> kb
        close $f
        return $kb
    }
    lassign $argv datafile zstreamed
    vfs::lodex::Mount $datafile $datafile -readonly
    set lodexvfs::zstreamed $zstreamed
    set before [memory RssAnon]
    set fileBefore [memory RssFile]
    set peak $before
    set f [open $datafile/packed.bin rb]
    while {[string length [read $f 65536]]} {
        set now [memory RssAnon]
        if {$now > $peak} {
            set peak $now
        }
    }
    close $f
    puts [list [expr {$peak - $before}] [expr {[memory RssFile] - $fileBefore}]]
}
close $f
puts "Memory while reading the compressed file in 64 KB pieces, above the level before:"
foreach zstreamed {1 0} {
    lassign [exec $runtime $probe $datafile $zstreamed] heap mapped
    puts [format "  zstreamed %d: private peak %6d KB, datafile pages mapped %5d KB" \
        $zstreamed $heap $mapped]
}

vfs::unmount $datafile
file delete -force $work
