# A Tk window for the middle-button test: a text view (.doc) holding "abc def" with "def" selected (so
# this program owns the PRIMARY selection) and an entry (.field) with the keyboard focus. It prints
# "state <doc> <field> <focus>" (the texts in base64) whenever one of them changes, and "ready" once shown.
wm title . "middle-button-target"
wm geometry . 400x200+100+100
text .doc -width 30 -height 5 -font {Courier 12} -exportselection 1
entry .field -width 30 -exportselection 0
pack .doc .field -side top -fill x
.doc insert 1.0 "abc def"
.doc tag add sel 1.4 1.7
focus .field

set last ""
proc report {} {
    global last
    set doc [.doc get 1.0 end-1c]
    set field [.field get]
    set focus [focus]
    set state "state [binary encode base64 [encoding convertto utf-8 $doc]] [binary encode base64 [encoding convertto utf-8 $field]] $focus"
    if {$state ne $last} {
        set last $state
        puts $state
        flush stdout
    }
    after 20 report
}
proc ready {} {
    if {[focus] eq ".field" && [selection own] ne ""} {
        puts ready
        flush stdout
        report
    } else {
        after 20 ready
    }
}
after idle ready
