# Tcl's dde package is linked into the Windows runtime; the Linux runtime has none.
if {$::tcl_platform(platform) ne "windows"} return
package ifneeded dde 1.4.4 [list load {} dde]
