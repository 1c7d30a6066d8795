/*
 * Lists the largest files that a stored analysis kept below a folder. run() settles the count
 * first, then looks up the tree, narrows its files to the folder and writes the top ones as one
 * block. Bad arguments or a missing tree end it before anything reaches out.
 */
#include "reportlargest.h"

#include "app/reportcommand.h"
#include "filedb/headlessanalysis.h"
#include "support/fileutil.h"

int ReportLargest::run(const QStringList& arguments, bool apparent, FILE* out, FILE* err)
{
    int count = 20;
    if (arguments.size() > 2) {
        ReportCommand::write(
            err, QStringLiteral("Dirkeep: --report largest にはフォルダと件数だけを指定してください\n").toUtf8());
        return HeadlessAnalysis::BadArguments;
    }
    if (arguments.size() == 2) {
        bool ok = false;
        count = arguments.at(1).toInt(&ok);
        // toInt() also clears ok for a number too large for an int, so that ends here like "abc",
        // "0" or "-5".
        if (!ok || count <= 0) {
            ReportCommand::write(err,
                QStringLiteral("Dirkeep: 件数は 1 以上の整数で指定してください: %1\n")
                    .arg(printableText(arguments.at(1)))
                    .toUtf8());
            return HeadlessAnalysis::BadArguments;
        }
    }
    const ReportCommand::Source source = ReportCommand::find(arguments.value(0));
    // Unlike the kinds report, a tree rooted above the folder is enough: filesBelow() cuts the
    // files of /data down to those of /data/photos.
    if (!source.tree) {
        ReportCommand::write(err, ReportCommand::nothingStored(source.folder).toUtf8());
        return HeadlessAnalysis::BadArguments;
    }
    const QVector<LargestFile> files = LargestFiles::top(
        source.tree->filesBelow(source.folder), apparent ? SizeBasis::Length : SizeBasis::Allocated, count);
    QByteArray text;
    for (const LargestFile& f : files) {
        // The path as the system's bytes: a name in any encoding can be used again.
        text += QByteArray::number(f.length) + '\t' + QByteArray::number(f.allocated) + '\t' + toNativeBytes(f.path)
            + '\n';
    }
    ReportCommand::write(out, text);
    if (std::ferror(out))
        return HeadlessAnalysis::OutputFailed;
    return HeadlessAnalysis::Done;
}
