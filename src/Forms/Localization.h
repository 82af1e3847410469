#pragma once

#include <QLocale>
#include <QString>

class QDate;
class QFileDialog;

// The launcher speaks Russian; dates and numbers follow the user's locale.

// The user's locale, or Russian when the system names none ("C", "POSIX").
QLocale UserLocale(const QLocale& System = QLocale::system());

// Makes UserLocale the default for dates and numbers and puts Qt's own texts (standard buttons, file
// and folder pickers, the edit fields' menu) into Russian. False when Qt's Russian translation is not
// installed; the texts then stay English. Main thread, once the application object exists.
bool ApplyLocalization();

// A date as the windows show it: the user's short form, "15.03.2031" in Russian.
QString FormatDate(const QDate& Date);
// A whole number with the user's digit grouping: "4 200" in Russian.
QString FormatNumber(qint64 Value);

// Qt's own folder picker dates its files in the system's locale, which is C on many systems: it is made to
// show them as the rest of the launcher does. Call before the picker is shown.
void UseUserDates(QFileDialog& Picker);
