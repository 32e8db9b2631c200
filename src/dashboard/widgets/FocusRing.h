#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Draws a ring over whichever widget of `root` has the keyboard focus, when it got there from the
// keyboard (Tab, Shift+Tab), not from a click. The dashboard's buttons paint themselves (or through style
// sheets), which leaves no room for the style's own focus frame; this puts one on all of them alike: a
// 2 px accent outline with a thin white line inside, so it shows on light cards and on the dark sidebar.
// Any other stop Tab can reach without a focus look of its own (a scroll area, a panel, a list's row, an
// info icon) gets the same ring on top of its content. Text fields, drop-downs, sliders and tool buttons
// show their focus through the window's style sheet, and a widget that draws its own ring (the switch) opts
// out with the property "ownFocusRing" set to true. The ring follows the rounded shape named by the widget's
// property "focusRingRadius" (px; default 10, at most half the height). Return and Enter press the focused
// button, as Space does. Main thread only.
class FocusRing : public QObject {
    Q_OBJECT
public:
    // Installs the rings for every widget under `root` (owned by it).
    static FocusRing* install(QWidget* root);
    // Whether `widget` shows that it has the focus: the ring, or a focus look of its own.
    static bool showsFocus(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusRing(QWidget* root);
    void follow(QWidget* now);
    bool wants(const QWidget* widget) const;

    void placeOverlay();

    QWidget* m_root;
    QPointer<QWidget> m_current;
    // The ring over a widget whose own painting would cover it (its children paint after it).
    QPointer<QWidget> m_overlay;
    // The focus came with a key (no mouse button was down); a click on the button takes the ring away.
    bool m_fromKeyboard = false;
};
