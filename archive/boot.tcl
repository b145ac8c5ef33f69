# The runtime's boot script, read from the archive and evaluated while the interpreter starts.
# It only defines tclInit, which the interpreter's initialisation calls next: the first
# interpreter mounts the executable E at its own path with the archive filesystem and takes its
# encodings from the archive; every interpreter then takes its script library from E/lib.
#
# Starting reads config.tcl and the library's init.tcl straight from the datafile, as `source`
# would read them, and leaves the filesystem's own scripts for the first use of the filesystem:
# a script that touches no file of the archive runs none of them. The start-up defines the two
# commands that find and read those files in the datafile, archiveRows and sourceArchived, before
# it evaluates this script; tclInit removes them once it is done.

proc tclInit {} {
    rename tclInit {}
    global auto_path tcl_library tcl_libPath
    set exe [info nameofexecutable]
    set tcl_library [file join $exe lib tcl[info tclversion]]
    set tcl_libPath [list $tcl_library [file join $exe lib]]
    unset -nocomplain ::tclDefaultLibrary

    # Only the main interpreter has tcl_rcFileName; the mount serves the whole process.
    if {[info exists ::tcl_rcFileName]} {
        load {} vfs
        load {} rechan
        set scripts [archiveRows $exe {lib vfs} {vfsUtils.tcl vfslib.tcl lodexvfs.tcl}]
        deferDriver $scripts {@DRIVER_COMMANDS@}
        namespace eval ::lodexvfs { variable zstreamed 1 }
        # The driver is handed the flags of every open, and refuses changes to this archive
        # (read-only file system): its datafile is open read-only, so they could never be kept.
        vfs::filesystem mount -openflags $exe [list ::vfs::lodex::handler exe]

        # The system encoding follows the locale, now that the tables are found in the archive.
        # The 8.4 branch is the script's first form, kept so that the one boot script also serves
        # an interpreter of that version, whose librarypath finds the encodings itself; this
        # runtime carries a later one and always takes the second branch.
        if {[info tclversion] eq "8.4"} {
            load {} pwb
            librarypath [info library]
        } else {
            encoding dirs [list [file join $tcl_library encoding]]
            load {} pwb
            librarypath $tcl_library
        }
        # A system whose code page has no table in the archive keeps the identity encoding: each
        # platform then gets its usual single-byte encoding. The script runs unchanged on every
        # platform: the Windows build takes the first arm, the Linux build the last; the classic
        # Mac OS arm comes with the script's first form, and no build of this runtime reaches it.
        if {[encoding system] eq "identity"} {
            switch -- $::tcl_platform(platform) {
                windows { encoding system cp1252 }
                macintosh { encoding system macRoman }
                default { encoding system iso8859-1 }
            }
        }

        # The executable's name may read differently in the new system encoding: mount again.
        vfs::filesystem unmount [lindex [vfs::filesystem info] 0]
        set exe [info nameofexecutable]
        set tcl_library [file join $exe lib tcl[info tclversion]]
        set tcl_libPath [list $tcl_library [file join $exe lib]]
        vfs::filesystem mount -openflags $exe [list ::vfs::lodex::handler exe]
    }

    namespace eval ::vfs { variable vandrel_version 1 }
    catch {sourceArchived $exe config.tcl}
    sourceArchived $exe [list lib tcl[info tclversion] init.tcl]
    set auto_path $tcl_libPath
    rename archiveRows {}
    rename sourceArchived {}
    rename deferDriver {}

    # Modules, like packages, come from the archive alone. The library's module path, made at
    # the first search for a package, also names the system's directories and some beside the
    # executable: that first search drops them, then hands over to the library's own handler.
    package unknown [list apply {{exe handler args} {
        package unknown $handler
        foreach path [tcl::tm::path list] {
            if {[string first $exe/ $path] != 0} {
                tcl::tm::path remove $path
            }
        }
        uplevel 1 [list {*}$handler {*}$args]
    }} $exe [package unknown]]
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
