// Screen readers see a tile list as a list of its games: one item per game the search lets through,
// whether the game has a tile widget now or not, named by the game and described by its state.
#include "Base/Guard.h"
#include "Forms/uFrameApp.h"
#include "Forms/uTileList.h"
#include "Service/AppsLibrary.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

namespace {

// The buttons of a tile's face, as actions of its item: offered when the face would show them.
struct TButtonAction {
    // Both the action name offered to readers and the text doAction matches.
    QString Name;
    bool (*Offered)(const TTileOffer&);
    void (TFrameApp::*Click)();
};
// Listed in the order actionNames gives them, after the press and menu actions.
const TButtonAction ButtonActions[] = {
    {QStringLiteral("Запустить"), [](const TTileOffer& o) { return o.Launch; }, &TFrameApp::bLaunchClick},
    {QStringLiteral("Остановить"), [](const TTileOffer& o) { return o.Stop; }, &TFrameApp::bStopClick},
    {QStringLiteral("Установить"), [](const TTileOffer& o) { return o.Install && o.InstallEnabled; },
     &TFrameApp::bInstallClick},
    {QStringLiteral("Информация"), [](const TTileOffer& o) { return o.Info; }, &TFrameApp::bInfoClick},
    {QStringLiteral("Таблица очков"), [](const TTileOffer& o) { return o.Scoreboards; }, &TFrameApp::bScoreboardsClick},
    {QStringLiteral("Страница в Каталоге"), [](const TTileOffer& o) { return o.Catalog; }, &TFrameApp::bCatalogClick},
};

// One game of the list. It holds the game's row of the list's model, which keeps its game until the
// whole list is emptied (and then these items go too).
class TGameItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // FRow is a row of the games model, not a shown position. Shown() maps it through the search
    // each time, so the item lives on while searches hide and show its game.
    TGameItemAccessible(TTileList* List, int Row) : FList(List), FRow(Row) {}

    // Valid while the list lives and the row is below the model's count.
    bool isValid() const override { return FList && FRow < FList->Count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FList ? FList->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FList.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text Kind) const override {
        TAppLibraryItem* item = Item();
        if (!item)
            return {};
        if (Kind == QAccessible::Name)
            return item->Name.isEmpty() ? item->PublicKey : item->Name;
        if (Kind == QAccessible::Description)
            return GameStateText(item);
        return {};
    }

    // The cell is in the inner widget's coordinates and is mapped to global; the rect is empty
    // while the game is filtered out.
    QRect rect() const override {
        const int shown = Shown();
        if (shown < 0)
            return {};
        const QRect cell = FList->CellRect(shown);
        return {FList->widget()->mapToGlobal(cell.topLeft()), cell.size()};
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        state.focusable = true;
        state.selectable = true;
        const int shown = Shown();
        if (shown < 0) {
            state.invisible = true;
            return state;
        }
        // Current is a shown position. The item counts as focused only when the list itself has
        // focus.
        const bool current = FList->Current() == shown;
        state.selected = current;
        state.focused = current && FList->hasFocus();
        // The inner widget's pos turns negative as the list scrolls: a cell at y 900, with the
        // widget at y -600, sits at 300 in the viewport.
        const QRect cell = FList->CellRect(shown).translated(FList->widget()->pos());
        state.offscreen = !FList->viewport()->rect().intersects(cell);
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType Type) override {
        return Type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        TAppLibraryItem* item = Item();
        if (!item)
            return {};
        // Press and the menu are always offered for a live item; the buttons follow TileOffer.
        QStringList names{pressAction(), showMenuAction()};
        const TTileOffer offer = TileOffer(item, Catalog());
        for (const TButtonAction& action : ButtonActions)
            if (action.Offered(offer))
                names << action.Name;
        return names;
    }

    QString localizedActionDescription(const QString& Name) const override {
        if (Name == pressAction())
            return QStringLiteral("Основное действие");
        if (Name == showMenuAction())
            return QStringLiteral("Меню игры");
        return Name;
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The action runs once the reader's call has returned: it may ask a question of its own.
    void doAction(const QString& Name) override {
        // Checked against the names offered now, so a name that is no longer offered does nothing.
        if (!isValid() || !actionNames().contains(Name))
            return;
        // Copied for the lambda: a model reset may delete this item before the queued call runs.
        QPointer<TTileList> list = FList;
        const int row = FRow;
        QMetaObject::invokeMethod(
            FList.data(),
            [list, row, Name] {
                RunGuarded(list.data(), [&] {
                    // Mapped again when the call runs, since the search may have changed; a game
                    // now filtered out gets no action.
                    const int shown = list->Shown()->ShownRow(row);
                    if (shown < 0)
                        return;
                    list->SetCurrent(shown);
                    TFrameApp* tile = list->ShownTile(shown);
                    if (Name == QAccessibleActionInterface::pressAction())
                        tile->MainAction();
                    else if (Name == QAccessibleActionInterface::showMenuAction())
                        tile->OpenMenu(tile->mapToGlobal(QPoint(TFrameApp::Width / 4, TFrameApp::Height / 4)));
                    else
                        for (const TButtonAction& action : ButtonActions)
                            if (Name == action.Name)
                                (tile->*action.Click)();
                });
            },
            Qt::QueuedConnection);
    }

private:
    // -1 once the item is invalid or its game is filtered out.
    int Shown() const { return isValid() ? FList->Shown()->ShownRow(FRow) : -1; }
    TAppLibraryItem* Item() const {
        const int shown = Shown();
        return shown >= 0 ? FList->ShownItemAt(shown) : nullptr;
    }
    bool Catalog() const { return FList->TilesOfferCatalogPage(); }

    QPointer<TTileList> FList;
    int FRow;
};

// The list: the search field, the games the search lets through, then what the list says in place of
// games ("Ничего не найдено", an empty library's hint, a catalog that failed with its "Повторить").
class TTileListAccessible : public QAccessibleWidget {
public:
    // FContext is the receiver, so the connection ends with this interface. On a reset every item
    // is dropped, because the rows will hold other games.
    explicit TTileListAccessible(TTileList* List) : QAccessibleWidget(List, QAccessible::List) {
        QObject::connect(List->Games(), &QAbstractItemModel::modelAboutToBeReset, &FContext, [this] { DropItems(); });
    }
    ~TTileListAccessible() override { DropItems(); }

