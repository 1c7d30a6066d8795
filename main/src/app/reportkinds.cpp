/*
 * Turns the kind totals saved with an analysed tree into tab-separated lines. run() checks its
 * argument, gets the tree from ReportCommand::find(), sorts the totals and sends the text in one
 * write. A refused request therefore leaves out untouched.
 */
#include "reportkinds.h"

#include "app/reportcommand.h"
#include "filedb/headlessanalysis.h"
#include "filedb/kindtotals.h"
#include "support/fileutil.h"

int ReportKinds::run(const QStringList& arguments, bool apparent, FILE* out, FILE* err)
{
    if (arguments.size() != 1) {
        ReportCommand::write(
            err, QStringLiteral("Dirkeep: --report kinds にはフォルダだけを指定してください\n").toUtf8());
        return HeadlessAnalysis::BadArguments;
    }
    const ReportCommand::Source source = ReportCommand::find(arguments.at(0));
    // Kinds are kept per analysed folder: a folder inside one has none of its own.
    if (!source.tree || source.tree->root != source.folder) {
        QString text = ReportCommand::nothingStored(source.folder);
        // A tree was found but its root lies elsewhere: asking for /data/photos when /data was
        // analysed names both, so the user sees which folder can be asked for.
        if (source.tree)
            text = QStringLiteral("Dirkeep: %1 の種類別の集計はありません (解析したフォルダ: %2)\n")
                       .arg(printableText(source.folder), printableText(source.tree->root));
        ReportCommand::write(err, text.toUtf8());
        return HeadlessAnalysis::BadArguments;
    }
    // The sort works in place and source is const, so it gets a copy.
    QVector<KindTotal> kinds = source.tree->kinds;
    KindTotals::sort(kinds, apparent ? SizeBasis::Length : SizeBasis::Allocated);
    QByteArray text;
    for (const KindTotal& k : kinds) {
        text += QByteArray::number(k.size.length) + '\t' + QByteArray::number(k.size.allocated) + '\t'
            + QByteArray::number(k.size.files) + '\t' + toNativeBytes(kindText(k.extension)) + '\n';
    }
    ReportCommand::write(out, text);
    // write() has already flushed, so a full disk shows up here.
    if (std::ferror(out))
        return HeadlessAnalysis::OutputFailed;
    return HeadlessAnalysis::Done;
}

QString ReportKinds::kindText(const QString& extension)
{
    return extension.isEmpty() ? QStringLiteral("(拡張子なし)") : QLatin1Char('.') + extension;
}
