# The runtime's boot script, read from the archive and evaluated while the interpreter starts.
# It only defines tclInit, which the interpreter's initialisation calls next: the first
# interpreter mounts the executable E at its own path with the archive filesystem and takes its
# encodings from the archive; every interpreter then takes its script library from E/lib.
#
# Starting reads config.tcl and the library's init.tcl straight from the datafile, as `source`
# would read them, and leaves the filesystem's own scripts for the first use of the filesystem:
# a script that touches no file of the archive runs none of them. The start-up defines the
# commands that find and read those files in the datafile, archiveRows and sourceArchived, and
# mountExecutable, which does in C what only the first interpreter does (compiling it as a part of
# tclInit would cost more than running it), before it evaluates this script; tclInit removes them
# once it is done.

proc tclInit {} {
    rename tclInit {}
    global tcl_library tcl_libPath
    set exe [info nameofexecutable]
    set tcl_library [file join $exe lib tcl[info tclversion]]
    set tcl_libPath [list $tcl_library [file join $exe lib]]
    unset -nocomplain ::tclDefaultLibrary

    # Only the main interpreter has tcl_rcFileName; the mount serves the whole process. The
    # start-up's mountExecutable loads the filesystem, leaves its scripts to deferDriver, mounts
    # the executable, takes the encodings from its archive (the system encoding following the
    # locale) and mounts it again under its name as it reads in that encoding, moving tcl_library
    # and tcl_libPath with it.
    if {[info exists ::tcl_rcFileName]} {
        mountExecutable {@DRIVER_COMMANDS@}
        set exe [info nameofexecutable]
    }

    namespace eval ::vfs { variable vandrel_version 1 }
    catch {sourceArchived $exe config.tcl}
    # Packages and modules are found where tclsh finds them, with the executable in place of
    # tclsh's installation: inside it (its lib and lib/tcl8.6), in the lib folder beside the
    # folder that holds it, and in the folders of TCLLIBPATH and of the TCL8_x_TM_PATH variables.
    # The build host's package folder, compiled into Tcl, is no place of a copied runtime.
    set ::tcl_pkgPath {}
    sourceArchived $exe [list lib tcl[info tclversion] init.tcl]
    rename archiveRows {}
    rename sourceArchived {}
    rename deferDriver {}
    rename mountExecutable {}
}

# Leaves the filesystem's scripts (their cursors in `scripts`) to be run at the first call of
# the mount's handler or of one of the `commands` they define, through the library's
# auto-loading. Running them first removes these hooks.
proc deferDriver {scripts commands} {
    foreach name $commands {
        set ::auto_index($name) ::lodexvfs::loadDriver
    }
    namespace eval ::vfs::lodex {}
    namespace eval ::lodexvfs {}
    proc ::vfs::lodex::handler {args} {
        ::lodexvfs::loadDriver
        tailcall ::vfs::lodex::handler {*}$args
    }
    proc ::lodexvfs::loadDriver [list [list scripts $scripts] [list commands $commands]] {
        rename ::lodexvfs::loadDriver {}
        foreach name $commands {
            unset -nocomplain ::auto_index($name)
        }
        foreach row $scripts {
            set s [lodex::get $row contents]
            catch {set s [zlib decompress $s]}
            uplevel #0 $s
        }
    }
}
