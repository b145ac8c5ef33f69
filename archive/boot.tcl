# The runtime's boot script, read from the archive and evaluated while the interpreter starts.
# It only defines tclInit, which the interpreter's initialisation calls next: the first
# interpreter mounts the executable E at its own path with the archive filesystem and takes its
# encodings from the archive; every interpreter then takes its script library from E/lib.

proc tclInit {} {
    rename tclInit {}
    global auto_path tcl_library tcl_libPath
    set exe [info nameofexecutable]
    set tcl_library [file join $exe lib tcl[info tclversion]]
    set tcl_libPath [list $tcl_library [file join $exe lib]]
    catch {unset ::tclDefaultLibrary}

    # Only the main interpreter has tcl_rcFileName; the mount serves the whole process.
    if {[info exists ::tcl_rcFileName]} {
        load {} vfs
        # The filesystem's own scripts are read with the engine: nothing is mounted yet.
        set d [lodex::select exe.dirs parent 0 name lib]
        set d [lodex::select exe.dirs parent $d name vfs]
        foreach name {vfsUtils vfslib lodexvfs} {
            set n [lodex::select exe.dirs!$d.files name $name.tcl]
            set s [lodex::get exe.dirs!$d.files!$n contents]
            catch {set s [zlib decompress $s]}
            uplevel #0 $s
        }
        set ::lodexvfs::zstreamed 1
        vfs::filesystem mount $exe [list ::vfs::lodex::handler exe]

        # The system encoding follows the locale, now that the tables are found in the archive.
        if {[info tclversion] eq "8.4"} {
            load {} pwb
            librarypath [info library]
        } else {
            encoding dirs [list [file join $tcl_library encoding]]
            load {} pwb
            librarypath $tcl_library
        }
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
        vfs::filesystem mount $exe [list ::vfs::lodex::handler exe]
    }

    namespace eval ::vfs { variable vandrel_version 1 }
    catch {uplevel #0 [list source [file join $exe config.tcl]]}
    uplevel #0 [list source [file join $tcl_library init.tcl]]
    set auto_path $tcl_libPath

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
