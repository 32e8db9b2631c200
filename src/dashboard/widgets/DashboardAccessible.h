#pragma once

#include <QAccessible>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QWidget;

// What assistive technology (a screen reader over AT-SPI) learns about the dashboard's painted widgets.
// Qt's own interfaces know a standard control by its class; the dashboard's cards, rows and segments are
// buttons and frames that look like list items, tabs or radio buttons. A widget given a role here reports
// that role, and its selected or checked state, through one interface factory of ours (installed on first
// use). Main thread only.
namespace DashboardAccessible {

// The role `widget` reports in place of its class's own.
void setRole(QWidget* widget, QAccessible::Role role);

// A list item or page tab that can be selected; `selected` is reported (and a change announced).
void setSelected(QWidget* widget, bool selected);
// A widget shown as a radio button or check mark that is not a checkable button underneath.
void setChecked(QWidget* widget, bool checked);

// A button whose own text ("Change", "Edit", "Delete") says what it does but not to what: its name is
// the text followed by `subject` ("Change Dictation Shortcut", "Edit Quillvane"), and follows the text.
void setSubject(QWidget* button, const QString& subject);

// A drop-down named `label` (what it is for), its current choice read as its value.
void nameByLabel(QComboBox* combo, const QString& label);

// A label that titles a page, a sheet or a block: a heading named by its text.
void markHeading(QLabel* label);
// A container of rows: a list named `name` (its rows are set as list items by markListItem).
void markList(QWidget* list, const QString& name);
// A row of a list: a selectable list item. Its name is `name` (the row's texts, in reading order).
void markListItem(QWidget* row, const QString& name);

// A line that reports an outcome (a failure, a sign-in notice, the overlay's phase): a notification. A
// screen reader speaks a notification when it is shown; `announce` speaks its new text after it changed
// while it stayed on screen.
void markNotification(QWidget* widget);
// Tells assistive technology that `widget` (a notification or alert) has new text to speak now: its name
// is said as `say` says it.
void announce(QWidget* widget);

// A line that shows the outcome of something done elsewhere (beside Retry, under the voice notes): a status
// line a screen reader finds on the page, not spoken as it shows or changes. Whoever produced the outcome
// says it once, through `say`, whatever page or window is on screen.
void markStatusLine(QWidget* widget);

// Says `text` to a screen reader once, now, whatever page is current and whether or not any window is on
// screen: a notification of its own raised for it (Orca speaks a notification as it shows, and passes
// over a second "showing" of one object that comes before it read the first; a new object each time is
// never taken for the one before). Nothing for an empty text.
void say(const QString& text);

// Runs `change` (a page stack turning to another page) telling assistive technology of the pages that hide
// and show, the children of `stack`, and not of every widget inside them: a page of cards and rows would
// otherwise be told as hundreds of objects hidden and shown, which a screen reader reads before whatever
// comes next (and drops, when there are too many).
void foldShowAndHide(QWidget* stack, const std::function<void()>& change);

// Runs `change` (the program putting other content into `area`, a note's fields as another note is
// selected) without telling assistive technology of what changes inside `area`, except in the widget with
// the keyboard's focus: a reader reads what an unfocused field holds when it gets there, and each text
// replaced, caret moved and name changed would otherwise be events in its queue for every row the list
// moves by.
void untold(QWidget* area, const std::function<void()>& change);

// The role set with setRole, or NoRole.
QAccessible::Role roleOf(const QWidget* widget);

} // namespace DashboardAccessible
