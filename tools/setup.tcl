# Assembles the runtime. The bare executable evaluates setup.tcl from its current directory while
# it starts, as long as it carries no archive of its own; run it there as
#   vandrel-bare -output FILE -archive DIR -tcl DIR -deps DIR ?-bare EXE?
# to write FILE: a copy of the bare executable (or of EXE, the bare executable of another
# platform, such as vandrel-bare.exe for Windows) with the archive appended, holding boot.tcl
# and the library's init.tcl (raw: every start reads them, and inflating them was a tenth of its
# work), config.tcl (raw), lib/vfs, lib/itcl3.4 and the tools' lib/vandrel-tools from the
# archive folder DIR, Tcl's script library as Tcl installs it in the -tcl folder (tcl8.6, with
# its encodings, time zones and message catalogs, and the modules' tcl8) in lib, and from the
# dependency folder the vfs drivers' and Itcl's scripts. The process ends here: with status 0, or
# 1 and the error on standard error.

proc assemble {options} {
    array set opt [list -bare [info nameofexecutable]]
    array set opt $options
    source [file join $opt(-archive) lib vandrel-tools archive_writer.tcl]
    load {} zlib
    set assembled $opt(-output).assembled
    set partial $opt(-output).partial
    file delete $assembled $partial
    file copy $opt(-bare) $assembled
    # Extend mode writes the one commit after the program's bytes without the room read-write
    # mode leaves behind large columns for later appends: nothing appends to the archive.
    lodex::file open runtime $assembled -extend
    archive::prepare runtime
    addBootScript runtime [file join $opt(-archive) boot.tcl] [list \
        [file join $opt(-deps) vfs vfsUtils.tcl] [file join $opt(-archive) lib vfs vfslib.tcl] \
        [file join $opt(-archive) lib vfs lodexvfs.tcl]]
    archive::addFile runtime [file join $opt(-archive) config.tcl] {} raw
    archive::addTree runtime [file join $opt(-archive) lib] lib
    set library [file join $opt(-tcl) tcl8.6]
    archive::addTree runtime $library {lib tcl8.6} tclAppInit.c
    archive::addFile runtime [file join $library init.tcl] {lib tcl8.6} raw
    archive::addTree runtime [file join $opt(-tcl) tcl8] {lib tcl8}
    foreach path [lsort [glob -directory [file join $opt(-deps) vfs] *.tcl]] {
        archive::addFile runtime $path {lib vfs}
    }
    archive::addFile runtime [file join $opt(-deps) itcl library itcl.tcl] {lib itcl3.4}
    lodex::file close runtime
    copyInLargeBlocks $assembled $partial
    file delete $assembled
    file attributes $partial -permissions 0755
    file rename -force $partial $opt(-output)
}

# Copies the file `from` to `to` in blocks of 1 MB. The kernel keeps a file in the page cache in
# pages as large as the writes that made it, and a program maps its executable from there at every
# start: the runtime as the bare copy and the archive's commit wrote it (in blocks of 4 to 64 KB)
# started 3 to 7% slower than the same bytes written in large blocks, as cp, a download or an
# installer writes them.
proc copyInLargeBlocks {from to} {
    set in [open $from rb]
    set out [open $to wb]
    fconfigure $in -buffersize 1048576
    fconfigure $out -buffersize 1048576
    fcopy $in $out
    close $in
    close $out
}

# Stores boot.tcl in the root, raw, with the list of the commands that the filesystem's
# scripts define put in for @DRIVER_COMMANDS@: the boot leaves those scripts to be run at their
# first use, and loads them when one of these commands is called.
proc addBootScript {tag path scripts} {
    set commands {}
    foreach script $scripts {
        set f [open $script]
        set text [read $f]
        close $f
        foreach {- name} [regexp -all -inline -line {^\s*proc\s+(\S+)} $text] {
            if {[string first :: $name] >= 0} {
                lappend commands ::[string trimleft $name :]
            }
        }
    }
    set f [open $path]
    set text [read $f]
    close $f
    set text [string map [list @DRIVER_COMMANDS@ [lsort -unique $commands]] $text]
    archive::store $tag {} boot.tcl $text [file mtime $path] raw
}

if {[catch {assemble $argv} message]} {
    puts stderr "assembling the runtime failed: $message"
    exit 1
}
exit 0
