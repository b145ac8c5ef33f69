# Boot script for a bare vandrel executable run from this folder (as `make demo` does): the
# executable carries no archive yet, so the pre-init step evaluates this file, which points the
# interpreter at the system's Tcl library.
proc tclInit {} {
    rename tclInit {}
    foreach dir {/usr/share/tcltk/tcl8.6 /usr/share/tcl8.6 /usr/lib/tcl8.6} {
        if {[file exists [file join $dir init.tcl]]} {
            set ::tcl_library $dir
            set ::tcl_libPath [list $dir [file dirname $dir]]
            uplevel #0 [list source [file join $dir init.tcl]]
            return
        }
    }
    error "no Tcl library found for the demo"
}
