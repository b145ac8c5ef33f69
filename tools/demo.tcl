# A short tour of the runtime, run by `make demo`.

puts "Vandrel demo"
puts "  executable:  [info nameofexecutable]"
puts "  interpreter: Tcl [info patchlevel]"

puts "Static packages, initialised from inside the executable:"
foreach package {pwb vfs} {
    load {} $package
    puts [format "  %-5s %s" $package [package present $package]]
}
puts "  vfs::filesystem is [expr {[llength [info commands ::vfs::filesystem]] ? {ready} : {missing}}]"
puts "  library path: [librarypath]"

puts "The Lodex database, through the lodex:: commands:"
set dataDir [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set path [file join $dataDir vandrel-demo-[pid].dat]
file delete $path
lodex::file open demo $path
lodex::view layout demo.planets {name moons:I au:D}
foreach {name moons au} {Mercury 0 0.39 Venus 0 0.72 Earth 1 1.0 Mars 2 1.52 Jupiter 95 5.2
                         Saturn 146 9.58} {
    lodex::row append demo.planets name $name moons $moons au $au
}
lodex::file commit demo
puts "  committed [lodex::view size demo.planets] rows to $path ([file size $path] bytes)"
lodex::file close demo

lodex::file open demo $path -readonly
puts "  reopened read-only: views {[lodex::file views demo]}, layout {[lodex::view layout demo.planets]}"
set earth [lodex::select demo.planets name EARTH]
puts "  select name EARTH -> row $earth: [lodex::get demo.planets!$earth name moons au]"
set moonless [lmap row [lodex::select demo.planets moons 0] {lodex::get demo.planets!$row name}]
puts "  select moons 0 -> $moonless"
lodex::loop c demo.planets {
    if {[lodex::get $c au] > 5} {
        puts [format "  loop: %-8s %3d moons at %5.2f au" {*}[lodex::get $c name moons au]]
    }
}
lodex::file close demo
file delete $path
