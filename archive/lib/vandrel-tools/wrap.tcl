# The wrap command: packages the directory SRC-DIR as an application.
#   travix   OUT is a script header ending in the byte 0x1A, then a datafile of SRC-DIR's files;
#            it runs as `vandrel OUT`
#   monopak  OUT is a copy of the runtime (or, with -runtime, of the runtime file RUNTIME, such as
#            vandrel.exe for Windows) whose archive also holds SRC-DIR's files; it runs by itself
# SRC-DIR holds the application's main.tcl at its top; every file and directory below it is
# packaged, hidden ones and empty ones included. OUT is made executable (on Unix). A source that
# cannot be packaged as a working application is refused before anything is written; the source
# is only ever read, and OUT is replaced only by a complete package. An OUT whose datafile holds
# views beyond its files (an application's data, written into its own file) is replaced only with
# -force, which drops them, or -keep-data (travix), which carries them into the new package.

proc tools::wrap {args} {
    set args [lassign $args kind]
    set runtime ""
    set replacing ""
    while {[string match -* [lindex $args 0]] && [llength $args] > 2} {
        set args [lassign $args option]
        if {$option eq "-runtime" && $kind eq "monopak" && $runtime eq ""} {
            set args [lassign $args runtime]
            # The running runtime is read as such: its path is where its archive is mounted.
            if {[isRunningRuntime $runtime]} {
                set runtime ""
            }
        } elseif {$option in {-force -keep-data} && $replacing eq ""} {
            set replacing $option
        } else {
            usageError
        }
    }
    if {[llength $args] != 2 || $kind ni {travix monopak}} {
        usageError
    }
    if {$replacing eq "-keep-data" && $kind ne "travix"} {
        error "-keep-data keeps the data a travix holds in its own file: a monopak holds none"
    }
    lassign $args source out
    set entries [wrapPackage $kind $source $out $runtime $replacing]
    set files [lsearch -all -index 0 $entries file]
    set bytes 0
    foreach n $files {
        incr bytes [file size [lindex $entries $n 2]]
    }
    set summary "wrote $kind \"$out\": [count [llength $files] file], [count $bytes byte],\
        [count [file size $out] byte] stored"
    if {[lacksExecuteBit $out]} {
        append summary "; a Linux program that Windows cannot mark executable\
            (run chmod +x on it where it runs)"
    }
    return $summary
}

# True when the package at path is a Linux program made on Windows, which has no execute permission
# to give it (a Windows program needs none: its name's .exe makes it one).
proc tools::lacksExecuteBit {path} {
    if {$::tcl_platform(platform) ne "windows"} {
        return 0
    }
    set f [open $path rb]
    set magic [read $f 4]
    close $f
    return [expr {$magic eq "\x7fELF"}]
}

# Run as a script, the header mounts the file over itself (read-only) and sources its main.tcl;
# the interpreter stops reading the script at the byte 0x1A, where the datafile begins.
namespace eval tools {
    variable travixHeader \
        "#!/usr/bin/env vandrel\npackage require travix\ntravix::header lodex -readonly\n\x1A"
}

# Writes a travix of the entries to the file `partial`; with `kept` the path of a package, its
# views other than its files come along.
proc tools::wrapTravix {entries partial kept} {
    lodex::file open wrapped
    if {$kept ne ""} {
        carryData $kept wrapped $partial
    }
    addEntries [archive::prepare wrapped] $entries
    set f [open $partial wb]
    variable travixHeader
    puts -nonewline $f $travixHeader
    lodex::file save wrapped $f
    close $f
    lodex::file close wrapped
}

# The bytes of the runtime file, or of the running runtime when it is empty. The running runtime's
# own path is its mount point, so its bytes are read through /proc/self/exe, or on Windows through
# the path's \\?\ form, which no mount claims.
proc tools::runtimeFile {runtime} {
    if {$runtime ne ""} {
        return $runtime
    }
    if {$::tcl_platform(platform) eq "windows"} {
        return //?/[info nameofexecutable]
    }
    return /proc/self/exe
}

