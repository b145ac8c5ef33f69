# Marks the Windows executable named on the command line as one whose debugging information is
# stored in a separate file (the PE header's IMAGE_FILE_DEBUG_STRIPPED flag), as its GNU debug
# link says: objcopy clears the flag when it adds the link. Run by the build with the host's tclsh.
set f [open [lindex $argv 0] r+b]
seek $f 0x3c
binary scan [read $f 4] iu header
# The characteristics follow the "PE\0\0" signature and five fields of the COFF header.
set at [expr {$header + 4 + 18}]
seek $f $at
binary scan [read $f 2] su characteristics
seek $f $at
puts -nonewline $f [binary format s [expr {$characteristics | 0x0200}]]
close $f
