# Itcl is linked into the runtime; its initialisation finds itcl.tcl in this directory.
package ifneeded Itcl 3.4 [list load {} Itcl]
