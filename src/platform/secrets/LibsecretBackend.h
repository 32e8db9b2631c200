#pragma once

#include "SecretBackend.h"

#include <chrono>

// The Secret Service of the desktop session (gnome-keyring, KWallet's Secret Service, KeePassXC…)
// through libsecret's asynchronous calls. Items carry the attributes "service" and "account" and go to
// the user's default collection (or the collection given); a failure's code is the GError's code.
// Reading and removing search the service's items, locked ones included: a locked item is unlocked
// through the service (its own prompt), and one that stays locked fails the call with Cause::Locked
// rather than passing for "no item" or "removed". A removal is checked by searching again. A session bus
// on which nothing provides the Secret Service (and nothing can be started for it) fails every call with
// Cause::NoService.
//
// The answers arrive through the GLib main context of the main thread, which Qt's event loop runs
// (Qt's GLib event dispatcher); with another dispatcher (QT_NO_GLIB) the backend iterates that context
// itself, a little at a time, while a call is open. No call ever waits: a service that does not answer,
// or an unlock prompt nobody answers, ends the call with a time-out error after `deadline`; a request the
// service leaves unanswered (a stopped or hung daemon) ends it sooner, at the D-Bus call's own time-out
// (25 s), with Cause::NoAnswer and without the one retry other failures get.
class LibsecretBackend final : public SecretBackend {
public:
    // Long enough for a user to type the keyring's password into an unlock prompt.
    static constexpr std::chrono::milliseconds kDefaultDeadline{std::chrono::minutes(2)};

    // `collection`: a collection's D-Bus object path or alias; empty for the user's default collection.
    explicit LibsecretBackend(std::chrono::milliseconds deadline = kDefaultDeadline, QString collection = {});

    void replace(const QString& service, const QString& account, const QByteArray& data,
                 StatusCallback done) override;
    void read(const QString& service, const QString& account, ReadCallback done) override;
    void remove(const QString& service, const QString& account, StatusCallback done) override;

    std::chrono::milliseconds deadline() const { return m_deadline; }

private:
    std::chrono::milliseconds m_deadline;
    QByteArray m_collection;
};
