// The game lists and the small controls used from the keyboard alone, and what a screen reader sees of
// a list.
#include "Forms/KeyboardAccess.h"
#include "App/DataContracts.h"
#include "Forms/uFrameApp.h"
#include "Forms/uFrameLibrary.h"
#include "AccessibilityWalk.h"
#include "FormTestSupport.h"
#include "TileFixtures.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

using namespace tiles;

namespace {

// A key as the keyboard sends it: to the widget that has the focus.
void Press(int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier, const QString& Text = QString()) {
    // The key goes where a real keystroke would: to the widget holding the focus.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, Key, Modifiers, Text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Modifiers, Text);
    // The press may have moved focus, for example into the search field, so the release goes to
    // whatever holds focus now, if anything.
    if (QWidget* now = QApplication::focusWidget())
        QApplication::sendEvent(now, &release);
}

void Activate(QWidget* Window) {
    Window->show();
    QApplication::setActiveWindow(Window);
    ASSERT_TRUE(WaitFor([&] { return Window->isActiveWindow(); }));
}

// A library list of Count installed games, three columns and one row of tiles in view.
class TileKeyboard : public ::testing::Test {
protected:
    // Seven installed games, k0 to k6.
    void SetUp() override {
        ResetLibrary();
        for (int i = 0; i < 7; ++i)
            AddGame(QStringLiteral("k%1").arg(i), lisInstalled);
        List = std::make_unique<TFrameLibrary>(nullptr);
        Activate(List.get());
        // A viewport 980 wide gives three columns; up to three tries, because a resize can add or
        // drop a scroll bar and change the viewport width again.
        for (int i = 0; i < 3 && List->viewport()->width() != 980; ++i) {
            List->resize(980 + List->width() - List->viewport()->width(), 520);
            QCoreApplication::processEvents();
        }
    }
    void TearDown() override {
        // The list goes first, then the test waits for any tile work still running in the
        // background.
        List.reset();
        WaitForTileWork();
    }
    // The focused tile is on screen, shows its face and a focus frame, and is the only one that does.
    void ExpectFocusShown() {
        TFrameApp* tile = List->CurrentTile();
        ASSERT_NE(tile, nullptr);
        EXPECT_TRUE(tile->KeyFocus());
        EXPECT_TRUE(tile->isVisible());
        EXPECT_TRUE(tile->bLaunch->isVisibleTo(tile)) << "the face of a hover";
        // The tile's rectangle in viewport coordinates, to see whether any part of it is scrolled
        // into view.
        const QRect seen = QRect(tile->mapTo(List->viewport(), QPoint()), tile->size());
        EXPECT_TRUE(List->viewport()->rect().intersects(seen)) << "scrolled into view";
        // No other tile may claim the keyboard focus.
        for (TFrameApp* other : List->widget()->findChildren<TFrameApp*>()) {
            if (other != tile) {
                EXPECT_FALSE(other->KeyFocus());
            }
        }
    }
    std::unique_ptr<TFrameLibrary> List;
};

} // namespace

TEST_F(TileKeyboard, ArrowsPagesHomeAndEndMoveByCell) {
    List->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(List->Current(), 0) << "Tab enters at the first visible tile";
    ExpectFocusShown();
    // Cells 0-6 in rows of three; a page is one row.
    const struct {
        int Key;
        int Current;
    } steps[] = {
        {Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Down, 5}, {Qt::Key_Down, 6}, {Qt::Key_Down, 6},
        {Qt::Key_Right, 6}, {Qt::Key_Up, 3},    {Qt::Key_Home, 0}, {Qt::Key_Left, 0}, {Qt::Key_End, 6},
        {Qt::Key_PageUp, 3}, {Qt::Key_Left, 2}, {Qt::Key_PageDown, 5},
    };
    for (const auto& step : steps) {
        Press(step.Key);
        ASSERT_EQ(List->Current(), step.Current) << step.Key;
        ExpectFocusShown();
    }
    // Leaving and coming back finds the last place; the tile lets its face go meanwhile.
    TFrameApp* tile = List->CurrentTile();
    // Focus leaving the list takes the face away from the tile.
    List->eSearch->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(tile->KeyFocus());
    // Coming back resumes at cell 5 instead of the first visible tile.
    List->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(List->Current(), 5);
    ExpectFocusShown();
    // Up from the first row reaches the search field.
    Press(Qt::Key_Home);
    // From cell 0 Up leaves the grid for the search field.
    Press(Qt::Key_Up);
    EXPECT_TRUE(List->eSearch->hasFocus());
}

TEST_F(TileKeyboard, AClickMovesThePlaceToTheTileWithoutScrolling) {
    List->setFocus(Qt::TabFocusReason);
    // The last place becomes 6 before the list loses focus.
    Press(Qt::Key_End);
    List->eSearch->setFocus(Qt::TabFocusReason);
    QScrollBar* bar = List->verticalScrollBar();
    bar->setValue(200); // the first row half out of view
    const int scrolled = bar->value();
    TFrameApp* second = List->ShownTile(1);
    // The cursor sits over the second tile when focus returns by mouse, so that tile wins over the
    // remembered place 6 and the scroll stays put.
    QCursor::setPos(second->mapToGlobal(QPoint(40, TFrameApp::Height - 40)));
    List->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(List->Current(), 1);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_TRUE(second->KeyFocus());
}

