#pragma once

#include <QString>

// This user's handler of a URL scheme: the program that links scheme://... start, with the link as its
// only argument. Per user, so nothing here needs administrator rights.
//
// Linux form: a desktop entry "<scheme>-url-handler.desktop" in $XDG_DATA_HOME/applications that handles
// x-scheme-handler/<scheme>, made the default handler in $XDG_CONFIG_HOME/mimeapps.list; the desktop
// database is refreshed after each change. An installed package may bring "<scheme>.desktop", which
// handles the scheme for every user: it counts as the registration unless the user's mimeapps.list names
// another default or lists it under [Removed Associations], which is how unregistering sets it aside.

struct TUrlSchemeHandler {
    QString Scheme;      // without ":", e.g. "tarvenox"
    QString Description; // the handler's name, e.g. "URL:Tarvenox Protocol"
    QString Program;     // the program's full path
};

// Writes what is missing of the registration and points it at Program when it points elsewhere; what
// the user or another program wrote beside it stays. False when it could not be completed.
bool PlatformRegisterUrlScheme(const TUrlSchemeHandler& Handler);
// Takes this user's registration away; a default the user chose for another program stays.
void PlatformUnregisterUrlScheme(const QString& Scheme);
// True when links of the scheme reach a registered handler: ours with a command, or the package's that
// nothing of the user's sets aside. The program is not compared: another copy of the launcher counts.
// Never raises.
bool PlatformUrlSchemeRegistered(const QString& Scheme);

// Where the registration is kept (Linux: the handler's desktop entry, and mimeapps.list), read from the
// environment on every call; empty when the folder is unknown. Tests start from none by removing them.
QString UrlSchemeEntryFileName(const QString& Scheme);
QString UrlSchemeDefaultsFileName();
