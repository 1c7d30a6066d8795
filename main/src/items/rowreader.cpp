#include "rowreader.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QDateTime>
#include <QHash>
#include <QLocale>

#include "filedb/filedb.h"
#include "support/dirreader.h"
#include "support/fileutil.h"
#include "support/shell.h"

namespace {

// Shared by every link row (QIcon is implicitly shared). Never destroyed, so
// no pixmap outlives the application object at exit.
const QIcon& folderResourceIcon()
{
    static const QIcon* icon = new QIcon(QStringLiteral(":/res/icon/folder.png"));
    return *icon;
}

// Files of these kinds carry icons of their own: asked for each file.
bool hasOwnIcon(const QString& suffix)
{
    return suffix == QLatin1String("exe") || suffix == QLatin1String("ico") || suffix == QLatin1String("lnk");
}

QCollator makeCollator()
{
    // The program's language (Japanese, set at start). The C locale's
    // collation is plain code-unit order, without case folding or numbers.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

struct RowReader::Impl {
    bool readsFolderTotals = true;
    bool haveFolderIcon = false;
    QIcon folderIcon;
    QHash<QString, QIcon> fileIcons; // by suffix
    QHash<QString, QString> kindTexts; // by suffix
    QHash<QString, std::shared_ptr<const QCollatorSortKey>> kindKeys; // by kind text

    std::shared_ptr<const QCollatorSortKey> kindKey(const QString& text)
    {
        auto found = kindKeys.constFind(text);
        if (found != kindKeys.constEnd())
            return found.value();
        auto key = naturalKey(text);
        kindKeys.insert(text, key);
        return key;
    }
};

RowReader::RowReader()
    : d(std::make_unique<Impl>())
{
}

RowReader::~RowReader() = default;

void RowReader::setReadsFolderTotals(bool reads)
{
    d->readsFolderTotals = reads;
}

std::shared_ptr<const QCollatorSortKey> RowReader::naturalKey(const QString& text)
{
    // A collator is not to be shared between threads: one per thread.
    static thread_local QCollator collator = makeCollator();
    return std::make_shared<const QCollatorSortKey>(collator.sortKey(text));
}

void RowReader::readFolderSize(const QString& path, RowFacts* facts)
{
    FolderTotals totals;
    totals.path = path;
    totals.size = FileDB::sizeInfo(path);
    totals.linkedLeftOut = FileDB::linkedFilesLeftOut(path);
    takeFolderSize(totals, facts);
}

void RowReader::takeFolderSize(const FolderTotals& totals, RowFacts* facts)
{
    const SizeInfo& known = totals.size;
    facts->sizeKnown = known.known;
    facts->lowerBound = known.known && known.lowerBound;
    facts->unreadableReason = known.unreadableReason;
    facts->linkedLeftOut = totals.linkedLeftOut;
    facts->confirmed = known.confirmed;
    facts->live = known.live;
    if (!known.known) {
        // Never measured: no number rather than a misleading "0 KB".
        facts->size = -1;
        facts->length = -1;
        facts->allocated = -1;
        facts->sizeText.clear();
        return;
    }
    facts->size = known.total;
    facts->length = known.total;
    facts->allocated = known.allocatedKnown ? known.allocated : -1;
    facts->sizeText = facts->lowerBound ? QStringLiteral("≥ ") + sizeText(known.total) : sizeText(known.total);
}

QString RowReader::readCountedLinkName(const QString& path)
{
    const DirReader::EntryInfo entry = DirReader::entryInfo(path);
    return entry.links > 1 ? FileDB::countedLinkName(entry.device, entry.inode) : QString();
}

RowFacts RowReader::read(const QFileInfo& fi, const QString& path, bool showFullPath)
{
    RowFacts facts;
    // The entry's own name, without asking the file system whether it exists.
    // Bytes that are no UTF-8 show as the replacement character; the path
    // keeps them, so every operation reaches the entry itself.
    const QString name = visibleName(fi.fileName());
    facts.name = showFullPath ? visibleName(path) : name;

    // isDir follows links, like isDir(path); for an entry of a directory
    // iterator the type comes from the listing, and the one status read
    // below (size or time) fills everything else.
    if (fi.isSymbolicLink() && !fi.exists()) {
        // A link whose target is missing: listed with its own bytes, so that
        // it can be seen, renamed and removed.
        facts.kind = RowFacts::Kind::BrokenLink;
        facts.icon = fileIcon(path);
        facts.kindText = QStringLiteral("リンク切れ");
        facts.linkTargetText = fi.symLinkTarget();
        const DirReader::EntryInfo own = DirReader::entryInfo(path);
        facts.size = own.size.length;
        facts.length = own.size.length;
        facts.allocated = own.size.allocated;
        facts.sizeKnown = true;
        facts.sizeText = sizeText(facts.size);
        if (own.modified >= 0) {
            const QDateTime modified = QDateTime::fromMSecsSinceEpoch(own.modified);
            facts.time = own.modified;
            facts.timeText = modified.toString(QStringLiteral("yyyy/MM/dd hh:mm"));
        }
    } else if (fi.isDir()) {
        if (fi.isSymLink() || fi.isSymbolicLink() || fi.isShortcut() || fi.isJunction()) {
            facts.kind = RowFacts::Kind::FolderLink;
            facts.icon = folderResourceIcon();
            PathInfo pathInfo;
            pathInfo.info = fi;
            pathInfo.path = path;
            if (fi.isJunction()) {
                facts.kindText = QStringLiteral("ジャンクション");
                facts.name = QStringLiteral("%1 [%2]").arg(name, visibleName(linkTarget(pathInfo)));
            } else if (fi.isShortcut()) {
                facts.kindText = QStringLiteral("ショートカット");
            } else {
                facts.kindText = QStringLiteral("シンボリックリンク");
                facts.linkTargetText = fi.symLinkTarget();
                FileDB::addLink(path, facts.linkTargetText);
                facts.name = QStringLiteral("%1 (%2)").arg(name, visibleName(linkTarget(pathInfo)));
            }
        } else {
            facts.kind = RowFacts::Kind::Folder;
            if (!d->haveFolderIcon) {
                d->folderIcon = fileIcon(path);
                d->haveFolderIcon = !d->folderIcon.isNull();
            }
            facts.icon = d->folderIcon;
            facts.kindText = QStringLiteral("フォルダ");
            const QDateTime modified = fi.lastModified();
            facts.time = modified.toMSecsSinceEpoch();
            facts.timeText = modified.toString(QStringLiteral("yyyy/MM/dd hh:mm"));
            if (d->readsFolderTotals)
                readFolderSize(path, &facts);
        }
    } else {
        facts.kind = RowFacts::Kind::File;
        const QString suffix = fi.suffix();
        if (hasOwnIcon(suffix) || !fi.isFile()) {
            facts.icon = fileIcon(path);
        } else {
            auto found = d->fileIcons.constFind(suffix);
            if (found == d->fileIcons.constEnd())
                found = d->fileIcons.insert(suffix, fileIcon(path));
            facts.icon = found.value();
        }
        if (fileTypeNameDependsOnContent(suffix)) {
            facts.kindText = fileTypeName(path);
        } else {
            auto kind = d->kindTexts.constFind(suffix);
            if (kind == d->kindTexts.constEnd())
                kind = d->kindTexts.insert(suffix, fileTypeName(path));
            facts.kindText = kind.value();
        }
        // The entry itself, a link's own bytes: the rule the analysis counts
        // by, so its row is measured against the folder's total.
        const DirReader::EntryInfo entry = DirReader::entryInfo(path);
        facts.size = fi.isSymbolicLink() ? entry.size.length : fi.size();
        facts.length = entry.size.length;
        facts.allocated = entry.size.allocated;
        facts.hardLinks = std::max<quint32>(1, entry.links);
        if (facts.hardLinks > 1 && !fi.isSymbolicLink())
            facts.countedLinkName = FileDB::countedLinkName(entry.device, entry.inode);
        facts.sizeKnown = true;
        facts.sizeText = sizeText(facts.size);
        const QDateTime modified = fi.lastModified();
        if (modified.isValid()) {
            facts.time = modified.toMSecsSinceEpoch();
            facts.timeText = modified.toString(QStringLiteral("yyyy/MM/dd hh:mm"));
        }
    }
    facts.nameKey = naturalKey(facts.name);
    facts.kindKey = d->kindKey(facts.kindText);
    return facts;
}
