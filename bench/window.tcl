# The "Server Setup" window built by a plain Tk script: the same widgets, options, packing,
# themes, variables and bindings as server_setup builds, for measuring what the C++ side costs.
# Evaluated in the program's own interpreter by window_bench, and run by wish in startup_bench.
# The button's command is an empty procedure: building the window never runs it.

wm title . "Server Setup"
wm geometry . 600x800
wm resizable . 1 1

set style_settings {
    TFrame -background #f0f0f0 #2E2E2E
    TLabel -background #f0f0f0 #2E2E2E
    TLabel -foreground #000000 #E0E0E0
    TLabelframe -background #f0f0f0 #2E2E2E
    TLabelframe -foreground #000000 #E0E0E0
    TLabelframe.Label -background #f0f0f0 #2E2E2E
    TLabelframe.Label -foreground #FF8C00 #FFA500
    TLabelframe.Label -font {Arial 12 bold} {Arial 14 bold}
    TLabelframe.Label -anchor center center
    TEntry -fieldbackground #ffffff #3C3F41
    TEntry -foreground #000000 #E0E0E0
    TEntry -insertcolor #000000 #E0E0E0
    TButton -background #e0e0e0 #5A5A5A
    TButton -foreground #000000 #FFFFFF
    TCheckbutton -background #f0f0f0 #2E2E2E
    TCheckbutton -foreground #000000 #E0E0E0
    Orange.TLabel -background #f0f0f0 #2E2E2E
    Orange.TLabel -foreground #FF8C00 #FFA500
}
set previous_theme [ttk::style theme use]
foreach {theme parent dark} {light default 0 dark clam 1} {
    ttk::style theme create $theme -parent $parent
    ttk::style theme use $theme
    foreach {style option light_value dark_value} $style_settings {
        ttk::style configure $style $option [expr {$dark ? $dark_value : $light_value}]
    }
}
ttk::style theme use $previous_theme
ttk::style theme use dark

# Placeholder entries.
proc hint_colour {} {
    expr {[ttk::style theme use] eq "dark" ? "lightgray" : "x11gray"}
}
proc insert_placeholder {w} {
    $w delete 0 end
    $w insert 0 $::placeholder($w)
    $w configure -foreground [hint_colour]
    $w configure -show ""
    set ::has_placeholder($w) 1
}
proc remove_placeholder {w} {
    if {!$::has_placeholder($w)} return
    $w delete 0 end
    $w configure -foreground $::default_fg($w)
    $w configure -show [expr {$::mask($w) ne "" ? $::mask($w) : $::default_show($w)}]
    set ::has_placeholder($w) 0
}
proc foc_in {w} { if {$::has_placeholder($w)} { remove_placeholder $w } }
proc foc_out {w} { if {[$w get] eq ""} { insert_placeholder $w } }
proc update_placeholder_color {w} {
    if {$::has_placeholder($w)} { $w configure -foreground [hint_colour] }
}
proc before_paste_selection {w} {
    set ::hint_taken_for_paste($w) $::has_placeholder($w)
    remove_placeholder $w
}
proc after_paste_selection {w} {
    if {$::hint_taken_for_paste($w) && [$w get] eq ""} { insert_placeholder $w }
    set ::hint_taken_for_paste($w) 0
}
proc placeholder_entry {w placeholder mask args} {
    ttk::entry $w {*}$args
    set ::placeholder($w) $placeholder
    set ::mask($w) $mask
    set ::default_show($w) [$w cget -show]
    set ::default_fg($w) [$w cget -foreground]
    set ::hint_taken_for_paste($w) 0
    insert_placeholder $w
    set after_class AfterTEntry$w
    bindtags $w [linsert [bindtags $w] 2 $after_class]
    bind $w <FocusIn> [list foc_in $w]
    bind $w <FocusOut> [list foc_out $w]
    bind $w <Configure> [list update_placeholder_color $w]
    bind $w <<PasteSelection>> [list before_paste_selection $w]
    bind $after_class <<PasteSelection>> [list after_paste_selection $w]
}

# The scroll container.
ttk::frame .scroll
canvas .scroll.canvas -borderwidth 0 -highlightthickness 0
ttk::scrollbar .scroll.scrollbar -orient vertical -command {.scroll.canvas yview}
ttk::frame .scroll.canvas.content
.scroll.canvas configure -yscrollcommand {.scroll.scrollbar set}
set window_id [.scroll.canvas create window 0 0 -window .scroll.canvas.content -anchor nw]
bind .scroll.canvas.content <Configure> {.scroll.canvas configure -scrollregion [.scroll.canvas bbox all]}
bind .scroll.canvas <Configure> {.scroll.canvas itemconfigure $window_id -width %w}
pack .scroll.scrollbar -side right -fill y
pack .scroll.canvas -side left -fill both -expand 1
pack .scroll -expand 1 -fill both -padx 10 -pady 10
.scroll.canvas configure -background #2E2E2E

proc toggle_theme {} {
    set theme [expr {$::dark_theme ? "dark" : "light"}]
    ttk::style theme use $theme
    .scroll.canvas configure -background [expr {$::dark_theme ? "#2E2E2E" : "#f0f0f0"}]
}
proc on_submit {} {}

