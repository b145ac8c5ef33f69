# The tools the runtime carries, run as
#   vandrel @tools COMMAND ?ARG ...?
# (the word @tools is taken by the runtime's start-up; see docs/tools.md). Each command prints a
# one-line summary when it succeeds. A user's mistake ends it with one line on standard error and
# status 1 (status 2 for a wrong command line), never with an error trace.

namespace eval tools {
    variable here [file dirname [info script]]
    # Each command: its arguments for the usage line, and the procedure that runs it.
    variable commands {
        wrap    {{travix|monopak ?-runtime RUNTIME? ?-force|-keep-data? SRC-DIR OUT} tools::wrap}
        list    {{?PACKAGE?} tools::listFiles}
        extract {{PACKAGE DIR} tools::extract}
        views   {{?-timeout MS? DATAFILE} tools::views}
        rows    {{?-timeout MS? DATAFILE VIEW} tools::rows}
        export  {{?-timeout MS? DATAFILE VIEW csv|json ?OUT?} tools::export}
        import  {{DATAFILE VIEW CSV-FILE} tools::import}
        sqlite-import {{?-nulls refuse|default? SQLITE-FILE DATAFILE} tools::sqliteImport}
        sqlite-export {{DATAFILE SQLITE-FILE} tools::sqliteExport}
        compact {{DATAFILE} tools::compact}
    }
}
foreach script {archive_writer.tcl wrap.tcl files.tcl datafile.tcl sqlite.tcl} {
    source [file join $tools::here $script]
}

# The error a tool raises for a command line that does not fit its usage line.
proc tools::usageError {} {
    return -code error -errorcode {VANDREL TOOLS USAGE} usage
}

# Runs the command `name` with `words`; `invocation` starts its usage line and `label` its error
# lines. Returns the exit status.
proc tools::run {invocation label name words} {
    variable commands
    variable summaryChannel stdout
    if {![dict exists $commands $name]} {
        puts stderr "usage: vandrel @tools COMMAND ...; the commands:"
        dict for {command entry} $commands {
            puts stderr "  vandrel @tools $command [lindex $entry 0]"
        }
        puts stderr "vandrel [package require vandrel], with Tcl [info patchlevel]\
            and SQLite [package versions sqlite3]"
        return 2
    }
    lassign [dict get $commands $name] arguments command
    set started [clock microseconds]
    try {
        set summary [$command {*}$words]
        set seconds [expr {([clock microseconds] - $started) / 1e6}]
        puts $summaryChannel [format "%s, %.2f s" $summary $seconds]
    } trap {VANDREL TOOLS USAGE} {} {
        puts stderr "usage: $invocation $arguments"
        return 2
    } trap {POSIX EPIPE} {} {
        # The reader went away (rows ... | head): what is left unwritten is no longer wanted.
        catch {close stdout}
        return 0
    } on error {message} {
        puts stderr "$label: $message"
        return 1
    }
    return 0
}

# Sends the summary line to standard error: for a command whose output is on standard output.
proc tools::summaryToStderr {} {
    variable summaryChannel stderr
}

# The wording of a count: "1 file", "3 files".
proc tools::count {n noun} {
    return "$n $noun[expr {$n == 1 ? "" : "s"}]"
}

# True when path names the running runtime, whose path is the directory where its archive is
# mounted.
proc tools::isRunningRuntime {path} {
    return [expr {[file normalize $path] eq [file normalize [info nameofexecutable]]}]
}

# Refuses a path that names no existing file (a directory included), saying why: no such file,
# no such folder, a folder or file that cannot be read. The running executable is a file, though
# its path is the directory where its archive is mounted.
proc tools::requireFile {what path} {
    if {[isRunningRuntime $path]} {
        return
    }
    lassign [archive::reachFault $path] code reason
    if {$code eq "ENOENT"} {
        set dir [file dirname $path]
        if {[lindex [archive::reachFault $dir] 0] eq "ENOENT"} {
            error "$what \"$path\": no such folder \"$dir\""
        }
        error "$what \"$path\" does not exist"
    }
    if {$code ne ""} {
        error "$what \"$path\" cannot be reached: $reason"
    }
    if {![file isfile $path]} {
        error "$what \"$path\" is not a file"
    }
    if {![file readable $path]} {
        error "$what \"$path\" cannot be read: permission denied"
    }
}

# Refuses an output path whose folder is missing, no folder, or one that cannot be written in:
# the tools write a file beside it first, which would fail with a name the user never gave.
proc tools::requireOutputFolder {what path} {
    set dir [file dirname $path]
    lassign [archive::reachFault $dir] code reason
    if {$code eq "ENOENT"} {
        error "$what \"$path\": no such folder \"$dir\""
    }
    if {$code ne ""} {
        error "$what \"$path\": folder \"$dir\" cannot be reached: $reason"
    }
    if {![file isdirectory $dir]} {
        error "$what \"$path\": \"$dir\" is not a folder"
    }
    if {![file writable $dir]} {
        error "$what \"$path\": folder \"$dir\" cannot be written in: permission denied"
    }
}

# Refuses a name that a view or a property cannot have: the tools take names of letters, digits
# and "_", which every path and layout reads as one word.
proc tools::requireName {what name} {
    if {![regexp {^[A-Za-z_][A-Za-z0-9_]*$} $name]} {
        error "$what \"$name\" is not a name of letters, digits and \"_\" that a datafile takes"
    }
}

namespace eval tools {
    # The view in which a datafile keeps its index declarations and their maps: bookkeeping, not
    # a user's rows.
    variable indexView _lodex_index
}

# The views of the open storage `tag` that hold a user's rows.
proc tools::userViews {tag} {
    variable indexView
    lsearch -all -inline -not -nocase -exact [lodex::file views $tag] $indexView
}

# Refuses the name of the index bookkeeping view for a view that a tool would make.
proc tools::requireUserView {what name} {
    variable indexView
    if {[string equal -nocase $name $indexView]} {
        error "$what \"$name\" is the view in which a datafile keeps its index declarations"
    }
}

if {[info exists argv0] && $argv0 eq [info script]} {
    set name [lindex $argv 0]
    exit [tools::run "vandrel @tools $name" "@tools $name" $name [lrange $argv 1 end]]
}
