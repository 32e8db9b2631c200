// Contrast as rendered (WCAG 2.1 AA: 4.5:1 for text, 3:1 for the parts of a control that identify it),
// measured on screenshots of the dashboard: each case names a widget, the window is grabbed, and the
// widget's pixels are read. Text: its darkest-or-lightest pixel (the glyph's core) against the worst of
// the background shades around it (a gradient, a circle over it). A control's edge: the pixels of its
// outline against what lies just outside it. The figures are printed for people; the test fails under
// the thresholds.

#include "DashboardRig.h"
#include "HistoryList.h"
#include "NoteList.h"
#include "NoticeFakes.h"
#include "PageBits.h"

#include "PresentationHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <cmath>
#include <functional>

namespace {

double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb) {
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb mostFrequent(const QList<QRgb>& pixels) {
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (const QRgb pixel : pixels) {
        const int count = ++counts[pixel];
        if (count > bestCount) {
            best = pixel;
            bestCount = count;
        }
    }
    return best;
}

QList<QRgb> pixelsIn(const QImage& image, const QRect& rect) {
    QList<QRgb> pixels;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            pixels << (image.pixel(x, y) | 0xff000000);
    }
    return pixels;
}

QRgb farthestFrom(const QList<QRgb>& pixels, QRgb from) {
    QRgb best = from;
    for (const QRgb pixel : pixels) {
        if (contrast(pixel, from) > contrast(best, from))
            best = pixel;
    }
    return best;
}

// Text: the glyph's core (the pixel nearest the label's own text colour) against the worst of the
// background's shades (a gradient, a circle over it): the pixels near the most frequent one of those that
// are clearly not text.
double textContrast(const QImage& shot, const QRect& rect, QRgb nominal) {
    const QList<QRgb> pixels = pixelsIn(shot, rect);
    QRgb ink = pixels.first();
    for (const QRgb pixel : pixels) {
        if (contrast(pixel, nominal) < contrast(ink, nominal))
            ink = pixel;
    }
    QList<QRgb> notText;
    for (const QRgb pixel : pixels) {
        if (contrast(pixel, ink) > 2)
            notText << pixel;
    }
    if (notText.isEmpty())
        return 1;
    const QRgb background = mostFrequent(notText);
    double worst = contrast(ink, background);
    for (const QRgb pixel : notText) {
        if (contrast(pixel, background) <= 1.25)
            worst = std::min(worst, contrast(ink, pixel));
    }
    return worst;
}

// A control's edge: its outline (the outermost two pixels of its straight sides, or all of it) against
// the most frequent colour of a band just outside it.
double edgeContrast(const QImage& shot, const QRect& rect, int corner) {
    QList<QRgb> outside;
    for (const QRect& band : {QRect(rect.left() + corner, rect.top() - 3, rect.width() - 2 * corner, 2),
                              QRect(rect.left() + corner, rect.bottom() + 2, rect.width() - 2 * corner, 2)})
        outside << pixelsIn(shot, band);
    const QRgb around = mostFrequent(outside);
    QList<QRgb> edge;
    if (corner < 0) {
        edge = pixelsIn(shot, rect);
    } else {
        for (const QRect& side :
             {QRect(rect.left() + corner, rect.top(), rect.width() - 2 * corner, 2),
              QRect(rect.left() + corner, rect.bottom() - 1, rect.width() - 2 * corner, 2)})
            edge << pixelsIn(shot, side);
    }
    return contrast(farthestFrom(edge, around), around);
}

struct Case {
    QString what;
    std::function<void(DashboardRig&, DashboardView&)> arrange;
    std::function<QWidget*(DashboardView&)> find;
    enum Kind { Text, Edge, Whole } kind;
    int corner = 0; // Edge: the rounded corner's reach, skipped
    // Text painted by a list rather than a label: where it is in the widget, and its colour.
    std::function<QRect(QWidget*)> part = {};
    QColor ink = {};
};

