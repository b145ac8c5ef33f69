# The sqlite-import and sqlite-export commands: a SQLite database's tables into a datafile's views
# and back, through the sqlite3 package linked into the runtime (docs/tools.md has the mapping).
#
# Types: INTEGER becomes I, or L when a value lies outside 32 bits; REAL D; TEXT S; BLOB B. Back:
# I and L INTEGER, F and D REAL, S TEXT, B BLOB. A subview S of view V is the table V_S, whose
# first column _parent holds the rowid of the row of V that holds it (V's rows are written with
# rowids 1, 2, ... in their order); a table T_S with a first column _parent, T another table
# with rowids, is read back as the subview S of T. A table WITHOUT ROWID is read in the order of
# its primary key; having no rowids, it is the parent of no other table. A view whose properties
# are all subviews, and a subview with a property named _parent, are refused on export.
#
# A datafile has no NULL: import refuses a NULL unless -nulls default is given, which stores it
# as its property's default (0, 0.0, an empty text or empty bytes). A column that mixes texts and
# numbers becomes S (the numbers as their text), one that holds a blob among other values B.
# Texts travel as their UTF-8 bytes, a zero character included. Import commits a batch of rows at
# a time and, when it fails, removes the views it made.

# Opens the SQLite database at path as the command tools::db, refusing a file of another kind.
proc tools::openSqlite {path args} {
    if {[catch {
        sqlite3 ::tools::db $path {*}$args
        db eval {SELECT count(*) FROM sqlite_master}
    } message]} {
        catch {db close}
        error "SQLITE-FILE \"$path\" is not a SQLite database: $message"
    }
}

proc tools::sqliteImport {args} {
    set nulls refuse
    if {[lindex $args 0] eq "-nulls"} {
        set args [lassign $args - nulls]
    }
    if {[llength $args] != 2 || $nulls ni {refuse default}} {
        usageError
    }
    lassign $args source path
    requireFile SQLITE-FILE $source
    package require sqlite3
    openSqlite $source -readonly 1
    try {
        set plan [importPlan $nulls]
        set tops [lmap table [dict keys $plan] {
            if {[dict get $plan $table parent] ne ""} continue
            set table
        }]
        changeStorage imported $path {
            foreach table $tops {
                if {$table in [lodex::file views imported]} {
                    error "the datafile has a view \"$table\" already"
                }
            }
            set rows 0
            variable pending 0
            try {
                foreach table $tops {
                    lodex::view layout imported.$table [tableLayout $plan $table]
                    incr rows [importRows $plan $table [dict create {} imported.$table]]
                }
            } on error {message options} {
                foreach table $tops {
                    takeBack imported $table 0 0
                }
                return -options $options $message
            }
        }
    } finally {
        db close
    }
    set tables [dict size $plan]
    return "imported [count $tables table], [count $rows row] into \"$path\""
}

