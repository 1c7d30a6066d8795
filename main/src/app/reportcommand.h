#pragma once

#include <cstdio>
#include <optional>

#include <QString>

#include "filedb/largestfilesstore.h"

struct CommandLine;

// `Dirkeep --report KIND FOLDER ...`: reports from what earlier analyses
// stored in the working directory, without a window and without measuring.
// Each kind is a function of its own file pair; this only picks it.
class ReportCommand final {
public:
    // Runs the report the command line names; the process exit code
    // (0 done, 2 a bad command line or nothing stored for the folder).
    static int run(const CommandLine& command, FILE* out, FILE* err);

    // The folder as analyses store it (absolute, clean, links resolved
    // when it exists), and the deepest analysed tree stored that holds it.
    struct Source {
        QString folder;
        std::optional<AnalysedTree> tree;
    };
    static Source find(const QString& path);
    // "保存された解析結果がありません: FOLDER ..." for err.
    static QString nothingStored(const QString& folder);

    static void write(FILE* stream, const QByteArray& bytes);
};
