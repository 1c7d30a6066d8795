#pragma once

#include <cstdio>

#include <QStringList>

// `--report largest FOLDER [N]`: the N (default 20) largest files below
// FOLDER that the last analysis of its tree kept, one per line,
// "bytes<TAB>allocated<TAB>path", the most space on the disk first (the
// longest first with apparent), ties by path.
class ReportLargest final {
public:
    static int run(const QStringList& arguments, bool apparent, FILE* out, FILE* err);
};