QWidget* byName(DashboardView& view, const QString& name) {
    for (QWidget* widget : view.findChildren<QWidget*>(name)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

void show(AppSection section, DashboardRig&, DashboardView& view) {
    view.state().setSelectedSection(section);
}

QList<Case> cases() {
    using namespace std::placeholders;
    const auto home = std::bind(show, AppSection::Home, _1, _2);
    const auto dictionary = std::bind(show, AppSection::Dictionary, _1, _2);
    const auto snippets = std::bind(show, AppSection::Snippets, _1, _2);
    const auto settings = std::bind(show, AppSection::Settings, _1, _2);
    const auto notes = std::bind(show, AppSection::Notes, _1, _2);
    const auto named = [](const QString& name) {
        return [name](DashboardView& view) { return byName(view, name); };
    };
    // The hero's subtitle: the label under its title.
    const auto heroBody = [](DashboardView& view) -> QWidget* {
        QWidget* title = byName(view, QStringLiteral("knowledgeHeroTitle"));
        const QList<QLabel*> labels =
            title->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        const qsizetype at = labels.indexOf(static_cast<QLabel*>(title));
        return at + 1 < labels.size() ? labels.at(at + 1) : nullptr;
    };
    const auto editor = [](DashboardRig&, DashboardView& view) {
        view.state().setSelectedSection(AppSection::Dictionary);
        view.currentPage()->findChild<QAbstractButton*>(QStringLiteral("addNewButton"))->click();
    };
    return {
        {"home hero: shortcut chip value", home, named("dictatePillValue"), Case::Text},
        {"home hero: shortcut chip caption", home,
         [](DashboardView& view) {
             QWidget* pill = byName(view, QStringLiteral("dictatePillValue"))->parentWidget();
             return static_cast<QWidget*>(pill->findChildren<QLabel*>().first());
         },
         Case::Text},
        {"home hero: time saved", home, named("timeSaved"), Case::Text},
        {"dictionary hero: chip", dictionary, named("chip"), Case::Text},
        {"dictionary hero: subtitle", dictionary, heroBody, Case::Text},
        {"snippets hero: chip", snippets, named("chip"), Case::Text},
        {"snippets hero: subtitle", snippets, heroBody, Case::Text},
        {"muted text on the chosen model card (tinted)", settings,
         [](DashboardView& view) -> QWidget* {
             for (QWidget* card : view.findChildren<QWidget*>()) {
                 if (!card->inherits("ModelOptionCard") ||
                     !card->property("dashboardAccessibleChecked").toBool())
                     continue;
                 for (QLabel* label : card->findChildren<QLabel*>()) {
                     if (label->wordWrap())
                         return label; // the description under the title
                 }
             }
             return nullptr;
         },
         Case::Text},
        {"muted hint on the editor (tinted)", editor,
         [](DashboardView& view) -> QWidget* {
             return view.currentPage()
                 ->findChild<QWidget*>(QStringLiteral("editor"))
                 ->findChildren<QLabel*>()
                 .last();
         },
         Case::Text},
        {"placeholder", editor, named("keyField"), Case::Text},
        {"muted subtitle on a settings row", settings,
         [](DashboardView& view) -> QWidget* {
             QWidget* row = byName(view, QStringLiteral("Domain"));
             return row ? row->findChildren<QLabel*>().last() : nullptr;
         },
         Case::Text},
        {"sync failure line (tinted)", dictionary, named("syncFailureText"), Case::Text},
        {"sync failure advice (tinted)", dictionary, named("syncFailureAdvice"), Case::Text},
        {"11 px caption: a note's time", notes, named("notesList"), Case::Text, 0,
         [](QWidget* list) { return static_cast<NoteList*>(list)->timeRect(0); }, PageBits::mutedColor},
        {"11 px caption: a transcript's details", home, named("historyRows"), Case::Text, 0,
         [](QWidget* list) { return static_cast<HistoryList*>(list)->metaRect(0); },
         DashboardPalette::mutedColor()},
        {"text-field border", editor, named("keyField"), Case::Edge, 8},
        {"drop-down border", settings, named("domainPicker"), Case::Edge, 8},
        // The chosen segment differs from the others by more than its colour: its outline on the track.
        {"chosen segment's outline", settings,
         [](DashboardView& view) -> QWidget* {
             QWidget* segment = byName(view, QStringLiteral("english_only"));
             for (auto* button : segment->parentWidget()->findChildren<QAbstractButton*>()) {
                 if (button->isChecked())
                     return button;
             }
             return nullptr;
         },
         Case::Edge, 7},
        {"switch, off", settings, named("launchAtLoginSwitch"), Case::Whole},
        {"sign-in prompt: close icon", [](DashboardRig& rig, DashboardView&) { rig.publishPrompt(); },
         named("promptCloseButton"), Case::Whole},
    };
}

} // namespace

class TestDashboardContrast : public QObject {
    Q_OBJECT

private slots:
    void meetsTheThresholds_data() {
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(qPrintable(all.at(i).what)) << i;
    }
    void meetsTheThresholds() {
        QFETCH(int, index);
        const Case under = cases().at(index);
        DashboardRig rig;
        FakeLaunchAtLogin launch;
        rig.services.launchAtLogin = &launch;
        FakeSyncFailures failures;
        rig.services.syncFailures = &failures;
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Quillvane"), QStringLiteral("the app"));
        rig.knowledgeBase.createSnippet(QStringLiteral("sign off"), QStringLiteral("Kind regards"));
        rig.history.addEntry(QStringLiteral("A transcript."), QStringLiteral("Tidewell"),
                             QStringLiteral("Mail"), 1.0);
        rig.notes.createNote(QStringLiteral("Plan"), QStringLiteral("Body"), QDateTime::currentDateTimeUtc());
        DashboardView& view = rig.makeView(DashboardView::kDefaultSize);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        failures.set(QStringLiteral("Knowledge Base save failed: Connection refused"),
                     QStringLiteral("Check your internet connection."), true);
        under.arrange(rig, view);
        QApplication::processEvents();
        QWidget* widget = under.find(view);
        QVERIFY2(widget && widget->isVisible(), qPrintable(under.what));
        for (QWidget* up = widget->parentWidget(); up && !under.part; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up))
                area->ensureWidgetVisible(widget, 0, 0);
        }
        // Away from every control, so no focus ring or hover is in the picture.
        view.setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect part = under.part ? under.part(widget) : widget->rect();
        const QRect rect(widget->mapTo(&view, part.topLeft()), part.size());
        double ratio = 0;
        double threshold = 4.5;
        switch (under.kind) {
        case Case::Text: {
            // The colour the label is given; a line edit's text here is its placeholder.
            const QPalette::ColorRole role =
                qobject_cast<QLineEdit*>(widget) ? QPalette::PlaceholderText : widget->foregroundRole();
            const QColor ink = under.ink.isValid() ? under.ink : widget->palette().color(role);
            ratio = textContrast(shot, rect, ink.rgb());
            break;
        }
        case Case::Edge:
            ratio = edgeContrast(shot, rect, under.corner);
            threshold = 3.0;
            break;
        case Case::Whole:
            ratio = edgeContrast(shot, rect, -1);
            threshold = 3.0;
            break;
        }
        qInfo("%-48s %5.2f:1 (needs %.1f)", qPrintable(under.what), ratio, threshold);
        QVERIFY2(ratio >= threshold,
                 qPrintable(QStringLiteral("%1: %2:1").arg(under.what).arg(ratio, 0, 'f', 2)));
    }
};

int main(int argc, char** argv) {
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestDashboardContrast test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_contrast.moc"