    TTileList* List() const { return static_cast<TTileList*>(widget()); }

    // Example: 5 games shown and 1 note give 7 children: 0 the search field, 1 to 5 the games, 6
    // the note.
    int childCount() const override { return 1 + List()->ShownCount() + int(Notes().size()); }

    QAccessibleInterface* child(int Index) const override {
        TTileList* list = List();
        if (Index == 0)
            return QAccessible::queryAccessibleInterface(list->eSearch);
        // A shown position maps to a model row, and items are keyed by that row.
        if (Index >= 1 && Index <= list->ShownCount())
            return Item(list->Shown()->GameRow(Index - 1));
        const QList<QWidget*> notes = Notes();
        // With 5 games shown, index 6 gives note 0.
        const int note = Index - list->ShownCount() - 1;
        return note >= 0 && note < notes.size() ? QAccessible::queryAccessibleInterface(notes[note]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* Child) const override {
        TTileList* list = List();
        if (!Child)
            return -1;
        if (Child->object() == list->eSearch)
            return 0;
        if (const int note = Notes().indexOf(qobject_cast<QWidget*>(Child->object())); note >= 0)
            return list->ShownCount() + 1 + note;
        // A linear search over the items made so far; an item whose game is filtered out gives -1.
        for (auto it = FItems.cbegin(); it != FItems.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == Child) {
                const int shown = list->Shown()->ShownRow(it.key());
                return shown >= 0 ? shown + 1 : -1;
            }
        return -1;
    }

    QAccessibleInterface* focusChild() const override {
        TTileList* list = List();
        if (list->eSearch->hasFocus())
            return QAccessible::queryAccessibleInterface(list->eSearch);
        if (list->hasFocus() && list->Current() >= 0)
            return Item(list->Shown()->GameRow(list->Current()));
        return nullptr;
    }

    QAccessibleInterface* childAt(int X, int Y) const override {
        TTileList* list = List();
        if (list->eSearch->isVisible() && list->eSearch->rect().contains(list->eSearch->mapFromGlobal(QPoint(X, Y))))
            return QAccessible::queryAccessibleInterface(list->eSearch);
        // Every shown cell is tested in the inner widget's coordinates.
        const QPoint at = list->widget()->mapFromGlobal(QPoint(X, Y));
        for (int shown = 0; shown < list->ShownCount(); ++shown)
            if (list->CellRect(shown).contains(at))
                return Item(list->Shown()->GameRow(shown));
        return nullptr;
    }

    QString text(QAccessible::Text Kind) const override {
        // While the no-match text is visible, the list's description carries it.
        if (Kind == QAccessible::Description && NoMatchShown())
            return List()->txtNoMatch->text();
        return QAccessibleWidget::text(Kind);
    }

private:
    bool NoMatchShown() const { return List()->txtNoMatch && !List()->txtNoMatch->isHidden(); }

    // The shown widgets of the list that are not tiles.
    QList<QWidget*> Notes() const {
        TTileList* list = List();
        QList<QWidget*> notes;
        // Children of the viewport come before those of the inner widget. The inner widget itself,
        // tiles and hidden widgets are skipped.
        for (QWidget* parent : {list->viewport(), list->widget()})
            for (QObject* child : parent->children()) {
                auto* w = qobject_cast<QWidget*>(child);
                if (w && w != list->widget() && !qobject_cast<TFrameApp*>(w) && !w->isHidden())
                    notes.append(w);
            }
        return notes;
    }

    // Made once per game and kept: a reader refers to an item by its id.
    QAccessibleInterface* Item(int Row) const {
        if (Row < 0)
            return nullptr;
        if (const auto it = FItems.constFind(Row); it != FItems.cend())
            return QAccessible::accessibleInterface(it.value());
        auto* item = new TGameItemAccessible(List(), Row);
        // Registered so the reader gets a lasting id. DropItems deletes it through that id.
        FItems.insert(Row, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    // Runs on every model reset and when the list's interface is destroyed.
    void DropItems() {
        for (const QAccessible::Id id : std::as_const(FItems))
            QAccessible::deleteAccessibleInterface(id);
        FItems.clear();
    }

    // Mutable because items are made lazily from the const accessors.
    mutable QHash<int, QAccessible::Id> FItems;
    QObject FContext; // its connections end with the interface
};

// Returns null for any other object, so Qt makes its usual interface for it.
QAccessibleInterface* TileListFactory(const QString&, QObject* Object) {
    if (auto* list = qobject_cast<TTileList*>(Object))
        return new TTileListAccessible(list);
    return nullptr;
}

} // namespace

void InstallTileListAccessibility() {
    // A static initializer: the factory is installed once, however many calls there are.
    static const bool installed = [] {
        QAccessible::installFactory(TileListFactory);
        return true;
    }();
    (void)installed;
}

// The search field takes child 0, so shown position 0 is child 1.
int TileListAccessibleChild(const TTileList*, int Shown) { return Shown + 1; }
