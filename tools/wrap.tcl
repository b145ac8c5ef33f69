# Packages an application; run by the runtime:
#   vandrel wrap.tcl travix SRC-DIR OUT    writes a travix: a script header ending in the byte
#                                          0x1A, then a datafile of SRC-DIR's files
#   vandrel wrap.tcl monopak ?-runtime RUNTIME? SRC-DIR OUT
#                                          writes a copy of the runtime (or of RUNTIME, such as
#                                          vandrel.exe for Windows) whose archive also holds
#                                          SRC-DIR's files
# SRC-DIR holds the application's main.tcl at its top. OUT is made executable.

source [file join [file dirname [info script]] archive_writer.tcl]

# Run as a script, the header mounts the file over itself (read-only) and sources its main.tcl;
# the interpreter stops reading the script at the byte 0x1A, where the datafile begins.
set travixHeader "#!/usr/bin/env vandrel\npackage require travix\ntravix::header lodex -readonly\n\x1A"

proc wrapTravix {source out} {
    lodex::file open wrapped
    archive::addTree [archive::prepare wrapped] $source {}
    set f [open $out wb]
    puts -nonewline $f $::travixHeader
    lodex::file save wrapped $f
    close $f
    lodex::file close wrapped
}

# The runtime's own path is its mount point, so its bytes are read through /proc/self/exe.
proc wrapMonopak {source out {runtime /proc/self/exe}} {
    set in [open $runtime rb]
    set f [open $out wb]
    fcopy $in $f
    close $in
    close $f
    lodex::file open wrapped $out
    archive::addTree [archive::prepare wrapped] $source {}
    lodex::file close wrapped
}

set runtime {}
if {[lindex $argv 0] eq "monopak" && [lindex $argv 1] eq "-runtime"} {
    set runtime [list [lindex $argv 2]]
    set argv [lreplace $argv 1 2]
    incr argc -2
}
if {$argc != 3 || [lindex $argv 0] ni {travix monopak}} {
    puts stderr "usage: vandrel wrap.tcl travix|monopak SRC-DIR OUT"
    exit 2
}
lassign $argv kind source out
file delete $out
if {$kind eq "travix"} {
    wrapTravix $source $out
} else {
    wrapMonopak $source $out {*}$runtime
}
# Windows has no execute permission: a name ending in .exe makes a program there.
if {$tcl_platform(platform) eq "unix"} {
    file attributes $out -permissions 0755
}