proc tools::wrapMonopak {entries partial runtime} {
    set in [open [runtimeFile $runtime] rb]
    set f [open $partial wb]
    fcopy $in $f
    close $in
    close $f
    lodex::file open wrapped $partial
    addEntries [archive::prepare wrapped] $entries
    lodex::file commit wrapped
    lodex::file close wrapped
}

# Fills the storage `tag` with the views of the package at `path`, its files left out: the
# package's datafile goes through the file `scratch` (saved there, then loaded).
proc tools::carryData {path tag scratch} {
    openStorage kept $path -readonly
    try {
        set f [open $scratch wb]
        lodex::file save kept $f
        close $f
    } finally {
        lodex::file close kept
    }
    set f [open $scratch rb]
    try {
        lodex::file load $tag $f
    } finally {
        close $f
    }
    lodex::view delete $tag.dirs
}

# The views of the package at `out` other than its files: the data of an application that writes
# into its own file, which replacing the package would lose. None when OUT holds no datafile.
proc tools::dataViews {out} {
    if {![file isfile $out] || [catch {lodex::file end $out}]} {
        return {}
    }
    openStorage held $out -readonly
    try {
        return [lsearch -all -inline -not -exact [userViews held] dirs]
    } finally {
        lodex::file close held
    }
}

# Refuses to replace an OUT that holds data of its own, unless `replacing` says what to do with
# it (-force: drop it, -keep-data: carry it into the new package). Returns the package whose
# data the new one keeps, or "".
proc tools::checkReplaced {out replacing} {
    if {$replacing eq "-force"} {
        return ""
    }
    set views [dataViews $out]
    if {$replacing eq "-keep-data"} {
        return [expr {[llength $views] ? $out : ""}]
    }
    if {[llength $views]} {
        error "OUT \"$out\" holds data beside its files (its views: [join $views {, }]):\
            give -keep-data to carry it into the new package, or -force to drop it"
    }
    return ""
}

proc tools::addEntries {tag entries} {
    foreach entry $entries {
        lassign $entry type names path
        if {$type eq "directory"} {
            archive::directory $tag $names
        } else {
            archive::addFile $tag $path [lrange $names 0 end-1]
        }
    }
}

# In a monopak the application's files share the archive with the runtime's, which keeps its
# files in the root (boot.tcl, config.tcl) and its libraries in directories of lib (vfs, tcl8.6,
# tcl8, itcl3.4): an application entry that is one of those files, or lies in one of those
# directories, would replace what the runtime starts from. `tag` is the storage of the archive
# that the monopak copies.
proc tools::refuseReserved {tag entries} {
    lassign [reservedNames $tag] files directories
    # Files first, so that the message names a file rather than the directory holding it.
    foreach type {file directory} {
        foreach entry [lsearch -all -inline -index 0 $entries $type] {
            set names [lmap name [lindex $entry 1] {archive::foldCase $name}]
            if {[join $names /] in $files || [join [lrange $names 0 1] /] in $directories} {
                error "\"[join [lindex $entry 1] /]\" is reserved for the runtime in a\
                    monopak (its files [join $files {, }] and its directories\
                    [join $directories {, }])"
            }
        }
    }
}

# The runtime's files in the archive's root and its directories in lib, as lists of paths with
# their letters folded to lower case.
proc tools::reservedNames {tag} {
    set files [lmap c [lodex::select $tag.dirs!0.files] {
        archive::foldCase [lodex::get $tag.dirs!0.files!$c name]
    }]
    set lib [lindex [lodex::select $tag.dirs parent 0 name lib] 0]
    set directories {}
    if {$lib ne ""} {
        set directories [lmap d [lodex::select $tag.dirs parent $lib] {
            string cat lib/ [archive::foldCase [lodex::get $tag.dirs!$d name]]
        }]
    }
    return [list [lsort $files] [lsort $directories]]
}

