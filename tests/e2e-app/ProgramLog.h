#pragma once

// The output of a program a whole-program test started (its runtime log on stdout and stderr, merged),
// gathered as it comes.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class ProgramLog {
public:
    explicit ProgramLog(QProcess& process) : m_process(process) {}

    // Whether the output so far holds `text`.
    bool has(const QString& text) {
        m_text += QString::fromUtf8(m_process.readAll());
        return m_text.contains(text);
    }
    const QString& text() {
        has(QString());
        return m_text;
    }
    // The output's end, for a failure's message.
    QByteArray tail() { return text().right(3000).toLocal8Bit(); }
    // The lines holding any of `words`.
    QStringList linesWith(const QStringList& words) {
        QStringList found;
        for (const QString& line : text().split(QLatin1Char('\n'))) {
            for (const QString& word : words) {
                if (line.contains(word)) {
                    found << line;
                    break;
                }
            }
        }
        return found;
    }
    void clear() { m_text.clear(); }

private:
    QProcess& m_process;
    QString m_text;
};