TEST_F(TileKeyboard, TypingSearchesAndDownComesBackToWhatWasFound) {
    List->setFocus(Qt::TabFocusReason);
    // A printable key sent to the list moves focus into the search field and is typed there.
    Press(Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
    Press(Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    ASSERT_TRUE(List->eSearch->hasFocus());
    EXPECT_EQ(List->eSearch->text(), QStringLiteral("k5"));
    EXPECT_EQ(List->ShownKeys(), QStringList{QStringLiteral("k5")});
    // Down from the search field enters the list at the single game found.
    Press(Qt::Key_Down);
    ASSERT_TRUE(List->hasFocus());
    EXPECT_EQ(List->CurrentTile()->GetAppPublicKey(), QStringLiteral("k5"));

    // A search that finds nothing says so, in the list and to a screen reader.
    List->eSearch->setFocus(Qt::TabFocusReason);
    List->eSearch->setText(QStringLiteral("нет такой"));
    ASSERT_NE(List->txtNoMatch, nullptr);
    EXPECT_TRUE(List->txtNoMatch->isVisible());
    EXPECT_EQ(List->txtNoMatch->text(), QStringLiteral("Ничего не найдено"));
    EXPECT_TRUE(a11y::Names(QAccessible::queryAccessibleInterface(List.get())).contains(QStringLiteral("Ничего не найдено")));
    // Nothing is found, so Down has nowhere to go and focus stays in the search field.
    Press(Qt::Key_Down);
    EXPECT_TRUE(List->eSearch->hasFocus()) << "nothing to enter";
    // Escape clears the search and all seven games come back.
    Press(Qt::Key_Escape);
    EXPECT_FALSE(List->txtNoMatch->isVisible());
    EXPECT_EQ(List->ShownCount(), 7);
}

TEST_F(TileKeyboard, MenuKeysAndDeleteActOnTheFocusedGame) {
    // Every question is recorded and answered no.
    TMessageLog answers(false);
    List->setFocus(Qt::TabFocusReason);
    // The place moves to k1, the tile every key below acts on.
    Press(Qt::Key_Right);
    TFrameApp* tile = List->CurrentTile();
    struct {
        int Key;
        Qt::KeyboardModifiers Modifiers;
    } menuKeys[] = {{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& key : menuKeys) {
        Press(key.Key, key.Modifiers);
        ASSERT_NE(tile->PopupMenu, nullptr);
        EXPECT_TRUE(WaitFor([&] { return tile->PopupMenu->isVisible(); })) << key.Key;
        EXPECT_TRUE(tile->mnuRemoveLocal->isEnabled());
        tile->PopupMenu->close();
        EXPECT_TRUE(WaitFor([&] { return !tile->PopupMenu->isVisible(); }));
        // Focus returns as it does after a popup, and the tile must still show its face.
        List->setFocus(Qt::PopupFocusReason);
        EXPECT_TRUE(tile->KeyFocus()) << "the menu keeps the tile's face";
    }
    Press(Qt::Key_F10);
    EXPECT_FALSE(tile->PopupMenu->isVisible()) << "F10 alone opens no menu";

    Press(Qt::Key_Delete);
    ASSERT_EQ(answers.Records.size(), 1u);
    // Delete asks about the focused game; the no answer leaves it installed.
    EXPECT_TRUE(answers.Records[0].Text.startsWith(QStringLiteral("Удалить игру «Игра k1» с компьютера?")));
    EXPECT_TRUE(tile->AppLibItem()->isIntalled()) << "the answer was no";
}

TEST_F(TileKeyboard, ReturnOnAComingGameTellsWhenItComes) {
    TMessageLog messages;
    TAppLibraryItem* coming = AddGame(QStringLiteral("soon"), lisNone);
    // A locked game counts as one still to come.
    coming->Locked = true;
    // Added after the seven games, so End reaches it.
    List->AddAppFrame(coming);
    List->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_End);
    ASSERT_EQ(List->CurrentTile()->GetAppPublicKey(), QStringLiteral("soon"));
    Press(Qt::Key_Return);
    ASSERT_EQ(messages.Records.size(), 1u);
    EXPECT_EQ(messages.Records[0].Text, QStringLiteral("Игра «%1» пока недоступна").arg(coming->Name));
}

TEST_F(TileKeyboard, AScreenReaderSeesEveryGameAsANamedListItem) {
    List->setFocus(Qt::TabFocusReason);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(List.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Мои игры"));
    EXPECT_TRUE(a11y::UnnamedInteractive(List.get()).isEmpty()) << a11y::UnnamedInteractive(List.get()).join(u'\n').toStdString();
    // The search field and all seven games, also those far below with no tile.
    ASSERT_EQ(list->childCount(), 8);
    QAccessibleInterface* search = list->child(0);
    EXPECT_EQ(search->role(), QAccessible::EditableText);
    EXPECT_EQ(search->text(QAccessible::Name), QStringLiteral("Поиск игр"));
    QAccessibleInterface* last = list->child(7);
    EXPECT_EQ(last->role(), QAccessible::ListItem);
    EXPECT_EQ(last->text(QAccessible::Name), QStringLiteral("Игра k6"));
    EXPECT_EQ(last->text(QAccessible::Description), QStringLiteral("Установлена"));
    EXPECT_EQ(list->indexOfChild(last), 7);
    EXPECT_EQ(last->parent(), list);
    // k6 sits in the third row while only one row is in view.
    EXPECT_TRUE(last->state().offscreen);
    // Child 1 is the game at place 0, where Tab put the focus.
    EXPECT_TRUE(list->child(1)->state().focused);
    EXPECT_EQ(list->focusChild(), list->child(1));
    auto* actions = last->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QStringLiteral("Запустить")));
    EXPECT_FALSE(actions->actionNames().contains(QStringLiteral("Установить")));

    // The reader's "show menu" moves the keyboard's place there and opens the game's menu.
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_TRUE(WaitFor([&] { return List->Current() == 6 && List->CurrentTile()->PopupMenu &&
                                     List->CurrentTile()->PopupMenu->isVisible(); }));
    List->CurrentTile()->PopupMenu->close();

    // A search leaves only what it found in the tree.
    List->eSearch->setText(QStringLiteral("k3"));
    // After the search only the field and k3 remain.
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), QStringLiteral("Игра k3"));
    // The interface already held for k6 now reports itself invisible.
    EXPECT_TRUE(last->state().invisible);
}

