// Every page and presentation of the dashboard laid out whole: at the window's smallest and default sizes
// and two common screen sizes, empty and full of long texts, the widget tree is walked and every visible
// widget is checked against its parent and its siblings, and every label against its text. Each page is
// also held to the rules of its layout as a whole: one scroll bar, lists that show five rows, editors
// whose buttons are in view, rows and dividers that keep to their card's edges, and a reading width.

#include "DashboardRig.h"
#include "GeometryCheck.h"

#include "DashboardLook.h"
#include "DashboardSidebar.h"
#include "ElidedLabel.h"
#include "FocusRing.h"
#include "HistoryList.h"
#include "KnowledgePage.h"
#include "PaintedList.h"
#include "PresentationHost.h"
#include "SettingsRow.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

namespace {

using geometry_check::describe;
using geometry_check::GeometryCheck;
using geometry_check::path;

// ---- The table ---------------------------------------------------------------------------------------

enum class Content { Empty, Full };

const QString kLongWord =
    QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis-Kubernetes-PostgreSQL");
const QString kLongText = QStringLiteral(
    "Let's move the design review to Thursday at three in the afternoon, invite the whole platform team, "
    "and ask everybody to read the migration plan beforehand so that we can spend the hour on the open "
    "questions about the rollout order, the database cut-over and who is on call that weekend. ");

void fill(DashboardRig& rig) {
    rig.signIn(
        QStringLiteral("google"),
        QStringLiteral("Maximilianalexandrina Featherstonehaugh-Cholmondeley of Upper Wallop"),
        QStringLiteral("maximilianalexandrina.featherstonehaugh-cholmondeley@correspondence.example.org"),
        1260000, 95000);
    rig.dictation.time.clock.setNow(QDateTime(QDate(2025, 12, 28), QTime(9, 0), Qt::UTC));
    for (int i = 0; i < 30; ++i) {
        rig.dictation.time.clock.advance(std::chrono::minutes(97));
        rig.history.addEntry(i % 4 == 0 ? kLongText + kLongWord : kLongText.left(40 + i),
                             QStringLiteral("openai"),
                             QStringLiteral("A very long application window title - ") + kLongWord, 12.5);
    }
    rig.dictation.coordinator.publishFailure(
        QStringLiteral(
            "Retry failed: the backend did not answer in time. Check your connection, then retry. ") +
        kLongText);
    for (int i = 0; i < 15; ++i) {
        rig.knowledgeBase.createDictionaryTerm(kLongWord + QString::number(i), kLongText + kLongWord);
        rig.knowledgeBase.createSnippet(QStringLiteral("my very long trigger phrase ") + kLongWord,
                                        kLongText.repeated(3) + QStringLiteral("\n") + kLongWord);
    }
    for (int i = 0; i < 15; ++i) {
        rig.notes.createNote(QStringLiteral("Meeting notes ") + kLongWord, kLongText.repeated(8) + kLongWord,
                             rig.dictation.time.clock.now());
    }
}

// What a full window has open besides its pages: the inline editors with long drafts, a tutorial list,
// the newest transcript under the pointer.
void openExtras(DashboardRig& rig, DashboardView& view) {
    DashboardState& state = view.state();
    state.setDictionaryDraftTerm(kLongWord);
    state.setDictionaryDraftNote(kLongText);
    state.setShowDictionaryEditor(true);
    state.setSnippetDraftTitle(kLongWord);
    state.setSnippetDraftValue(kLongText.repeated(4));
    state.setShowSnippetEditor(true);
    QList<TutorialItemDTO> tutorials;
    for (int i = 0; i < 12; ++i) {
        tutorials.append({QString::number(i), QStringLiteral("How to ") + kLongWord, kLongText,
                          QStringLiteral("https://example.org/") + kLongWord});
    }
    state.setTutorials(tutorials);
    state.setHoveredHistoryID(rig.history.entries().first().id);
}

enum Presentation { NoPresentation, CustomPrompt, SignInPrompt, ResetConfirmation, Capture, Onboarding };

void present(DashboardRig& rig, DashboardView& view, int presentation, Content content) {
    DashboardState& state = view.state();
    switch (presentation) {
    case CustomPrompt:
        state.setCustomPromptDraft(content == Content::Full ? kLongText.repeated(12) : QString());
        state.setShowCustomPromptEditor(true);
        break;
    case SignInPrompt:
        rig.publishPrompt();
        break;
    case ResetConfirmation:
        state.setShowResetConfirmation(true);
        break;
    case Capture:
        state.setCaptureIntent(DashboardHotkeyCaptureIntent::SmartEdit);
        break;
    case Onboarding:
        rig.permissions.setShowOnboarding(true);
        break;
    }
}

QString sizeName(const QSize& size) {
    if (size == DashboardView::kMinimumSize) {
        return QStringLiteral("minimum");
    }
    if (size == DashboardView::kDefaultSize) {
        return QStringLiteral("default");
    }
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QList<QSize> sizes() {
    return {DashboardView::kMinimumSize, {960, 720}, DashboardView::kDefaultSize, {1920, 1080}};
}

void settle() {
    // Layouts that depend on their width settle over a few passes of posted events.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
    }
}

QStringList check(DashboardView& view) {
    settle();
    GeometryCheck checker{&view, {}};
    checker.walk(&view);
    return checker.faults;
}

// ---- The page as a whole -----------------------------------------------------------------------------

// The area that scrolls `widget` up and down: its nearest scroll area ancestor.
QAbstractScrollArea* scrollerOf(const QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w);
            area && area->viewport()->isAncestorOf(widget)) {
            return area;
        }
    }
    return nullptr;
}