# For every table, in an order that puts a table before its child tables: a dict with its
# columns {name type} (the property types the values take), its parent table (empty for none)
# and its children (the names of its subviews). A column the datafile cannot take is refused.
proc tools::importPlan {nulls} {
    set tables [db eval {SELECT name FROM sqlite_master WHERE type = 'table'
                         AND name NOT LIKE 'sqlite\_%' ESCAPE '\' ORDER BY name}]
    set plan [dict create]
    foreach table $tables {
        requireName table $table
        requireUserView table $table
        set names {}
        set declared {}
        db eval "PRAGMA table_info(\"$table\")" column {
            requireName "table $table column" $column(name)
            lappend names $column(name)
            lappend declared [string toupper $column(type)]
        }
        set parent {}
        if {[lindex $names 0] eq "_parent"} {
            set parent [parentTable [lmap other $tables {
                if {![hasRowid $other]} continue
                set other
            }] $table]
        }
        set columns {}
        foreach name $names type $declared {
            if {$parent ne "" && $name eq "_parent"} continue
            checkNulls $table $name $nulls
            lappend columns [list $name [columnType $table $name $type]]
        }
        dict set plan $table [dict create columns $columns parent $parent children {}]
    }
    dict for {table entry} $plan {
        set parent [dict get $entry parent]
        if {$parent ne ""} {
            set child [string range $table [string length $parent]+1 end]
            dict with plan $parent {
                lappend children $child
            }
        }
    }
    return $plan
}

# The table whose name, "_" and a name make `table`: the longest of those names.
proc tools::parentTable {tables table} {
    set found {}
    foreach other $tables {
        if {[string first ${other}_ $table] == 0 &&
                [string length $other] > [string length $found]} {
            set found $other
        }
    }
    return $found
}

proc tools::checkNulls {table column nulls} {
    set n [db eval "SELECT count(*) - count(\"$column\") FROM \"$table\""]
    if {$n > 0 && $nulls eq "refuse"} {
        error "table $table column $column holds [count $n NULL], which a datafile cannot hold:\
            with -nulls default they are stored as 0, 0.0 or empty"
    }
}

# The property type of a column, from the types of its values, or its declared type when it holds
# none.
proc tools::columnType {table column declared} {
    set kinds [db eval "SELECT DISTINCT typeof(\"$column\") FROM \"$table\"
                        WHERE \"$column\" IS NOT NULL"]
    if {"blob" in $kinds} {
        return B
    }
    if {"text" in $kinds} {
        return S
    }
    if {"real" in $kinds} {
        return D
    }
    if {"integer" in $kinds} {
        lassign [db eval "SELECT min(\"$column\"), max(\"$column\") FROM \"$table\""] low high
        return [expr {$low < -2147483648 || $high > 2147483647 ? "L" : "I"}]
    }
    switch -regexp -- $declared {
        INT { return I }
        REAL|FLOA|DOUB { return D }
        CHAR|CLOB|TEXT { return S }
        default { return B }
    }
}

# The layout of the view of `table`: its columns, then a subview for each child table.
proc tools::tableLayout {plan table} {
    set layout [lmap column [dict get $plan $table columns] {join $column :}]
    foreach child [dict get $plan $table children] {
        lappend layout [list $child [tableLayout $plan ${table}_$child]]
    }
    return $layout
}

# Appends the rows of `table` to the views `targets` names: a dict from the rowid of a parent row
# (empty for a top-level table) to the path of the view that takes its rows. Then the rows of the
# child tables. Returns the count of rows.
proc tools::importRows {plan table targets} {
    set columns [dict get $plan $table columns]
    set select [lmap column $columns {
        lassign $column name type
        switch -- $type {
            S - B { string cat "CAST(\"$name\" AS BLOB)" }
            default { string cat "\"$name\"" }
        }
    }]
    set key [expr {[dict get $plan $table parent] eq "" ? "NULL" : "_parent"}]
    lassign [rowOrder $table] rowid order
    set rows 0
    # The cursor of each row by its rowid, for the rows of the child tables to find their parent.
    set children [llength [dict get $plan $table children]]
    set placed [dict create]
    db eval "SELECT $rowid AS _rowid, $key AS _key, [join $select ,] FROM \"$table\"
             ORDER BY $key, $order" values {
        if {![dict exists $targets $values(_key)]} {
            error "table $table row $values(_rowid): _parent \"$values(_key)\" is the rowid of no\
                row of [dict get $plan $table parent]"
        }
        set view [dict get $targets $values(_key)]
        set pairs {}
        foreach column $columns field [lrange $values(*) 2 end] {
            lassign $column name type
            set value $values($field)
            if {$type eq "S"} {
                set value [encoding convertfrom utf-8 $value]
            }
            lappend pairs $name $value
        }
        set cursor [lodex::row append $view $pairs]
        if {$children} {
            dict set placed $values(_rowid) $cursor
        }
        incr rows
        committedInBatches imported
    }
    foreach child [dict get $plan $table children] {
        set below [dict create]
        dict for {rowid row} $placed {
            dict set below $rowid $row.$child
        }
        incr rows [importRows $plan ${table}_$child $below]
    }
    return $rows
}

# Counts a row appended to the storage `tag` and commits after every batch of rows (see
# importBatch), so that an import's memory stays that of one batch.
proc tools::committedInBatches {tag} {
    variable pending
    variable importBatch
    if {[incr pending] >= $importBatch} {
        lodex::file commit $tag
        set pending 0
    }
}

# True when `table` has rowids: a table made WITHOUT ROWID has none, and no table can be the
# parent of its rows (their _parent would name no row).
proc tools::hasRowid {table} {
    set sql [db onecolumn {SELECT sql FROM sqlite_master WHERE type = 'table' AND name = $table}]
    # The table's options follow the closing parenthesis of its columns.
    return [expr {![regexp -nocase {\)[^)]*\mWITHOUT\s+ROWID\M[^)]*$} $sql]}]
}

# How the rows of `table` are named in messages and ordered: {rowid rowid} for a table with
# rowids; for a table WITHOUT ROWID its first primary key column and all of them, in the order
# of the key, which is the order SQLite keeps its rows in.
proc tools::rowOrder {table} {
    if {[hasRowid $table]} {
        set rowid [rowidName $table]
        return [list $rowid $rowid]
    }
    set keys {}
    db eval "PRAGMA table_info(\"$table\")" column {
        if {$column(pk) > 0} {
            lappend keys [list $column(pk) "\"$column(name)\""]
        }
    }
    set keys [lmap key [lsort -integer -index 0 $keys] {lindex $key 1}]
    return [list [lindex $keys 0] [join $keys ,]]
}

