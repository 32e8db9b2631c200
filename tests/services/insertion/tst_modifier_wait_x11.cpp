// The user still holds the dictation shortcut's Right Ctrl when the text is ready: nothing is synthesized
// until it is let go, so the paste reaches the target as Ctrl+V (not Right Ctrl + Ctrl + V) and typed
// letters as letters (not Ctrl chords). On a private X server with openbox, against the insertion target
// window in a child process; Right Ctrl is pressed through XTest alone (xdotool would press Left Ctrl too).

#include "ClipboardRestorer.h"
#include "InsertionTestSupport.h"
#include "RunTask.h"
#include "TestDesktop.h"
#include "TextInsertionService.h"

#include <QScopeGuard>

#include "HeldKeys.h"
#include "X11Display.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The real synthesizer, counting what was asked of it.
class CountingKeys final : public KeySynthesizer {
public:
    explicit CountingKeys(std::shared_ptr<KeySynthesizer> real) : m_real(std::move(real)) {}
    int chords = 0;
    int typings = 0;

    bool isTrusted() const override { return m_real->isTrusted(); }
    bool isAvailable() const override { return m_real->isAvailable(); }
    QCoro::Task<bool> waitForModifiersReleased(std::chrono::milliseconds limit) override {
        return m_real->waitForModifiersReleased(limit);
    }
    bool sendChord(const EditChord& chord) override {
        ++chords;
        return m_real->sendChord(chord);
    }
    QCoro::Task<> typeText(QString text, std::chrono::milliseconds delay) override {
        ++typings;
        return m_real->typeText(std::move(text), delay);
    }

private:
    std::shared_ptr<KeySynthesizer> m_real;
};

} // namespace

class TestModifierWaitX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<X11Display> m_display;
    std::shared_ptr<X11WindowInspector> m_windows;

private slots:
    void initTestCase() {
        m_display = X11Display::open();
        QVERIFY2(m_display, "no X display");
        QVERIFY(m_display->hasXTest());
        m_windows = std::make_shared<X11WindowInspector>(m_display.get());
    }

    void cleanup() {
        QTRY_VERIFY(!testDesktop().clipboard->hasPendingRestore());
        QTRY_VERIFY_WITH_TIMEOUT(!m_windows->frontmostWindow(), 10000); // every target has gone
    }

    void nothingIsSynthesizedWhileTheShortcutIsHeld_data() {
        QTest::addColumn<bool>("paste");
        QTest::newRow("paste") << true;
        QTest::newRow("type") << false;
    }
    void nothingIsSynthesizedWhileTheShortcutIsHeld() {
        QFETCH(bool, paste);
        TargetProcess target(INSERTION_TARGET_PATH);
        QVERIFY(target.start());
        QVERIFY(waitUntilFrontmost(*m_windows, target));

        fakeKey(*m_display, XK_Control_R, true);
        auto releaseControl = qScopeGuard([this] { fakeKey(*m_display, XK_Control_R, false); });
        QVERIFY(keyDown(*m_display, XK_Control_R));

        const QString text = QStringLiteral("meet me at the station");
        auto keys = std::make_shared<CountingKeys>(testDesktop().keys);
        TextInsertionService service(keys, testDesktop().windows, testDesktop().clipboard.get());
        // The insertion starts at once and runs until it has to wait: for the held key, nothing is sent.
        QCoro::Task<> insertion = paste ? service.pasteText(text) : service.typeText(text, 0.0);
        QCOMPARE(keys->chords, 0);
        QCOMPARE(keys->typings, 0);
        QVERIFY(target.keys().isEmpty());

        // The user lets go: the text arrives, as a plain Ctrl+V or as letters.
        releaseControl.dismiss();
        fakeKey(*m_display, XK_Control_R, false);
        runTask(std::move(insertion));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), text, 30000);
        QCOMPARE(keys->chords, paste ? 1 : 0);
        QCOMPARE(keys->typings, paste ? 0 : 1);
        QCOMPARE(target.keys(), paste ? QList<QByteArray>{"ctrl+v"} : QList<QByteArray>{});
        // Nothing pressed again for the user: the key the user let go stays up.
        QVERIFY(!keyDown(*m_display, XK_Control_R));
        QVERIFY(!keyDown(*m_display, XK_Control_L));
    }
};

INSERTION_X11_TEST_MAIN(TestModifierWaitX11)
#include "tst_modifier_wait_x11.moc"
