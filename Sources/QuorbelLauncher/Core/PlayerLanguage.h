#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Which of the shipped translations the player gets, read from the locale
// the way the C library reads it for messages.
namespace PlayerLanguage {

// The languages asked for, most wanted first, each as "ll" or "ll_CC"
// (encoding and modifier dropped): LANGUAGE's colon-separated list, then the
// first of LC_ALL, LC_MESSAGES and LANG that is set. A locale of C or POSIX
// means English and makes LANGUAGE ignored, as gettext does.
QStringList wanted(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The first of the shipped languages ("de", "pt_BR", ...) that one of the
// wanted ones names: exactly, by its language alone, or by another region of
// the same language (pt_PT gets pt_BR; not for Chinese, whose regions write
// different scripts). Empty for English.
QString choose(const QStringList &wanted, const QStringList &shipped);

// The locale numbers are written in: the first of LC_ALL, LC_NUMERIC and LANG
// that is set; C when none is or it names C or POSIX.
QLocale numbersLocale(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Loads the chosen translation (quorbel_<language>.qm in folder) into the
// application and sets PlayerText's numbers. Returns the language, empty for
// English (also when its file cannot be loaded). Needs a QCoreApplication.
QString install(const QString &folder, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace PlayerLanguage
