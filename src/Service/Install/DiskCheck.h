#pragma once

// Checks made before an installation writes anything: the folder can be reached and written, the names
// fit its file system, and the disk has room for what is still to download.

#include "Base/Exceptions.h"
#include "Service/Install/Tasks.h"

#include <QList>
#include <QString>

// Where an installation would write cannot take it; the message is meant for the user as it stands.
class EInstallTargetError : public EInOutError {
public:
    using EInOutError::EInOutError;
    QString ClassName() const override { return QStringLiteral("EInstallTargetError"); }
    bool ForUser() const override { return true; }
};
#define TARVENOX_TARGET_ERROR(Name)                                                                      \
    class Name : public EInstallTargetError {                                                            \
    public:                                                                                              \
        using EInstallTargetError::EInstallTargetError;                                                  \
        QString ClassName() const override { return QStringLiteral(#Name); }                             \
    };

// The games folder is missing (an unmounted disk): it is not made anew somewhere it does not belong.
TARVENOX_TARGET_ERROR(EFolderUnreachable)
// The folder exists but no file can be made in it.
TARVENOX_TARGET_ERROR(EFolderReadOnly)
// The disk has less room than the installation still needs.
TARVENOX_TARGET_ERROR(EDiskSpaceShort)
// A listed name that the folder's file system cannot hold.
TARVENOX_TARGET_ERROR(ENameTooLong)

// Checks the folder an item's files go to. A missing folder may be made only where the launcher's own
// folders are (the default games folder among them) or when its parent exists; otherwise raises
// EFolderUnreachable. Raises EFolderReadOnly when nothing can be written where the folder is (or will be).
void CheckTargetFolder(const QString& Folder);

// Raises ENameTooLong when a part of one of the names (relative to Folder, "/" between parts) is longer
// than the file system of Folder allows.
void CheckNamesFit(const QString& Folder, const QStringList& RelativeNames);

// Sums the bytes still to download per file system and raises EDiskSpaceShort, saying how much is needed
// and how much is free, when one of them has less room.
void CheckDiskSpace(const QList<TInstallTarget>& Targets);

// What the enabled tasks of an installation still need, checked together before the first one starts;
// raises the errors above. Any other error of a task's check is left for the task itself to report.
void CheckInstallTasksBeforeStart(const TInstallTaskList& Tasks);