# The name that reaches the rowid of `table`: rowid, or _rowid_ or oid where a column of the table
# has that name and hides it.
proc tools::rowidName {table} {
    set columns {}
    db eval "PRAGMA table_info(\"$table\")" column {
        lappend columns [string tolower $column(name)]
    }
    foreach name {rowid _rowid_ oid} {
        if {$name ni $columns} {
            return $name
        }
    }
    error "table $table has the columns rowid, _rowid_ and oid, which hide the rowid that\
        orders its rows"
}

proc tools::sqliteExport {args} {
    if {[llength $args] != 2} {
        usageError
    }
    lassign $args path target
    openDatafile exported $path
    try {
        package require sqlite3
        set made [expr {![file exists $target]}]
        if {$made} {
            requireOutputFolder SQLITE-FILE $target
        }
        openSqlite $target
        try {
            set rows 0
            set tables 0
            db transaction {
                foreach view [userViews exported] {
                    requireName view $view
                    set layout [lodex::view layout exported.$view]
                    incr tables [createTables $view $layout 0]
                    incr rows [exportRows $view exported.$view {}]
                }
            }
        } on error {message options} {
            db close
            if {$made} {
                file delete $target
            }
            return -options $options $message
        }
        db close
    } finally {
        lodex::file close exported
    }
    return "exported [count $tables table], [count $rows row] into \"$target\""
}

# Creates the table of a view with `layout`, with _parent first for a subview's table, then the
# tables of its subviews. Returns the count of tables.
proc tools::createTables {table layout child} {
    if {[db exists {SELECT 1 FROM sqlite_master WHERE name = $table}]} {
        error "SQLITE-FILE has a table \"$table\" already"
    }
    set definitions [expr {$child ? [list "_parent INTEGER"] : {}}]
    set made 1
    refuseUnmappable $table $layout $child
    foreach property $layout {
        if {[llength $property] == 2} {
            lassign $property name below
            requireName "view $table property" $name
            incr made [createTables ${table}_$name $below 1]
            continue
        }
        if {![regexp {^(.*):([A-Z])$} $property -> name type]} {
            lassign [list $property S] name type
        }
        requireName "view $table property" $name
        set sqlType [dict get {I INTEGER L INTEGER F REAL D REAL S TEXT B BLOB} $type]
        lappend definitions "\"$name\" $sqlType"
    }
    db eval "CREATE TABLE \"$table\" ([join $definitions ,])"
    return $made
}

# Refuses a layout that no SQLite table can hold: a top-level view whose properties are all
# subviews (a table needs a column of its own, and its rows would have no values to keep them
# apart), and a subview with a property named _parent, the column that links the subview's table
# to the rows of its parent (SQLite's column names ignore letter case).
proc tools::refuseUnmappable {table layout child} {
    set names [lmap property $layout {
        if {[llength $property] == 2} continue
        lindex [split $property :] 0
    }]
    if {!$child && ![llength $names]} {
        error "view $table has no property that is not a subview, and a SQLite table needs a\
            column of its own: add one to the view to export it"
    }
    set clash [lsearch -inline -nocase -exact $names _parent]
    if {$child && $clash ne ""} {
        error "view $table has the property \"$clash\", the name of the column that links the\
            table of a subview to its parent's rows: rename the property to export it"
    }
}

# Writes the rows of the view at path into `table`, each row of a subview with the rowid of the
# row holding it in _parent (`parent`, empty for a top-level view). Returns the count of rows.
# The table is new, so its rows get the rowids 1, 2, ... in their order without naming the rowid,
# which a property named rowid would take the place of.
proc tools::exportRows {table path parent} {
    set columns [viewColumns $path]
    set names [expr {$parent eq "" ? {} : [list _parent]}]
    set values [expr {$parent eq "" ? {} : [list \$parent]}]
    set n 0
    foreach column $columns {
        lassign $column name type
        switch -- $type {
            V continue
            S { lappend values "CAST(@v$n AS TEXT)" }
            B { lappend values @v$n }
            default { lappend values \$v$n }
        }
        lappend names "\"$name\""
        incr n
    }
    set insert "INSERT INTO \"$table\" ([join $names ,]) VALUES ([join $values ,])"
    set rows 0
    set size [lodex::view size $path]
    for {set r 0} {$r < $size} {incr r} {
        set n 0
        foreach column $columns {
            lassign $column name type
            switch -- $type {
                V continue
                S { set v$n [encoding convertto utf-8 [lodex::get $path!$r $name]] }
                default { set v$n [lodex::get $path!$r $name] }
            }
            incr n
        }
        db eval $insert
        incr rows
        set rowid [db last_insert_rowid]
        foreach column $columns {
            lassign $column name type
            if {$type eq "V"} {
                incr rows [exportRows ${table}_$name $path!$r.$name $rowid]
            }
        }
    }
    return $rows
}
