# Under Wine, starting a program now and then fails at once with "couldn't execute ...: invalid
# argument" when the machine is busy; the same command line starts on the next try. `exec` and
# `open` of a pipeline try such a launch again a few times. Nothing has run when a launch fails
# this way, so trying again cannot repeat a program's effects.

namespace eval wineLaunch {
    variable tries 5
    rename ::exec [namespace current]::firstExec
    rename ::open [namespace current]::firstOpen
}

# Calls `command` with `args` and returns its result, calling it again while it fails because
# the program could not be started.
proc wineLaunch::retried {command args} {
    variable tries
    for {set try 1} {1} {incr try} {
        try {
            return [$command {*}$args]
        } trap {POSIX EINVAL} {message options} {
            if {$try == $tries || ![string match "couldn't execute *" $message]} {
                return -options $options $message
            }
            after [expr {100 * $try}]
        }
    }
}

proc exec {args} {
    tailcall wineLaunch::retried wineLaunch::firstExec {*}$args
}

proc open {name args} {
    if {[string index $name 0] ne "|"} {
        tailcall wineLaunch::firstOpen $name {*}$args
    }
    tailcall wineLaunch::retried wineLaunch::firstOpen $name {*}$args
}
