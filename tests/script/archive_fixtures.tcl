# Shared fixtures of the runtime's script tests: child processes, scripts to run, and copies of
# the runtime whose archive is changed.

source [file join [info nameofexecutable] lib vandrel-tools archive_writer.tcl]

set runtime [info nameofexecutable]

# Runs the command words `args` in `dir`, feeding `input` on standard input. Returns a dict with
# the standard output, the standard error and the exit status.
proc runProgram {dir input args} {
    set errFile [file join [temporaryDirectory] stderr-[incr ::stderrFiles].txt]
    set status 0
    set here [pwd]
    cd $dir
    try {
        set out [exec -- {*}$args << $input 2> $errFile]
    } trap CHILDSTATUS {out options} {
        set status [lindex [dict get $options -errorcode] 2]
        regsub {\n?child process exited abnormally$} $out {} out
    } finally {
        cd $here
    }
    set err [viewFile $errFile]
    file delete $errFile
    return [dict create out $out err $err status $status]
}

# Writes `text` to a new script file and runs it with the command words `args` (by default the
# runtime), the script's path added at their end. Returns what runProgram returns.
proc runScript {text args} {
    if {![llength $args]} {
        set args [list $::runtime]
    }
    set script [makeFile $text script-[incr ::scriptFiles].tcl]
    return [runProgram [temporaryDirectory] {} {*}$args $script]
}

# Symbolic links and named pipes are made only on Unix: Windows creates links only with a
# privilege a user seldom holds (and Wine makes none to folders), and has no mkfifo.
testConstraint symbolicLinks [expr {$::tcl_platform(platform) eq "unix"}]

# The name the running runtime's own bytes are read through: its path is its mounted archive, so
# /proc/self/exe, or on Windows the path's \\?\ form, which no mount covers.
proc runtimeBytesPath {} {
    expr {$::tcl_platform(platform) eq "windows" ? "//?/$::runtime" : "/proc/self/exe"}
}

# Copies the runtime to `path` and runs `edit` with the variable tag naming the copy's storage,
# opened read-write and committed afterwards.
proc runtimeCopy {path {edit {}}} {
    set windows [expr {$::tcl_platform(platform) eq "windows"}]
    set in [open [runtimeBytesPath] rb]
    set out [open $path wb]
    fcopy $in $out
    close $in
    close $out
    if {!$windows} {
        file attributes $path -permissions 0755
    }
    if {$edit ne ""} {
        lodex::file open edited $path
        apply [list tag $edit] edited
        lodex::file close edited
    }
    return $path
}

# Removes the file `name` from the archive directory `names` (a list below the root).
proc removeArchiveFile {tag names name} {
    set files $tag.dirs![archive::directory $tag $names].files
    lodex::row delete $files![lindex [lodex::select $files name $name] 0]
}
