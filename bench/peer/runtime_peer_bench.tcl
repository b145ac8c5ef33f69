# The runtime against the peers a user would pick: start-up of `vandrel empty.tcl` against
# `tclsh8.6 empty.tcl`, and reading 1000 small files and one raw 10 MB file from a mounted datafile
# against the same files in a zip archive mounted with the vfs::zip driver in this same runtime, and
# against the native filesystem. Runs interleaved, medians printed as tab-separated lines:
#   workload <TAB> 0 <TAB> vandrel/datafile ms <TAB> peer ms <TAB> native ms (or 0) <TAB> ms
# Run it with the runtime: vandrel runtime_peer_bench.tcl

package require vfs::zip

set runtime [info nameofexecutable]
set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set work [file join $tmp vandrel-runtime-peer-[pid]]
file mkdir $work

proc median {values} {
    return [lindex [lsort -real $values] [expr {[llength $values] / 2}]]
}

# Runs each script `rounds` times, taking turns; the median milliseconds of each, in order.
proc race {rounds args} {
    set times [lrepeat [llength $args] {}]
    for {set i 0} {$i < $rounds} {incr i} {
        set k 0
        foreach script $args {
            set start [clock microseconds]
            uplevel #0 $script
            lset times $k end+1 [expr {([clock microseconds] - $start) / 1000.0}]
            incr k
        }
    }
    return [lmap values $times {median $values}]
}

proc emit {workload figures} {
    if {[llength $figures] < 3} { lappend figures 0 }
    puts [format "%s\t0\t%.3f\t%.3f\t%.3f\tms" $workload {*}$figures]
    flush stdout
}

proc readAll {path} {
    set f [open $path rb]
    while {[string length [read $f 65536]]} {}
    close $f
}

proc readTree {directory} {
    foreach path [glob -directory $directory *.txt] {
        readAll $path
    }
}

# A zip archive of the files of `names` in `directory`, each deflated (built here, so that the
# benchmark needs no archiver).
proc writeZip {zipPath directory names} {
    set out [open $zipPath wb]
    set central ""
    foreach name $names {
        set f [open [file join $directory $name] rb]
        set data [read $f]
        close $f
        set packed [zlib deflate $data]
        set crc [zlib crc32 $data]
        set offset [tell $out]
        set fields [list 20 0 8 0 0x21 $crc [string length $packed] [string length $data] \
            [string length $name]]
        puts -nonewline $out [binary format isssssiiiss 0x04034b50 {*}$fields 0]$name$packed
        append central [binary format issssssiiisssssii 0x02014b50 20 {*}$fields 0 0 0 0 0 \
            $offset]$name
    }
    set start [tell $out]
    puts -nonewline $out $central
    puts -nonewline $out [binary format issssiis 0x06054b50 0 0 [llength $names] [llength $names] \
        [string length $central] $start 0]
    close $out
}

# The files: 1000 of a few hundred bytes and one of 10 MB of numbered lines.
set native [file join $work native]
file mkdir $native
set names {}
for {set i 0} {$i < 1000} {incr i} {
    set f [open [file join $native small$i.txt] wb]
    puts -nonewline $f [string repeat "line $i of a small file\n" 12]
    close $f
    lappend names small$i.txt
}
set f [open [file join $native big.bin] wb]
for {set i 0} {$i < 280000} {incr i} {
    puts $f [format "%08d 0123456789 abcdefghijklmnopqrstuvwxyz" [expr {$i * 7919 % 1000003}]]
}
close $f

# The small files are stored as the filesystem stores them by default (compressed when that is
# shorter); the big one raw, as its row says: copied with compression off, so that its bytes are
# read straight from the datafile instead of inflated.
set datafile [file join $work files.dat]
set tag [vfs::lodex::Mount $datafile $datafile]
foreach name $names {
    file copy [file join $native $name] $datafile/$name
}
set lodexvfs::compress 0
file copy [file join $native big.bin] $datafile/big.bin
set lodexvfs::compress 1
lodex::file commit $tag
vfs::unmount $datafile
vfs::lodex::Mount $datafile $datafile -readonly

set zip [file join $work files.zip]
writeZip $zip $native [concat $names big.bin]
set zipMount [file join $work zipped]
vfs::zip::Mount $zip $zipMount

set empty [file join $work empty.tcl]
close [open $empty w]
emit "runtime: start-up" [race 21 [list exec $runtime $empty] [list exec tclsh8.6 $empty]]
emit "runtime: 1000 small files from an archive" \
    [race 7 [list readTree $datafile] [list readTree $zipMount] [list readTree $native]]
emit "runtime: one 10 MB file from an archive" [race 7 [list readAll $datafile/big.bin] \
    [list readAll $zipMount/big.bin] [list readAll [file join $native big.bin]]]

vfs::unmount $zipMount
vfs::unmount $datafile
file delete -force $work
