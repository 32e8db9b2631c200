#pragma once

#include "AtSpiClient.h"

#include <QRect>
#include <QString>
#include <QTest>

// Xlib after Qt: its macros (Bool, None, Status) clash with names in Qt's headers. Include this header after
// every Qt header.
#include "../services/hotkeys/XTestInjector.h"

// The real program's buttons, found as a screen reader finds them (role and accessible name on the AT-SPI
// bus) and clicked as a person clicks: the pointer moves onto the button, then the left button goes down
// and up through XTest.
namespace ClickByName {

inline const QString kPushButton = QStringLiteral("push button");

// Where the showing, enabled object of that role and name of `application` is on the screen; empty until it
// is there.
inline QRect objectOnScreen(AtSpiClient& accessibility, const QString& application, const QString& role,
                            const QString& name) {
    const std::optional<AtSpiClient::Object> app = accessibility.application(application);
    if (!app) {
        return {};
    }
    const std::optional<AtSpiClient::Object> object = accessibility.findShowing(*app, role, name);
    if (!object || !accessibility.hasState(*object, AtSpiClient::stateEnabled)) {
        return {};
    }
    return accessibility.screenExtents(*object).value_or(QRect());
}

inline QRect buttonOnScreen(AtSpiClient& accessibility, const QString& application, const QString& name) {
    return objectOnScreen(accessibility, application, kPushButton, name);
}

// Waits up to 20 s for the object (a page tab, a text field), then clicks its centre. False (with a warning)
// when it never showed.
inline bool clickObject(AtSpiClient& accessibility, XTestInjector& pointer, const QString& application,
                        const QString& role, const QString& name) {
    QRect where;
    if (!QTest::qWaitFor(
            [&] { return !(where = objectOnScreen(accessibility, application, role, name)).isEmpty(); },
            20000)) {
        qWarning("no showing, enabled %s named \"%s\" in %s", qPrintable(role), qPrintable(name),
                 qPrintable(application));
        return false;
    }
    pointer.moveTo(where.center().x(), where.center().y());
    QTest::qWait(150);
    pointer.button(1, true);
    QTest::qWait(60);
    pointer.button(1, false);
    return true;
}

// The same for a push button.
inline bool click(AtSpiClient& accessibility, XTestInjector& pointer, const QString& application,
                  const QString& name) {
    return clickObject(accessibility, pointer, application, kPushButton, name);
}

} // namespace ClickByName