QRect rectIn(const QWidget* widget, const QWidget* in) {
    return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size());
}

template <class T> QList<T*> shown(QWidget* root, const QString& name = QString()) {
    QList<T*> result;
    for (T* widget : root->findChildren<T*>(name)) {
        if (widget->isVisibleTo(root) && !widget->visibleRegion().isEmpty()) {
            result << widget;
        }
    }
    return result;
}

struct PageRules {
    DashboardView& view;
    QWidget* shownPage; // what the page stack shows: the page or the scroll area around it
    QStringList faults;

    // One vertical scroll bar at most: no list or panel scrolls inside a page that scrolls. A text field
    // scrolls its own text, as any text field does, and does not count.
    void oneScrollBar() {
        QStringList bars;
        QList<QAbstractScrollArea*> areas = shownPage->findChildren<QAbstractScrollArea*>();
        if (auto* self = qobject_cast<QAbstractScrollArea*>(shownPage)) {
            areas << self;
        }
        for (QAbstractScrollArea* area : areas) {
            if (qobject_cast<QPlainTextEdit*>(area) || !area->isVisibleTo(&view)) {
                continue;
            }
            QScrollBar* bar = area->verticalScrollBar();
            if (bar->isVisibleTo(&view) && bar->maximum() > 0) {
                bars << describe(area);
            }
        }
        if (bars.size() > 1) {
            faults << QStringLiteral("%1 vertical scroll bars: %2")
                          .arg(bars.size())
                          .arg(bars.join(QLatin1String(", ")));
        }
    }

    // A list of rows to choose from shows five of them at once (or all it has), in the smallest window
    // too.
    void listsShowFiveRows() {
        for (const QString& name : {QStringLiteral("row")}) {
            QList<QWidget*> rows = shownPage->findChildren<QWidget*>(name);
            rows.removeIf([this](const QWidget* row) { return !row->isVisibleTo(&view); });
            if (rows.size() < 2) {
                continue;
            }
            QAbstractScrollArea* area = scrollerOf(rows.first());
            if (!area) {
                continue;
            }
            QWidget* viewport = area->viewport();
            std::sort(rows.begin(), rows.end(), [viewport](const QWidget* a, const QWidget* b) {
                return rectIn(a, viewport).top() < rectIn(b, viewport).top();
            });
            const qsizetype five = std::min<qsizetype>(5, rows.size());
            const int need =
                rectIn(rows[five - 1], viewport).bottom() - rectIn(rows.first(), viewport).top() + 1;
            if (need > viewport->height()) {
                faults << QStringLiteral(
                              "the list of %1 shows fewer than %2 rows: they need %3 px, its view has %4")
                              .arg(name)
                              .arg(five)
                              .arg(need)
                              .arg(viewport->height());
            }
        }
        // The painted lists (knowledge pages, notes): their first five rows against their scrolling view.
        // Transcripts are read and copied where they are, not chosen from a list.
        for (const PaintedList* list : shownPage->findChildren<PaintedList*>()) {
            const QAbstractScrollArea* area = scrollerOf(list);
            if (!list->isVisibleTo(&view) || list->count() < 2 || !area ||
                qobject_cast<const HistoryList*>(list))
                continue;
            const qsizetype five = std::min<qsizetype>(5, list->count());
            const int need = list->rowRect(five - 1).bottom() - list->rowRect(0).top() + 1;
            if (need > area->viewport()->height()) {
                faults << QStringLiteral(
                              "the list %1 shows fewer than %2 rows: they need %3 px, its view has %4")
                              .arg(list->accessibleName())
                              .arg(five)
                              .arg(need)
                              .arg(area->viewport()->height());
            }
        }
    }