# True when `path` names `dir` itself or an entry below it, links resolved.
proc tools::isWithin {path dir} {
    file stat $dir d
    set at [file normalize $path]
    while 1 {
        if {[file exists $at]} {
            file stat $at s
            if {$s(dev) == $d(dev) && $s(ino) == $d(ino)} {
                return 1
            }
        }
        set up [file dirname $at]
        if {$up eq $at} {
            return 0
        }
        set at $up
    }
}

# The checks that come before anything is written; an error names what is wrong.
proc tools::checkSource {source out} {
    if {![file exists $source]} {
        error "SRC-DIR \"$source\" does not exist"
    }
    if {![file isdirectory $source]} {
        error "SRC-DIR \"$source\" is not a directory"
    }
    if {![file isfile [file join $source main.tcl]]} {
        error "SRC-DIR \"$source\" holds no main.tcl, which the application starts from"
    }
    if {[isWithin $out $source]} {
        error "OUT \"$out\" lies inside SRC-DIR \"$source\": write the package elsewhere"
    }
    if {[isRunningRuntime $out]} {
        error "OUT \"$out\" is the running runtime, which a package may not replace"
    }
    if {[file isdirectory $out]} {
        error "OUT \"$out\" is a directory"
    }
}

# Refuses the application's entries that would replace the runtime's files in a monopak of the
# runtime file RUNTIME (the running runtime, whose archive is the storage exe, when it is empty).
# A RUNTIME without an archive of files is no runtime a monopak can start from.
proc tools::refuseReservedOf {runtime entries} {
    if {$runtime eq ""} {
        refuseReserved exe $entries
        return
    }
    openArchive fused $runtime RUNTIME
    try {
        checkRuntime fused $runtime
        refuseReserved fused $entries
    } finally {
        lodex::file close fused
    }
}

# Refuses a RUNTIME, its archive open as the storage `tag`, that is no runtime for any platform: a
# program (ELF for Linux, PE for Windows) whose archive holds the boot.tcl it starts from, and no
# application of its own (a monopak, whose main.tcl the new one would replace).
proc tools::checkRuntime {tag runtime} {
    set f [open $runtime rb]
    set start [read $f 4]
    close $f
    if {[string range $start 0 1] eq "#!"} {
        error "RUNTIME \"$runtime\" is a travix, not a runtime: give a runtime such as vandrel\
            or vandrel.exe"
    }
    if {$start ne "\x7fELF" && [string range $start 0 1] ne "MZ"} {
        error "RUNTIME \"$runtime\" is a datafile, not a runtime (a Linux or Windows program):\
            give a runtime such as vandrel or vandrel.exe"
    }
    set root $tag.dirs!0.files
    if {[lodex::select $root name main.tcl] ne ""} {
        error "RUNTIME \"$runtime\" is a monopak, whose archive holds an application: give the\
            runtime it was made from"
    }
    if {[lodex::select $root name boot.tcl] eq ""} {
        error "RUNTIME \"$runtime\" is a program whose archive holds no boot.tcl to start from,\
            not a runtime"
    }
}

proc tools::wrapPackage {kind source out runtime replacing} {
    checkSource $source $out
    set kept [checkReplaced $out $replacing]
    set entries [archive::listTree $source]
    if {$kind eq "monopak"} {
        refuseReservedOf $runtime $entries
    }
    set partial $out.partial
    try {
        file delete $partial
        if {$kind eq "travix"} {
            wrapTravix $entries $partial $kept
        } else {
            wrapMonopak $entries $partial $runtime
        }
        # Windows has no execute permission: a name ending in .exe makes a program there.
        if {$::tcl_platform(platform) eq "unix"} {
            file attributes $partial -permissions 0755
        }
        file rename -force $partial $out
        return $entries
    } on error {message options} {
        # The partial file goes: its changes are discarded, not committed by the close.
        catch {lodex::file rollback wrapped}
        catch {lodex::file close wrapped}
        file delete $partial
        return -options $options $message
    }
}
