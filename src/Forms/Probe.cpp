/*
 * Writes timing and position lines to standard output for the launcher's main window. An
 * application-wide event filter flags wheel steps and key presses. On each update or expose of the
 * main window it paints the window itself, inside the filter, so the time read afterwards marks a
 * finished picture. It then reports what changed: first show, page switches, tab and search-field
 * positions, the first list to show a tile face, and, after a flagged wheel or key event, the
 * scroll or shown count. Both flags reset after every paint, so each line covers only input since
 * the last picture.
 */
#include "Forms/Probe.h"

#include "Forms/uFrameApp.h"
#include "Forms/uTileList.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTabBar>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

// Milliseconds with a fraction: seconds*1000 + ns/1e6, so 2 s and 500000 ns give 2000.5.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class TProbe : public QObject {
public:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        switch (Event->type()) {
        case QEvent::Wheel:
            FWheel = true;
            break;
        case QEvent::KeyPress:
            // The first of the deliveries of a key press (to the window, then the widget) is its arrival.
            if (!FKey)
                FKeyArrived = Now();
            FKey = true;
            break;
        case QEvent::UpdateRequest:
        case QEvent::Expose:
            if (QMainWindow* window = MainWindowOf(Watched)) {
                // Painted here and now, so the mark is set when the picture is done.
                Watched->event(Event);
                Painted(window);
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A widget counts only when it is top-level. For a QWindow, the matching top-level widget is
    // found by its handle, and the result is null when that widget is not a QMainWindow.
    static QMainWindow* MainWindowOf(QObject* Object) {
        if (auto* window = qobject_cast<QMainWindow*>(Object))
            return window->isWindow() ? window : nullptr;
        if (auto* window = qobject_cast<QWindow*>(Object)) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowHandle() == window)
                    return qobject_cast<QMainWindow*>(w);
        }
        return nullptr;
    }

    void Painted(QMainWindow* Window) {
        const double now = Now();
        auto* pages = Window->findChild<QTabWidget*>(QStringLiteral("PageControl"));
        // Printed once; the page-change connection is also made only this once.
        if (!FShown && Window->isVisible()) {
            FShown = true;
            std::printf("probe shown %.3f\n", now);
            if (pages) {
                connect(pages, &QTabWidget::currentChanged, this,
                        [](int Index) { std::printf("probe page %d %.3f\n", Index, Now()), std::fflush(stdout); });
            }
        }
        if (pages) {
            // The window manager may still move the window after its first picture.
            const QTabBar* bar = pages->tabBar();
            QList<QPoint> tabs;
            for (int i = 0; i < bar->count(); ++i)
                tabs << bar->mapToGlobal(bar->tabRect(i).center());
            // Printed only when a position differs from the last one printed.
            if (tabs != FTabs) {
                FTabs = tabs;
                for (int i = 0; i < tabs.size(); ++i)
                    std::printf("probe tab %d %d %d\n", i, tabs[i].x(), tabs[i].y());
            }
        }
        TTileList* list = pages ? pages->currentWidget()->findChild<TTileList*>() : nullptr;
        // Keyed by object name: each list is reported once, the first time its first shown tile is
        // visible with a face.
        if (list && !FListsWithTiles.contains(list->objectName())) {
            const TFrameApp* first = list->ExistingShownTile(0);
            if (first && first->isVisible() && first->HasFace()) {
                FListsWithTiles.insert(list->objectName());
                const QPoint c = list->viewport()->mapToGlobal(list->viewport()->rect().center());
                std::printf("probe tiles %s %.3f %d %d\n", qPrintable(list->objectName()), now, c.x(), c.y());
            }
        }
        if (list) {
            const QPoint field = list->eSearch->mapToGlobal(list->eSearch->rect().center());
            if (field != FSearchField) {
                FSearchField = field;
                std::printf("probe search %d %d\n", field.x(), field.y());
            }
        }
        if (FWheel && list) {
            std::printf("probe step %.3f %d %d\n", now, list->verticalScrollBar()->value(),
                        list->verticalScrollBar()->maximum());
        }
        if (FKey && list)
            std::printf("probe key %.3f %d %.3f\n", now, list->ShownCount(), FKeyArrived);
        // Reset even when no list was found, so input before this paint is never reported later.
        FWheel = FKey = false;
        std::fflush(stdout);
    }

    bool FShown = false;
    bool FWheel = false;
    bool FKey = false;
    double FKeyArrived = 0;
    QSet<QString> FListsWithTiles;
    QList<QPoint> FTabs;
    QPoint FSearchField;
};

// Set only once the filter is installed, so ProbeMark stays silent otherwise.
bool gInstalled = false;

} // namespace

void InstallProbe() {
    // Only the exact value "1" turns the probe on.
    if (qEnvironmentVariable("TARVENOX_PROBE") != QStringLiteral("1"))
        return;
    gInstalled = true;
    // The filter has no parent and stays installed for the rest of the run.
    qApp->installEventFilter(new TProbe);
}

void ProbeMark(const char* What) {
    if (!gInstalled)
        return;
    std::printf("probe %s %.3f\n", What, Now());
    std::fflush(stdout);
}
