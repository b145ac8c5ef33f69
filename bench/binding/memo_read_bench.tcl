# Reading a 10 MB cell of a read-only datafile through a memo channel, against reading it with
# lodex::get, in the runtime's own interpreter; printed as a ratio measured in the same run.
# Run it with the runtime: vandrel memo_read_bench.tcl

set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set file [file join $tmp vandrel-memo-bench-[pid].dat]

# 997-byte runs: the cell never lines up with the channel's buffers.
set run {}
for {set i 0} {$i < 997} {incr i} { append run [binary format c [expr {$i & 255}]] }
lodex::file open memo $file
lodex::view layout memo.v {data:B}
lodex::row append memo.v data [string range [string repeat $run 10031] 0 9999999]
lodex::file commit memo
lodex::file close memo
lodex::file open memo $file -readonly

proc memoRead {} {
    set c [lodex::channel memo.v!0 data]
    fconfigure $c -translation binary
    set n [string length [read $c]]
    close $c
    return $n
}
proc getRead {} { string length [lodex::get memo.v!0 data] }

# The median of 41 timings of each, taking turns, in milliseconds.
set times {memoRead {} getRead {}}
for {set i 0} {$i < 41} {incr i} {
    foreach name {memoRead getRead} {
        set start [clock microseconds]
        $name
        dict lappend times $name [expr {([clock microseconds] - $start) / 1000.0}]
    }
}
set median [dict map {name values} $times { lindex [lsort -real $values] 20 }]
dict for {name ms} $median {
    puts [format "  %-10s %8.2f ms  %5.2fx" $name $ms [expr {$ms / [dict get $median getRead]}]]
}
lodex::file close memo
file delete $file
