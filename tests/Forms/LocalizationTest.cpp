/*
 * Tests the localization helpers. FormatDate and FormatNumber are checked under several system
 * locales, ApplyLocalization under Qt's own widget texts, and UseUserDates under Qt's non-native
 * file picker. Each check runs while a TScopedLocale object is held for its scope. The expected
 * strings are the Russian texts that Qt's translation supplies, so ApplyLocalization must find
 * that translation.
 */
#include "Forms/Localization.h"
#include "FormTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QAction>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

TEST(Localization, DatesAndNumbersFollowTheUserAndRussianWhenTheSystemNamesNone) {
    // The table maps a system locale to the expected short date for 15 March 2031 and the expected
    // text for 4200. The C locale names no language, and it gives the same results as Russian. The
    // other locales keep their own formats: en_US gives "3/15/31" and "4,200", and de_DE gives
    // "15.03.31" and "4.200". Russian groups thousands with a no-break space, U+00A0.
    struct TCase {
        QLocale System;
        QString Date, Number;
    } cases[] = {
        {QLocale::c(), QStringLiteral("15.03.2031"), QStringLiteral("4\u00A0200")},
        {QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("15.03.2031"), QStringLiteral("4\u00A0200")},
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("3/15/31"), QStringLiteral("4,200")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("15.03.31"), QStringLiteral("4.200")},
    };
    for (const TCase& c : cases) {
        // UserLocale(c.System) is the locale held for this pass. The locale's name is printed on
        // failure to tell the cases apart.
        TScopedLocale locale(UserLocale(c.System));
        EXPECT_EQ(FormatDate(QDate(2031, 3, 15)), c.Date) << c.System.name().toStdString();
        EXPECT_EQ(FormatNumber(4200), c.Number) << c.System.name().toStdString();
    }
}

TEST(Localization, QtsOwnTextsAreRussian) {
    TScopedLocale keep(QLocale::c());
    // Fails with a hint naming the missing translation package. After success, the default
    // locale's language must match UserLocale().
    ASSERT_TRUE(ApplyLocalization()) << "Qt's Russian translation (qt6-translations-l10n) is missing";
    EXPECT_EQ(QLocale().language(), UserLocale().language());

    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No |
                             QDialogButtonBox::Close);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // Mnemonic ampersands are removed before comparing, because a translation may put '&' anywhere
    // in a caption.
    EXPECT_EQ(buttons.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Да"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::No)->text().remove(u'&'), QStringLiteral("Нет"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Close)->text().remove(u'&'), QStringLiteral("Закрыть"));

    // The edit fields' own menu.
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().remove(u'&').section(u'\t', 0, 0);
    EXPECT_TRUE(texts.contains(QStringLiteral("Копировать"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Вставить"))) << texts.join(u'|').toStdString();

    // Qt's own file picker (the one shown without a desktop's portal).
    QFileDialog picker;
    // DontUseNativeDialog forces Qt's own widgets, whose buttons are QPushButtons that
    // findChildren can reach.
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    QStringList labels;
    for (QPushButton* button : picker.findChildren<QPushButton*>())
        labels << button->text().remove(u'&');
    EXPECT_TRUE(labels.contains(QStringLiteral("Отмена"))) << labels.join(u'|').toStdString();
}

TEST(Localization, TheFolderPickerDatesFilesAsTheUserDoes) {
    TScopedLocale russian(QLocale(QLocale::Russian, QLocale::Russia));
    const QString dir = MakeTempDir(QStringLiteral("picker"));
    // The subfolder gives the picker's model a row whose modification date can be read.
    QDir().mkpath(dir + QStringLiteral("/sub"));
    QFileDialog picker(nullptr, QString(), dir);
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    UseUserDates(picker);
    // The dates the user sees come from the proxy model that sits over the QFileSystemModel.
    // Column 3 of a QFileSystemModel is the modification date.
    QAbstractItemModel* shown = picker.proxyModel();
    ASSERT_NE(shown, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(static_cast<QAbstractProxyModel*>(shown)->sourceModel());
    ASSERT_NE(files, nullptr);
    const QModelIndex sub = files->index(dir + QStringLiteral("/sub"), 3);
    ASSERT_TRUE(sub.isValid());
    // The source index is mapped through the proxy, so this reads the text as displayed. That text
    // must equal the default locale's short format of the folder's time, and for Russian it
    // contains dots.
    const QString date = shown->data(static_cast<QAbstractProxyModel*>(shown)->mapFromSource(sub)).toString();
    EXPECT_EQ(date, QLocale().toString(QFileInfo(dir + QStringLiteral("/sub")).lastModified(), QLocale::ShortFormat));
    EXPECT_TRUE(date.contains(QLatin1Char('.'))) << date.toStdString() << ": dd.MM.yyyy in Russian";
}
