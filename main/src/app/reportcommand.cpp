/*
 * Picks a report by its kind word and holds the steps the reports share. The largest and kinds
 * reports call find() to turn the user's path into a stored tree, then send either their lines or
 * a message through write().
 */
#include "reportcommand.h"

#include <QDir>
#include <QFileInfo>

#include "app/commandline.h"
#include "app/reportkinds.h"
#include "app/reportlargest.h"
#include "filedb/changesreport.h"
#include "filedb/headlessanalysis.h"
#include "support/dirreader.h"
#include "support/drive.h"
#include "support/fileutil.h"

int ReportCommand::run(const CommandLine& command, FILE* out, FILE* err)
{
    const QString& kind = command.reportKind;
    if (kind == QLatin1String("largest"))
        return ReportLargest::run(command.reportArguments, command.apparent, out, err);
    if (kind == QLatin1String("kinds"))
        return ReportKinds::run(command.reportArguments, command.apparent, out, err);
    if (kind == QLatin1String("changes"))
        return ChangesReport::run(command.reportArguments, out, err);
    write(err, QStringLiteral("Dirkeep: 不明なレポートです: %1 (largest, kinds, changes)\n").arg(printableText(kind)).toUtf8());
    return HeadlessAnalysis::BadArguments;
}

ReportCommand::Source ReportCommand::find(const QString& path)
{
    Source source;
    QString real;
    // A folder that fails the check, for instance one deleted since, is still looked up under its
    // absolute, cleaned path.
    if (DirReader::checkFolder(path, &real) == DirReader::FolderCheck::Ok)
        source.folder = QDir::cleanPath(real);
    else
        source.folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    LargestFilesStore store;
    // When the file cannot be read, tree stays empty, which callers treat like a folder that was
    // never analysed.
    if (store.read(largestFileName(driveOf(source.folder))))
        source.tree = store.treeFor(source.folder);
    return source;
}

QString ReportCommand::nothingStored(const QString& folder)
{
    return QStringLiteral("Dirkeep: 保存された解析結果がありません: %1 (先に Dirkeep --analyze で計算してください)\n")
        .arg(printableText(folder));
}

void ReportCommand::write(FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // The flush brings a write error out now, so that a caller's ferror() right after this call
    // sees it.
    std::fflush(stream);
}