    // An open editor's Save and Cancel are in view with it, without scrolling.
    void editorButtonsInView() {
        for (const QString& name : {QStringLiteral("saveButton"), QStringLiteral("cancelButton")}) {
            for (QWidget* button : shownPage->findChildren<QWidget*>(name)) {
                if (!button->isVisibleTo(&view)) {
                    continue;
                }
                const QAbstractScrollArea* area = scrollerOf(button);
                const QWidget* frame = area ? area->viewport() : shownPage;
                if (!frame->rect().contains(rectIn(button, frame))) {
                    faults << describe(button) + QStringLiteral(" is out of view");
                }
            }
        }
    }

    // The rows of a settings card end at one trailing edge, and so do the controls beside their texts;
    // controls below their texts start at one leading edge.
    void rowsShareTheirEdges() {
        QHash<const QWidget*, int> rightOfCard;
        for (SettingsRow* row : shown<SettingsRow>(shownPage)) {
            const QWidget* card = row->parentWidget();
            const int right = row->geometry().right();
            if (rightOfCard.contains(card) && rightOfCard.value(card) != right) {
                faults << describe(row) +
                              QStringLiteral(" ends at %1 px, the other rows of its card at %2 px")
                                  .arg(right)
                                  .arg(rightOfCard.value(card));
            }
            rightOfCard.insert(card, right);
            QWidget* accessory = row->layout()->itemAt(1)->widget();
            const bool beside = row->arrangement() == SettingsRules::RowArrangement::Horizontal;
            const int padding = row->layout()->contentsMargins().left();
            // A control of several lines is held line by line.
            QList<QWidget*> parts;
            if (accessory->layout() && accessory->layout()->count() > 1) {
                for (int i = 0; i < accessory->layout()->count(); ++i) {
                    if (QWidget* part = accessory->layout()->itemAt(i)->widget();
                        part && part->isVisibleTo(row)) {
                        parts << part;
                    }
                }
            } else {
                parts << accessory;
            }
            for (QWidget* part : parts) {
                const QRect at = rectIn(part, row);
                if (beside ? at.right() != row->width() - padding - 1 : at.left() != padding) {
                    faults << describe(part) + QStringLiteral(" in %1 is off the row's %2 edge")
                                                   .arg(row->objectName(), beside
                                                                               ? QStringLiteral("trailing")
                                                                               : QStringLiteral("leading"));
                }
            }
        }
    }

    // A divider stops at the padding of the card or list it is drawn in, like the rows above it.
    void dividersInsideThePadding() {
        for (QWidget* divider : shown<QWidget>(shownPage)) {
            if (!divider->objectName().endsWith(QLatin1String("ivider"), Qt::CaseInsensitive)) {
                continue;
            }
            const QWidget* frame = divider->parentWidget();
            while (frame && !qobject_cast<const SurfaceCard*>(frame) &&
                   !qobject_cast<const RoundedBackground*>(frame)) {
                frame = frame->parentWidget();
            }
            if (!frame) {
                continue;
            }
            const QRect at = rectIn(divider, frame);
            constexpr int kLeast = 12;
            if (at.left() < kLeast || frame->width() - 1 - at.right() < kLeast) {
                faults << describe(divider) +
                              QStringLiteral(" runs to the edge of %1 (from %2 to %3 of %4 px)")
                                  .arg(describe(frame))
                                  .arg(at.left())
                                  .arg(at.right())
                                  .arg(frame->width());
            }
        }
    }

