#pragma once

#include <cstdio>

#include <QDate>
#include <QString>
#include <QStringList>

#include "support/measuredsize.h"

// `Dirkeep --report changes FOLDER [--since YYYY-MM-DD | --previous]
// [--depth N] [--apparent]`: what grew and what shrank below FOLDER, from
// the drive's history file alone (nothing is measured). One line per folder
// down to depth N (1: the folders directly in FOLDER), tab-separated:
// the change in bytes (signed), the bytes now, the path; the largest change
// either way first. "Now" is the newest snapshot of the analysed folder that
// holds FOLDER, the baseline the one before it (--previous, the default) or
// the newest one taken before the day given to --since began (local time).
// A folder that went counts 0 bytes now, a new one 0 bytes then.
class ChangesReport final {
public:
    struct Options {
        QString folder;
        bool previous = true;
        QDate since;
        int depth = 1;
        SizeBasis basis = SizeBasis::Allocated;
    };

    // The arguments after "changes"; an error text (in Japanese) when they
    // are not right.
    static QString parse(const QStringList& arguments, Options* options);

    // The report from the history file at historyPath. Returns the exit
    // code: 0, or 2 with *err naming the folder when nothing is stored for
    // it; *err may also carry a note with 0.
    static int make(const Options& options, const QString& historyPath, QString* out, QString* err);

    // Parses, reads the working folder's history file of the folder's drive,
    // prints. The process's exit code.
    static int run(const QStringList& arguments, FILE* out, FILE* err);
};