TEST(KeyboardAccess, ReturnPressesTheFocusedButtonNotTheDefaultOne) {
    // Installs the keyboard handling under test before the dialog is built.
    InstallKeyboardAccess();
    QDialog dialog;
    auto* layout = new QHBoxLayout(&dialog);
    auto* other = new QPushButton(QStringLiteral("Обзор..."), &dialog);
    // With autoDefault off, plain QDialog handling sends Return to the default button; the test
    // expects the focused button to be clicked instead.
    other->setAutoDefault(false);
    auto* byDefault = new QPushButton(QStringLiteral("Применить"), &dialog);
    byDefault->setDefault(true);
    layout->addWidget(other);
    layout->addWidget(byDefault);
    int otherClicks = 0, defaultClicks = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
    QObject::connect(byDefault, &QPushButton::clicked, [&] { ++defaultClicks; });
    Activate(&dialog);
    other->setFocus();
    Press(Qt::Key_Return);
    EXPECT_EQ(otherClicks, 1);
    EXPECT_EQ(defaultClicks, 0);
    // Anywhere else Return still means the default button.
    auto* edit = new QLineEdit(&dialog);
    layout->addWidget(edit);
    edit->show();
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    Press(Qt::Key_Return);
    EXPECT_EQ(otherClicks, 1);
    EXPECT_EQ(defaultClicks, 1);
}

TEST_F(TileKeyboard, AGamesStateIsSaidAsTheTileShowsIt) {
    // Russian locale, which the expected percentages and date text below are written in.
    const TScopedLocale russian(QLocale(QLocale::Russian, QLocale::Russia));
    // Total and Done feed the download progress: 60 of 200 reads 30%, 90 of 200 reads 45%, and 200
    // of 200 reads as installed.
    const struct {
        TLibraryItemState State;
        bool Locked;
        int Total, Done;
        bool Page;
        QString Said;
    } cases[] = {
        {lisInstalled, false, 0, 0, false, QStringLiteral("Установлена")},
        {lisInstalled, false, 200, 200, false, QStringLiteral("Установлена")},
        {lisInstalled, false, 200, 60, false, QStringLiteral("Обновляется: 30%")},
        {lisQueued, false, 0, 0, false, QStringLiteral("Ожидает установки")},
        {lisQueued, false, 200, 90, false, QStringLiteral("Устанавливается: 45%")},
        {lisNone, false, 0, 0, false, QStringLiteral("Доступна для установки")},
        // The date as the tile's release note writes it.
        {lisNone, true, 0, 0, true, QStringLiteral("Будет доступна ") + FormatDate(QDate(2031, 3, 15))},
        {lisNone, true, 0, 0, false, QStringLiteral("Пока недоступна")},
    };
    for (const auto& c : cases) {
        TAppLibraryItem item;
        item.PublicKey = QStringLiteral("s");
        item.Locked = c.Locked;
        if (c.State == lisInstalled)
            item.Path = WriteGame(QStringLiteral("s"), "[Launcher]\nCmd=run.sh\n");
        item.SetState(c.State);
        item.ResetDownloadProgress(c.Total);
        item.UpdateDownloadProgress(c.Total, c.Done);
        // A catalog page with a publishing time turns "not yet available" into "will be available"
        // followed by that date.
        if (c.Page) {
            auto page = std::make_unique<TAppCatalogPage>();
            page->PublishedAt = QDateTime(QDate(2031, 3, 15), QTime(12, 0));
            item.SetCatalogPage(std::move(page));
        }
        EXPECT_EQ(GameStateText(&item).toStdString(), c.Said.toStdString());
    }
}