    // In a wide window the page keeps to the reading width, centred in its view.
    void readingWidth() {
        QWidget* content = view.currentPage();
        if (auto* own = qobject_cast<QScrollArea*>(content)) {
            content = own->widget();
        }
        const QAbstractScrollArea* area = scrollerOf(content);
        const QWidget* frame = area ? area->viewport() : content->parentWidget();
        const QRect at = rectIn(content, frame);
        if (at.width() > DashboardLook::kReadingWidth) {
            faults << describe(content) + QStringLiteral(" is wider than the reading width");
        }
        const int left = at.left();
        const int right = frame->width() - 1 - at.right();
        if (qAbs(left - right) > 1) {
            faults << describe(content) +
                          QStringLiteral(" is off the centre of its view (%1 px left, %2 px right)")
                              .arg(left)
                              .arg(right);
        }
    }
};

QStringList checkPage(DashboardView& view) {
    PageRules rules{view, view.pages()->currentWidget(), {}};
    rules.oneScrollBar();
    if (view.size() == DashboardView::minimumSizeForText()) {
        rules.listsShowFiveRows();
    }
    rules.editorButtonsInView();
    rules.rowsShareTheirEdges();
    rules.dividersInsideThePadding();
    rules.readingWidth();
    return rules.faults;
}

