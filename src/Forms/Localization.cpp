#include "Forms/Localization.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QTranslator>

QLocale UserLocale(const QLocale& System) {
    // "C" and "POSIX" both come back as the C locale: no language of the user's at all.
    if (System.language() == QLocale::C || System.language() == QLocale::AnyLanguage)
        return QLocale(QLocale::Russian, QLocale::Russia);
    return System;
}

bool ApplyLocalization() {
    QLocale::setDefault(UserLocale());
    // The interface is Russian whatever the locale, so Qt's texts are too. Debian's qt6-translations-l10n
    // puts them where Qt looks for its translations.
    static QTranslator* translator = nullptr;
    if (translator != nullptr)
        return true;
    auto* candidate = new QTranslator(QCoreApplication::instance());
    if (!candidate->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete candidate;
        return false;
    }
    QCoreApplication::installTranslator(candidate);
    translator = candidate;
    return true;
}

QString FormatDate(const QDate& Date) {
    // The user's own short form, as the rest of the desktop shows dates.
    return QLocale().toString(Date, QLocale::ShortFormat);
}

QString FormatNumber(qint64 Value) {
    return QLocale().toString(Value);
}

namespace {

// The file system model's date column, formatted in the default locale instead of the system's.
class TUserDatesModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& Index, int Role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files && Role == Qt::DisplayRole && Index.column() == 3)
            return QLocale().toString(files->lastModified(mapToSource(Index)), QLocale::ShortFormat);
        return QIdentityProxyModel::data(Index, Role);
    }
};

} // namespace

void UseUserDates(QFileDialog& Picker) {
    Picker.setProxyModel(new TUserDatesModel(&Picker));
}
