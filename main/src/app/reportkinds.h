#pragma once

#include <cstdio>

#include <QStringList>

// `--report kinds FOLDER`: the totals per kind of the analysed folder, one
// per line, "bytes<TAB>allocated<TAB>files<TAB>kind", the most space on the
// disk first (the longest first with apparent), ties by kind. The kind is
// the extension in lower case with its dot (".jpg"), "(拡張子なし)" for names
// without one.
class ReportKinds final {
public:
    static int run(const QStringList& arguments, bool apparent, FILE* out, FILE* err);
    static QString kindText(const QString& extension);
};
