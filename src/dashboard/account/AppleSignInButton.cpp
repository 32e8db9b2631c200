/*
 * Draws the black Apple sign-in button at sizes scaled to the dashboard fonts. Its text and
 * opacity follow the store's sign-in flag: sync runs once at construction and again on each
 * isAuthenticatingChanged.
 */
#include "AppleSignInButton.h"

#include "AuthStore.h"
#include "DashboardLook.h"
#include "SymbolIcons.h"

#include <QGraphicsOpacityEffect>
#include <QIcon>

AppleSignInButton::AppleSignInButton(AuthStore& authStore, bool compact, QWidget* parent)
    : QPushButton(parent), m_authStore(authStore), m_opacity(new QGraphicsOpacityEffect(this)) {
    setObjectName(QStringLiteral("appleSignInButton"));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    const int glyph = DashboardFonts::scaled(compact ? 14 : 15);
    const int text = DashboardFonts::scaled(compact ? 13 : 14);
    setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("apple.logo"), QSize(glyph, glyph), Qt::white, 2.0)));
    setIconSize(QSize(glyph, glyph));
    setFixedHeight(DashboardFonts::scaled(compact ? 34 : 36));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(
        QStringLiteral(
            "QPushButton { color: white; background: black; border: 1px solid rgba(255, 255, 255, 56);"
            " border-radius: 8px;"
            " font-weight: 600; font-size: %1px; padding: 0 12px; }"
            "QPushButton:pressed { background: #222; }")
            .arg(text));
    setGraphicsEffect(m_opacity);
    connect(&m_authStore, &AuthStore::isAuthenticatingChanged, this, &AppleSignInButton::sync);
    // Called once here so a button created while an attempt already runs starts in the busy look.
    sync();
}

double AppleSignInButton::opacity() const {
    // Reads back the effect, so it gives 0.92 while busy and 1.0 otherwise.
    return m_opacity->opacity();
}

void AppleSignInButton::sync() {
    const bool busy = m_authStore.isAuthenticating();
    setText(busy ? kRetryText : kSignInText);
    m_opacity->setOpacity(busy ? kBusyOpacity : 1.0);
}
