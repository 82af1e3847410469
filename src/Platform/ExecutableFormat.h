#pragma once

#include <QString>

// What kind of program a file is, read from its first bytes.
enum class TExecutableKind {
    Unknown,   // unreadable, or not a program this launcher knows
    Native,    // an ELF program or a "#!" script
    Windows32, // a PE image for 32-bit x86
    Windows64, // a PE image for x86-64
    WindowsOther, // a PE image for another machine, or a DOS program without a PE header
};

// Reads the headers only (the "MZ" header, the PE signature at its e_lfanew, the machine field).
TExecutableKind ReadExecutableKind(const QString& FileName);
