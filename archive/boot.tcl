# The runtime's boot script, read from the archive and evaluated while the interpreter starts.
# It only defines tclInit, which the interpreter's initialisation calls next: the first
# interpreter mounts the executable E at its own path with the archive filesystem and takes its
# encodings from the archive; every interpreter then takes its script library from E/lib.
#
# Starting reads config.tcl and the library's init.tcl straight from the datafile, as `source`
# would read them, and leaves the filesystem's own scripts for the first use of the filesystem:
# a script that touches no file of the archive runs none of them.

proc tclInit {} {
    rename tclInit {}
    global tcl_library tcl_libPath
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
    # Packages and modules are found where tclsh finds them, with the executable in place of
    # tclsh's installation: inside it (its lib and lib/tcl8.6), in the lib folder beside the
    # folder that holds it, and in the folders of TCLLIBPATH and of the TCL8_x_TM_PATH variables.
    # The build host's package folder, compiled into Tcl, is no place of a copied runtime.
    set ::tcl_pkgPath {}
    sourceArchived $exe [list lib tcl[info tclversion] init.tcl]
    rename archiveRows {}
    rename sourceArchived {}
    rename deferDriver {}
}

# The cursors of the archive files named `files` in the directory E/dirs (a list of names below
# the root), found as the filesystem finds them: directory names regardless of letter case, file
# names exactly. A missing file raises the error of `source`.
proc archiveRows {exe dirs files} {
    set row 0
    foreach name $dirs {
        if {$row ne ""} {
            set row [lodex::select exe.dirs -count 1 parent $row name $name]
        }
    }
    lmap file $files {
        if {$row eq "" ||
                [set n [lodex::select exe.dirs!$row.files -count 1 -exact name $file]] eq ""} {
            return -code error -errorcode {POSIX ENOENT {no such file or directory}} \
                "couldn't read file \"[file join $exe {*}$dirs $file]\": no such file or directory"
        }
        string cat exe.dirs!$row.files!$n
    }
}

# Evaluates the archive file E/names at global level as `source` runs a file, read straight
# from the datafile through a memo channel (on a temporary row holding the data when the file is
# compressed) that decodes it as `source` reads a file, with `info script` naming it meanwhile
# and its name and line added to the trace of an error.
proc sourceArchived {exe names} {
    set path [file join $exe {*}$names]
    set row [lindex [archiveRows $exe [lrange $names 0 end-1] [lrange $names end end]] 0]
    if {[lodex::get $row size] != [lodex::get $row -size contents]} {
        set row [lodex::row create contents:B [zlib decompress [lodex::get $row contents]]]
    }
    set chan [lodex::channel $row contents r]
    fconfigure $chan -eofchar \x1A
    set text [read $chan]
    close $chan
    set previous [info script]
    info script $path
    set code [catch {uplevel #0 $text} result options]
    info script $previous
    if {$code == 1} {
        # The trace ends in the lines of this evaluation: put those of `source` in their place.
        set trace [dict get $options -errorinfo]
        set at [string last "\n    (\"uplevel\" body line " $trace]
        regexp -start $at {line (\d+)} $trace -> line
        return -code error -errorcode [dict get $options -errorcode] -errorinfo \
            "[string range $trace 0 $at-1]\n    (file \"$path\" line $line)" $result
    }
    return $result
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