set row_number 0
proc field_row {parent label placeholder orange} {
    set row $parent.row$::row_number
    incr ::row_number
    ttk::frame $row
    pack $row -fill x -pady 5 -padx 10
    set style [expr {$orange ? {-style Orange.TLabel} : {}}]
    ttk::label $row.label -text $label {*}$style
    pack $row.label -anchor w -padx 5
    set ::field_value($label) $placeholder
    set secret [expr {[string first Password $label] >= 0 || $label eq "Secret Key"}]
    placeholder_entry $row.entry $placeholder [expr {$secret ? "*" : ""}] \
        -textvariable ::field_value($label)
    bind $row.entry <Button-3> [list post_menu $row.entry %X %Y]
    if {$label ni {"Secret Key" "MongoDB Password"}} {
        pack $row.entry -fill x -padx 5 -pady 2
        return
    }
    ttk::button $row.generate -text Generate -command on_submit
    bind $row.generate <KeyPress-Return> {ttk::button::activate %W}
    bind $row.generate <KeyPress-KP_Enter> {ttk::button::activate %W}
    pack $row.generate -side right -padx 5 -pady 2
    pack $row.entry -side left -fill x -expand 1 -padx 5 -pady 2
}
menu .entry_menu -tearoff 0
proc post_menu {w x y} {}
set disclaimer_margin 0
proc wrap_disclaimer {w} {
    set line [font measure [$w cget -font] [$w cget -text]]
    if {[$w cget -wraplength] >= $line} {
        set ::disclaimer_margin [expr {[winfo reqwidth $w] - $line}]
    }
    set width [winfo width $w]
    set wrap [expr {$line + $::disclaimer_margin <= $width ? 560 : min(560, $width)}]
    if {[$w cget -wraplength] != $wrap} { $w configure -wraplength $wrap }
}

proc wrap_label {w} {
    set width [winfo width $w]
    if {$width <= 1} return
    set wrap [expr {max(1, $width - $::state_margin)}]
    if {[$w cget -wraplength] != $wrap} { $w configure -wraplength $wrap }
}

set content .scroll.canvas.content
ttk::label $content.title -text "Server Setup" -font "Arial 18 bold"
pack $content.title -pady 10 -padx 10
set dark_theme 1
ttk::checkbutton $content.dark_theme -text "Dark Theme" -variable ::dark_theme \
    -command toggle_theme
pack $content.dark_theme -pady 5 -padx 10
foreach {field_label initial_text} {
    "Site URL" https://www.example.com Port 1221 "Secret Key" "" "MongoDB User" yourUser
    "MongoDB Password" "" "MongoDB Database" maindb
} {
    field_row $content $field_label $initial_text 0
}
ttk::label $content.email_title -text "Email Settings" -font "Arial 14 bold"
pack $content.email_title -pady {50 0}
ttk::labelframe $content.email -padding 0
pack $content.email -fill x -padx 10
ttk::label $content.email.disclaimer \
    -text "DISCLAIMER: You must configure email settings to use email services." \
    -font "Arial 9 bold" -style Orange.TLabel -wraplength 560 -justify center -anchor center
pack $content.email.disclaimer -fill x -padx 10
bind $content.email.disclaimer <Configure> {wrap_disclaimer %W}
foreach {field_label initial_text} {
    "Email Sender" noreply@example.com "Email User" mailer@example.com
    "Email Password" ???????? "SMTP Host" smtp.example.com "SMTP Port" 465
} {
    field_row $content.email $field_label $initial_text 1
}
set debugging 0
ttk::checkbutton $content.debugging -text "Enable Debugging" -variable ::debugging
pack $content.debugging -pady 10 -padx 10
proc choose_folder {} {}
ttk::frame $content.folder
ttk::label $content.folder.label -text Folder
pack $content.folder.label -anchor w -padx 5
set deployment_folder [pwd]
ttk::entry $content.folder.entry -textvariable ::deployment_folder -takefocus 0
$content.folder.entry state readonly
bind $content.folder.entry <Button-3> [list post_menu $content.folder.entry %X %Y]
ttk::button $content.folder.choose -text "Choose\u2026" -command choose_folder
pack $content.folder.choose -side right -padx 5 -pady 2
pack $content.folder.entry -side left -fill x -expand 1 -padx 5 -pady 2
pack $content.folder -fill x -pady 5 -padx 10
ttk::button $content.submit -text "Setup Server" -command on_submit
pack $content.submit -pady 20 -padx 10
set server $content.server
ttk::frame $server
ttk::label $server.label -text Server
pack $server.label -anchor w -padx 5
ttk::frame $server.line
ttk::label $server.line.state -anchor w -justify left
set state_margin [winfo reqwidth $server.line.state]
bind $server.line.state <Configure> {wrap_label %W}
$server.line.state configure -text "No deployment in this folder."
ttk::button $server.line.start -text "Start Server" -command on_submit
ttk::button $server.line.stop -text "Stop Server" -command on_submit
$server.line.start state disabled
$server.line.stop state disabled
pack $server.line.stop -side right -padx 5 -pady 2
pack $server.line.start -side right -padx 5 -pady 2
pack $server.line.state -side left -fill x -expand 1 -padx 5
pack $server.line -fill x
pack $server -fill x -pady {0 10} -padx 10
foreach button [list $content.dark_theme $content.debugging $content.folder.choose \
                    $content.submit $server.line.start $server.line.stop] {
    bind $button <KeyPress-Return> {ttk::button::activate %W}
    bind $button <KeyPress-KP_Enter> {ttk::button::activate %W}
}
proc scroll_by_wheel {lines} {}
proc bring_into_view {w} {}
foreach {event script} {
    <Button-4> {scroll_by_wheel -3} <Button-5> {scroll_by_wheel 3}
    <MouseWheel> {scroll_by_wheel %D} <FocusIn> {bring_into_view %W}
} {
    bind ScrollView.scroll $event $script
}
proc follow {w} {
    bindtags $w [linsert [bindtags $w] end ScrollView.scroll]
    foreach child [winfo children $w] { follow $child }
}
follow $content
