#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// A text put on an X selection (CLIPBOARD or PRIMARY) for one program alone: the program of the window it
// is for. On X11 a paste is pulled: whoever asks the selection's owner gets its content, a password prompt
// that grabbed the keyboard or a clipboard manager's history alike. An offer hands the text only to the
// target's X client (or, when that differs, to a window of the target's process) and refuses every other
// requestor, so what the user said goes nowhere else; only the target's fetches count.
//
// While `holdUntilFetched` is on, another program that takes the selection before the target fetched the
// text (a clipboard manager that refills a clipboard it found empty) has it taken back at once, so that the
// target is not handed the manager's text instead.
class SelectionOffer : public QObject {
    Q_OBJECT

public:
    enum class Selection { Clipboard, Primary };

    // Whether this offer still owns its selection.
    virtual bool isOwned() const = 0;
    // Gives the selection up when this offer still owns it: the selection has no owner afterwards.
    virtual void withdraw() = 0;

    // The target's fetches of the text (asking which formats there are is not one).
    int fetchCount() const { return m_fetches; }
    // Requests refused because they came from another program.
    int refusalCount() const { return m_refusals; }

    void setHoldUntilFetched(bool hold) { m_holdUntilFetched = hold; }
    bool holdsUntilFetched() const { return m_holdUntilFetched && m_fetches == 0; }

signals:
    void fetched();

protected:
    void noteFetch() {
        ++m_fetches;
        emit fetched();
    }
    void noteRefusal() { ++m_refusals; }

private:
    int m_fetches = 0;
    int m_refusals = 0;
    bool m_holdUntilFetched = false;
};

// Makes offers. One per process (the PlatformServices bundle's); main thread only.
class SelectionOfferer {
public:
    struct Target {
        quint64 window = 0; // the window the text is for; 0: the window that has the keyboard focus
        std::optional<qint64> processId;
    };

    virtual ~SelectionOfferer() = default;

    // Takes `selection` with `text` for `target`; none when the selection could not be taken. A newer offer
    // of the same selection replaces an older one, which stops owning it.
    virtual std::shared_ptr<SelectionOffer> offer(SelectionOffer::Selection selection, const QString& text,
                                                  const Target& target) = 0;
    // Whether one of our offers owns `selection` now (its content is not the user's, and reading it through
    // the toolkit would ask ourselves).
    virtual bool ownsSelection(SelectionOffer::Selection selection) const = 0;
};
