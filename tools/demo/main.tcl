# A short tour of the runtime, packaged as a travix application by `make demo`: it creates a
# Lodex datafile, fills it, and queries it with lodex::select, view objects and lodex::loop.

package require travix
puts "Vandrel demo: a travix application"
puts "  started as:  [travix::startup] ([file tail $travix::topdir])"
puts "  runtime:     [info nameofexecutable], Tcl [info patchlevel]"
puts "  library:     [info library]"

set dataDir [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set path [file join $dataDir vandrel-demo-[pid].dat]
file delete $path
lodex::file open demo $path
lodex::view layout demo.planets {name moons:I au:D}
foreach {name moons au} {Mercury 0 0.39 Venus 0 0.72 Earth 1 1.0 Mars 2 1.52 Jupiter 95 5.2
                         Saturn 146 9.58 Uranus 28 19.2 Neptune 16 30.05} {
    lodex::row append demo.planets name $name moons $moons au $au
}
lodex::file commit demo
puts "The Lodex database:"
puts "  committed [lodex::view size demo.planets] rows to $path ([file size $path] bytes)"
lodex::file close demo

lodex::file open demo $path -readonly
puts "  reopened read-only: layout {[lodex::view layout demo.planets]}"
proc names {rows} {
    lmap row $rows {lodex::get demo.planets!$row name}
}
puts "  select name EARTH             -> [names [lodex::select demo.planets name EARTH]]"
puts "  select moons 0                -> [names [lodex::select demo.planets moons 0]]"
puts "  select -glob name *s          -> [names [lodex::select demo.planets -glob name *s]]"
puts "  select -min moons 20          -> [names [lodex::select demo.planets -min moons 20]]"
puts "  select -max au 1.0 -count 2   -> [names [lodex::select demo.planets -max au 1.0 -count 2]]"
set planets [lodex::view open demo.planets]
set far [$planets select -min au 5]
$far loop c {
    lappend outer [$planets get [$far get $c index] name]
}
puts "  view object: [$planets size] planets; select -min au 5 -> a view of [$far size] rows: $outer"
set inner [$planets view range 0 3]
$inner loop c {
    lappend innerNames [$inner get $c name]
}
puts "  view range 0 3 -> $innerNames"
$inner close
$far close
$planets close
lodex::loop c demo.planets {
    if {[lodex::get $c au] > 5} {
        puts [format "  loop: %-8s %3d moons at %5.2f au" {*}[lodex::get $c name moons au]]
    }
}
lodex::file close demo
file delete $path
