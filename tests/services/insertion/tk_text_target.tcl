# A stock Tk text widget as a Tk program has it: `wish tk_text_target.tcl WORD OUT` shows WORD at the top
# left, writes the whole text to OUT after every change, and creates OUT.ready once it is up.
lassign $argv word out
wm geometry . 640x160+0+0
text .t -font {Helvetica 14} -padx 2 -pady 2
pack .t -fill both -expand 1
.t insert end $word
.t edit modified 0
bind .t <<Modified>> {
    if {[.t edit modified]} {
        set file [open $out w]
        fconfigure $file -encoding utf-8
        puts -nonewline $file [.t get 1.0 end-1c]
        close $file
        .t edit modified 0
    }
}
focus -force .t
after 200 {close [open $out.ready w]}
