# Runs the programs that tests start under the emulator that runs the tests themselves, when
# VANDREL_EMULATOR names one (a runtime cross-built for another processor, run with qemu-user on
# a host that does not start the target's executables by itself). `exec` and `open` of a pipeline
# put the emulator's words before every program of the pipeline that is an executable of the
# running processor, and before the program that `env` starts; everything else runs as it was.

namespace eval emulator {
    variable words $::env(VANDREL_EMULATOR)
    # The ELF machine number of the running processor.
    variable machine [dict get {aarch64 183 x86_64 62} $::tcl_platform(machine)]
    rename ::exec [namespace current]::hostExec
    rename ::open [namespace current]::hostOpen
}

# Whether `program` (a name or path) is an ELF executable of the running processor: the running
# runtime itself (whose path is its mounted archive), or a file that starts as one.
proc emulator::isTarget {program} {
    variable machine
    if {[file normalize $program] eq [info nameofexecutable]} {
        return 1
    }
    set path [lindex [auto_execok $program] 0]
    if {$path eq "" || ![file isfile $path] || [catch {hostOpen $path rb} f]} {
        return 0
    }
    set head [read $f 20]
    close $f
    expr {[string range $head 0 3] eq "\x7fELF" && [binary scan $head @18s m] && $m == $machine}
}

# The words of an `exec` command line or a pipeline, the emulator put before the programs that
# need it: the one that begins the line or follows a | or |&, or the one after env's settings.
proc emulator::emulated {line} {
    variable words
    set result {}
    # exec's own options lead the line.
    while {[string match -* [lindex $line 0]]} {
        set line [lassign $line word]
        lappend result $word
        if {$word eq "--"} break
    }
    set state program
    foreach word $line {
        switch -- $state {
            program {
                if {[file tail $word] eq "env"} {
                    set state env
                } else {
                    if {[isTarget $word]} {lappend result {*}$words}
                    set state arguments
                }
            }
            env {
                if {$word eq "-u"} {
                    set state envName
                } elseif {![string match -* $word] && ![string match *=* $word]} {
                    if {[isTarget $word]} {lappend result {*}$words}
                    set state arguments
                }
            }
            envName {
                set state env
            }
            arguments {
                if {$word in {| |&}} {set state program}
            }
        }
        lappend result $word
    }
    return $result
}

proc exec {args} {
    tailcall emulator::hostExec {*}[emulator::emulated $args]
}

proc open {name args} {
    if {[string index $name 0] eq "|"} {
        set name |[emulator::emulated [string range $name 1 end]]
    }
    tailcall emulator::hostOpen $name {*}$args
}