// The sidebar keeps every row at its 50 px and the account card whole, signed in or out, without
// scrolling. Where a window is too short for all of it (a long notice under the sign-in buttons, a small
// screen) the column scrolls as one and nothing inside it scrolls on its own; each stop of the account
// card comes into view whole as it takes the focus.
QStringList checkSidebar(DashboardView& view, bool mayScroll = false) {
    QStringList faults;
    QWidget* sidebar = view.sidebar();
    const QList<QAbstractScrollArea*> areas = sidebar->findChildren<QAbstractScrollArea*>();
    auto* column = sidebar->findChild<QScrollArea*>(QStringLiteral("sidebarColumn"));
    if (!column || areas.size() != 1) {
        return {QStringLiteral("the sidebar has %1 scroll areas, not its one column").arg(areas.size())};
    }
    QWidget* content = column->widget();
    if (!mayScroll && column->verticalScrollBar()->maximum() > 0) {
        faults << QStringLiteral("the sidebar scrolls: it needs %1 px, has %2")
                      .arg(content->height())
                      .arg(column->viewport()->height());
    }
    for (NavRow* row : sidebar->findChildren<NavRow*>()) {
        const bool whole = mayScroll ? content->rect().contains(rectIn(row, content))
                                     : row->visibleRegion().boundingRect() == row->rect();
        if (row->height() < NavRow::kHeight || !whole) {
            faults << describe(row) + QStringLiteral(" is not a whole row of 50 px");
        }
    }
    // The focus moves in the active window only.
    view.activateWindow();
    if (!QTest::qWaitForWindowActive(&view)) {
        return faults << QStringLiteral("the window did not become active");
    }
    for (QWidget* stop :
         sidebar->findChild<QWidget*>(QStringLiteral("accountCard"))->findChildren<QWidget*>()) {
        if (!stop->isVisibleTo(&view) || !(stop->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        stop->setFocus(Qt::TabFocusReason);
        settle();
        if (!column->viewport()->rect().contains(rectIn(stop, column->viewport()))) {
            faults << describe(stop) + QStringLiteral(" is out of the sidebar's view while it has the focus");
        }
    }
    return faults;
}

} // namespace

class TestDashboardGeometry : public QObject {
    Q_OBJECT

private slots:
    // Each page at each size, and with a desktop font of 14 pt (larger than Qt's 9 pt default by half and
    // more) at the smallest size the window takes with it and filling a 1280 x 800 screen.
    void pagesAreWhole_data() {
        QTest::addColumn<int>("section");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("content");
        QTest::addColumn<double>("fontPoints");
        for (const AppSection section : AppSections::all()) {
            for (const QSize& size : sizes()) {
                for (const Content content : {Content::Empty, Content::Full}) {
                    QTest::addRow("%s-%s-%s", qPrintable(AppSections::toRaw(section)),
                                  qPrintable(sizeName(size)), content == Content::Full ? "full" : "empty")
                        << int(section) << size << int(content) << 0.0;
                }
            }
            for (const QSize& size : {QSize(), QSize(1280, 800)}) {
                for (const Content content : {Content::Empty, Content::Full}) {
                    QTest::addRow("%s-%s-%s-14pt", qPrintable(AppSections::toRaw(section)),
                                  size.isValid() ? qPrintable(sizeName(size)) : "minimum",
                                  content == Content::Full ? "full" : "empty")
                        << int(section) << size << int(content) << 14.0;
                }
            }
        }
    }
    void pagesAreWhole() {
        QFETCH(int, section);
        QFETCH(QSize, size);
        QFETCH(int, content);
        QFETCH(double, fontPoints);
        const DesktopFont font(fontPoints);
        if (!size.isValid()) {
            size = DashboardView::minimumSizeForText();
        }
        DashboardRig rig;
        // Signed out, the Microsoft button as a build without its client shows it: disabled, with its note.
        rig.account.microsoftAvailable = false;
        if (Content(content) == Content::Full) {
            fill(rig);
        }
        DashboardView& view = rig.makeView(size);
        // Shorter than its minimum for the font, as the window makes it on a screen without the room.
        view.setMinimumSize(view.minimumSize().boundedTo(size));
        view.resize(size);
        if (Content(content) == Content::Full) {
            openExtras(rig, view);
        }
        view.state().setSelectedSection(AppSection(section));
        view.show();
        QCOMPARE(view.size(), size);
        QStringList faults = check(view); // settles the layouts first
        faults += checkPage(view);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        const QStringList sidebarFaults = checkSidebar(view);
        QVERIFY2(sidebarFaults.isEmpty(), qPrintable(sidebarFaults.join(QLatin1Char('\n'))));
    }

    // Signed out in the smallest window, under the sign-in buttons the note that Microsoft sign-in is not
    // set up and a failure cut to the notice's lines: taller than the window, the column scrolls as one,
    // opens on the notice, and each button comes into view as it takes the focus.
    void sidebarWithANoticeScrollsAsOne() {
        DashboardRig rig;
        rig.account.microsoftAvailable = false;
        rig.auth.beginAuth(QStringLiteral("Google"));
        rig.auth.fail(QStringLiteral("Google sign-in failed: ") + kLongText + kLongWord);
        DashboardView& view = rig.makeView(DashboardView::kMinimumSize);
        view.show();
        QStringList faults = check(view);
        auto* column = view.sidebar()->findChild<QScrollArea*>(QStringLiteral("sidebarColumn"));
        QVERIFY(column && column->verticalScrollBar()->maximum() > 0);
        auto* notice = view.sidebar()->findChild<QWidget*>(QStringLiteral("signInNotice"));
        if (!column->viewport()->rect().contains(rectIn(notice, column->viewport()))) {
            faults << describe(notice) + QStringLiteral(" is out of the sidebar's view");
        }
        faults += checkSidebar(view, true);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // From the buttons at the bottom back to the first row, as Tab goes round: it comes into view.
        NavRow* first = view.sidebar()->findChildren<NavRow*>().first();
        first->setFocus(Qt::TabFocusReason);
        settle();
        QVERIFY2(column->viewport()->rect().contains(rectIn(first, column->viewport())),
                 qPrintable(describe(first)));
        // The wheel scrolls it, though its own bar is hidden under the thin handle.
        column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum());
        const QPoint at = column->viewport()->rect().center();
        QWheelEvent up(at, column->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(column->viewport(), &up);
        QVERIFY(column->verticalScrollBar()->value() < column->verticalScrollBar()->maximum());
        auto* handle = column->findChild<QScrollBar*>(QStringLiteral("sidebarScrollHandle"));
        QVERIFY(handle && handle->isVisible());
        QCOMPARE(handle->value(), column->verticalScrollBar()->value());
    }

    // Each presentation at each size, in a window as short as a 1280 x 800 screen leaves it at 200 % (it
    // scrolls in its panel), and with a 14 pt font at the smallest size and as short as at 150 %.
    void presentationsAreWholeAndCentred_data() {
        QTest::addColumn<int>("presentation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("content");
        QTest::addColumn<double>("fontPoints");
        const QList<std::pair<const char*, Presentation>> presentations{{"customPrompt", CustomPrompt},
                                                                        {"signInPrompt", SignInPrompt},
                                                                        {"reset", ResetConfirmation},
                                                                        {"capture", Capture},
                                                                        {"onboarding", Onboarding}};
        for (const auto& [name, presentation] : presentations) {
            for (const QSize& size : sizes()) {
                for (const Content content : {Content::Empty, Content::Full}) {
                    QTest::addRow("%s-%s-%s", name, qPrintable(sizeName(size)),
                                  content == Content::Full ? "full" : "empty")
                        << int(presentation) << size << int(content) << 0.0;
                }
            }
            QTest::addRow("%s-short-full", name)
                << int(presentation) << QSize(720, 390) << int(Content::Full) << 0.0;
            QTest::addRow("%s-minimum-full-14pt", name)
                << int(presentation) << QSize() << int(Content::Full) << 14.0;
            QTest::addRow("%s-short-full-14pt", name)
                << int(presentation) << QSize(1120, 507) << int(Content::Full) << 14.0;
        }
    }
    void presentationsAreWholeAndCentred() {
        QFETCH(int, presentation);
        QFETCH(QSize, size);
        QFETCH(int, content);
        QFETCH(double, fontPoints);
        const DesktopFont font(fontPoints);
        if (!size.isValid()) {
            size = DashboardView::minimumSizeForText();
        }
        DashboardRig rig;
        if (Content(content) == Content::Full) {
            fill(rig);
        }
        DashboardView& view = rig.makeView(size);
        view.setMinimumSize(view.minimumSize().boundedTo(size));
        view.resize(size);
        view.show();
        present(rig, view, presentation, Content(content));
        const QStringList faults = check(view);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        PresentationHost& host = view.presentations();
        QVERIFY(host.isVisible());
        QWidget* sheet = host.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(sheet && sheet->isVisible());
        const QPoint offCentre = sheet->geometry().center() - host.rect().center();
        QVERIFY2(
            qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
            qPrintable(describe(sheet) + QStringLiteral(" is off the centre of %1").arg(describe(&host))));
    }

    // Every stop Tab reaches, on each page and in a sheet, shows that it has the focus.
    void everyTabStopShowsWhereItIs_data() {
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("presentation");
        for (const AppSection section : AppSections::all()) {
            QTest::addRow("%s", qPrintable(AppSections::toRaw(section)))
                << int(section) << int(NoPresentation);
        }
        QTest::addRow("signInPrompt") << int(AppSection::Home) << int(SignInPrompt);
        QTest::addRow("customPrompt") << int(AppSection::Settings) << int(CustomPrompt);
        QTest::addRow("reset") << int(AppSection::Settings) << int(ResetConfirmation);
    }
    void everyTabStopShowsWhereItIs() {
        QFETCH(int, section);
        QFETCH(int, presentation);
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView(DashboardView::kDefaultSize);
        view.state().setSelectedSection(AppSection(section));
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        if (presentation != NoPresentation) {
            present(rig, view, presentation, Content::Full);
        }
        settle();
        QWidget* first = nullptr;
        for (int i = 0; i < 400; ++i) {
            QWidget* before = QApplication::focusWidget();
            QTest::keyClick(before ? before : &view, Qt::Key_Tab);
            settle();
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now);
            // The walk ends where it began, or in a text field that keeps Tab for itself.
            if (now == first || now == before) {
                break;
            }
            first = first ? first : now;
            QVERIFY2(
                FocusRing::showsFocus(now),
                qPrintable(describe(now) + QStringLiteral(" (in %1) shows no focus").arg(path(now, &view))));
        }
    }
};

int main(int argc, char** argv) {
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestDashboardGeometry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_geometry.moc"
