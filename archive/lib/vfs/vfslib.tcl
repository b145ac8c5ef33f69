# Channel and compression helpers of the archive filesystem: vfs::zip and vfs::crc on the zlib
# command, vfs::memchan (contents in memory) and vfs::zstream (inflating while reading) on rechan
# channels. Sourced after the vfs package's own scripts, whose versions of these it replaces.

package require Tcl 8.4
package provide vfslib 1.3.1

namespace eval ::vfs {
    variable zseq 0
}

proc vfs::normalize {path} {
    return [file normalize $path]
}

# The interpreter's built-in zlib command has no stream objects: ours replaces it when loaded.
if {![catch {load "" zlib}] || [llength [info commands ::zlib]]} {

    # vfs::zip -mode compress|decompress ?-nowrap 1? data
    #   Compresses or decompresses data in the zlib format, or as a raw deflate stream with
    #   -nowrap 1. Any mode word beginning with c or d is accepted.
    proc vfs::zip {flag mode args} {
        switch -glob -- "$flag $mode" {
            "-mode d*" { set op decompress }
            "-mode c*" { set op compress }
            default { error "usage: zip -mode {compress|decompress} data" }
        }
        if {[llength $args] > 2 && [lindex $args 0] eq "-nowrap" && [lindex $args 1] eq "1"} {
            set op [string map {compress deflate decompress inflate} $op]
        }
        return [zlib $op [lindex $args end]]
    }

    proc vfs::crc {data} {
        return [zlib crc32 $data]
    }
}

if {[llength [info commands ::rechan]] || ![catch {load "" rechan}]} {

    # Returns a new readable and writable channel whose contents live in memory.
    proc vfs::memchan {} {
        set chan [rechan ::vfs::memchan_handler 6]
        set ::vfs::_memchan_buf($chan) ""
        set ::vfs::_memchan_pos($chan) 0
        return $chan
    }

    # The operations of a memory channel. Data is only ever added at or after the end: a write
    # past the end fills the gap with zero bytes, one inside the contents is refused.
    proc vfs::memchan_handler {cmd chan args} {
        upvar #0 ::vfs::_memchan_buf($chan) buf ::vfs::_memchan_pos($chan) pos
        switch -- $cmd {
            seek {
                lassign $args offset origin
                switch -- $origin {
                    1 - current { incr offset $pos }
                    2 - end { incr offset [string length $buf] }
                }
                return [set pos $offset]
            }
            read {
                set data [string range $buf $pos [expr {$pos + [lindex $args 0] - 1}]]
                incr pos [string length $data]
                return $data
            }
            write {
                set data [lindex $args 0]
                set gap [expr {$pos - [string length $buf]}]
                if {$gap < 0} {
                    error "vfs memchan: sorry no inline write yet"
                }
                if {$gap > 0} {
                    append buf [binary format x$gap]
                }
                append buf $data
                incr pos [string length $data]
                return [string length $data]
            }
            close {
                unset buf pos
            }
            default {
                error "bad cmd in memchan_handler: $cmd"
            }
        }
    }

    # vfs::zstream mode input clen ilen
    #   Returns a read-only channel delivering the ilen bytes that the zlib stream object of the
    #   given mode (decompress or inflate) makes of the first clen bytes of channel input. The
    #   channel owns input and closes it.
    proc vfs::zstream {mode input clen ilen} {
        set name _zstream_[incr ::vfs::zseq]
        zlib s$mode $name
        set chan [rechan [list ::vfs::zstream_handler $name $input $clen $ilen s$mode] 2]
        # Each read of the channel is one call of the handler: large reads take fewer calls.
        fconfigure $chan -buffersize 65536
        set ::vfs::_zstream_pos($chan) 0
        return $chan
    }

    # The operations of an inflating channel. Compressed input is pulled 4096 bytes at a time;
    # a backward seek starts the stream again, a forward seek reads and drops the bytes between.
# The script library's init.tcl is read through it, so it uses nothing that init.tcl defines
# (such as the min and max functions).
    proc vfs::zstream_handler {name input clen ilen streammode cmd chan {a1 ""} {a2 ""}} {
        upvar #0 ::vfs::_zstream_pos($chan) pos
        switch -- $cmd {
            read {
                set n [expr {$ilen - $pos < $a1 ? $ilen - $pos : $a1}]
                set data ""
                while {$n > 0} {
                    if {[$name fill] == 0} {
                        set k [expr {$clen - [tell $input]}]
                        $name fill [read $input [expr {$k < 4096 ? $k : 4096}]]
                    }
                    set piece [$name drain $n]
                    set got [string length $piece]
                    if {$got == 0} break
                    append data $piece
                    incr pos $got
                    incr n -$got
                }
                return $data
            }
            seek {
                switch -- $a2 {
                    1 - current { incr a1 $pos }
                    2 - end { incr a1 $ilen }
                }
                # A position before the start is refused: the channel reports the seek failed.
                if {$a1 < 0} {
                    return $a1
                }
                if {$a1 < $pos} {
                    rename $name ""
                    zlib $streammode $name
                    seek $input 0
                    set pos 0
                }
                set step [list ::vfs::zstream_handler $name $input $clen $ilen $streammode read $chan]
                while {$pos < $a1} {
                    set piece [{*}$step [expr {$a1 - $pos < 4096 ? $a1 - $pos : 4096}]]
                    if {[string length $piece] == 0} break
                }
                return $pos
            }
            close {
                rename $name ""
                close $input
                unset pos
            }
            default {
                error "bad cmd in zstream_handler: $cmd"
            }
        }
    }
}
