/*
 * Shows one game board's scores as a column of rows in a scroll area. AssignApp fetches the board
 * through LoadData on a network worker and hands the rows or the error back to the main thread.
 * There, AddItems adds a row for each entry, or ShowError puts a message above the list; either
 * way FLoaded becomes true. The window is tracked by a QPointer, so a result that arrives after
 * the window is destroyed is dropped.
 */
#include "Forms/uFrameScoreboard.h"

#include "Base/Exceptions.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "Forms/Localization.h"
#include "Forms/uFrameScoreboardItem.h"
#include "Lib/Json.h"
#include "Service/Converters/Json.h"
#include "Service/Net/FileDownloader.h"
#include "Service/Net/NetworkPool.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

TFrameScoreboard::TFrameScoreboard(QWidget* Owner) : QFrame(Owner) {
    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setAccessibleName(QStringLiteral("Таблица очков"));
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setWidgetResizable(true);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FItems = new QWidget;
    FItems->setObjectName(QStringLiteral("ScrollBoxItems"));
    FItemsLayout = new QVBoxLayout(FItems);
    FItemsLayout->setContentsMargins(0, 0, 0, 0);
    FItemsLayout->setSpacing(0);
    // The closing stretch keeps the rows packed at the top; AddItems inserts its rows before it.
    FItemsLayout->addStretch(1);
    ScrollBox->setWidget(FItems);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ScrollBox);
}

void TFrameScoreboard::AssignApp(const QString& AppKey, quint32 BoardID) {
    FKey = AppKey;
    FBoardID = BoardID;
    const QPointer<TFrameScoreboard> self(this);
    // LoadData blocks on the download, so it runs on a network worker and only plain values cross
    // back to the main thread.
    StartNetworkWork([self, AppKey, BoardID] {
        std::vector<TScoreboardEntry> entries;
        QString error;
        bool failed = false;
        try {
            entries = LoadData(AppKey, BoardID);
        } catch (const Exception& e) {
            failed = true;
            error = e.Message();
        } catch (const std::exception& e) {
            failed = true;
            error = QString::fromUtf8(e.what());
        } catch (...) {
            // An unknown exception still counts as a failure, with an empty message.
            failed = true;
        }
        // Queued, never waited for: the window may be gone (or going) by the time this runs.
        QueueOnMainThread([self, entries = std::move(entries), error, failed] {
            if (!self)
                return;
            if (failed)
                self->ShowError(error);
            else
                self->AddItems(entries);
        });
    });
}

std::vector<TScoreboardEntry> TFrameScoreboard::LoadData(const QString& AppKey, quint32 BoardID) {
    QString url = ScoreboardUrl();
    // The key goes into the path; escaped so that it cannot reach another address.
    if (const qsizetype at = url.indexOf(QStringLiteral("%s")); at >= 0)
        url.replace(at, 2, QString::fromLatin1(QUrl::toPercentEncoding(AppKey)));
    // Only the first "%d" takes the board number; for example, a template ending in "%s/%d" with
    // key "a b" and board 7 ends in "a%20b/7".
    if (const qsizetype at = url.indexOf(QStringLiteral("%d")); at >= 0)
        url.replace(at, 2, QString::number(BoardID));
    const TJsonValue document = ParseJson(TFileDownloader().Get(url));
    const TJsonValue data = document.Member(QStringLiteral("data"));
    // A reply without a "data" member is a format error, which AssignApp passes on to ShowError.
    if (data.IsNull())
        throw Exception(QStringLiteral("Format error"));
    std::vector<TScoreboardEntry> entries;
    // Entries come back as pointers and are copied by value so that they can be moved to the main
    // thread.
    for (auto& entry : TJsonScoreboardEntryListConverter::CreateListFromJson(data))
        entries.push_back(*entry);
    return entries;
}

void TFrameScoreboard::AddItems(const std::vector<TScoreboardEntry>& Entries) {
    // Place numbers continue after the rows already shown: with an empty list, first is 0, so
    // entry 0 is read as place 1.
    const int first = FItemsLayout->count() - 1; // before the closing stretch
    for (size_t i = 0; i < Entries.size(); ++i) {
        auto* item = new TFrameScoreboardItem(FItems);
        item->SetValues(Entries[i].UserName, Entries[i].Score, Entries[i].isOwner);
        item->setObjectName(QStringLiteral("FrameScoreboardItem%1").arg(i));
        // A row is read as one line: its place, the player and the score.
        item->setAccessibleName(QStringLiteral("%1 место: %2, %3 очков")
                                    .arg(first + int(i) + 1)
                                    .arg(Entries[i].UserName, FormatNumber(Entries[i].Score)));
        FItemsLayout->insertWidget(first + int(i), item);
    }
    FLoaded = true;
}

void TFrameScoreboard::ShowError(const QString& Message) {
    if (!txtError) {
        txtError = new QLabel(this);
        txtError->setObjectName(QStringLiteral("txtError"));
        txtError->setWordWrap(true);
        txtError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        txtError->setContentsMargins(12, 12, 12, 12);
        // Made once and put above the scroll area; later errors only replace its text.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, txtError);
    }
    // Our messages break lines with carriage returns.
    QString text = Message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    txtError->setText(text);
    FLoaded = true;
}
