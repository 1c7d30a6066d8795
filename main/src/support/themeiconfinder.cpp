/*
 * Finds the picture files for an icon name by going through a freedesktop theme, the themes it
 * inherits, hicolor and at last the folders of loose pictures. A lookup first settles the order of
 * themes, then indexes one theme at a time until one has the name. Order, themes and indexes are
 * built from disk on first use and kept as long as the finder, so later changes on disk need a new
 * finder. These caches fill inside const methods without a lock, so threads sharing a finder must
 * take turns.
 */
#include "themeiconfinder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

// One folder of a theme that exists on disk, with the size its index gives.
struct ThemeDir {
    QString path;
    // Stays 0 when the index gives no readable number.
    int size = 0;
    bool scalable = false;
};

struct Theme {
    QVector<ThemeDir> dirs;
    QStringList inherits;
};

using IniSections = QHash<QString, QHash<QString, QString>>;

// The index files are small INI files: sections, keys and comma lists.
IniSections readIni(const QString& path)
{
    IniSections sections;
    QFile file(path);
    // An unreadable file gives no sections, which theme() turns into a theme without folders or
    // parents.
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    QString section;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Drops both brackets: "[Icon Theme]" has 12 characters, and the 10 from position 1
            // are the name.
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Only the first "=" splits, so a value may contain more of them. A line that starts with
        // "=" has no key and is dropped; a repeated key keeps its last value.
        if (eq > 0)
            sections[section].insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return sections;
}

QStringList splitList(const QString& value)
{
    QStringList items;
    const QStringList parts = value.split(QLatin1Char(','));
    for (const QString& part : parts) {
        const QString item = part.trimmed();
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

void appendExisting(QStringList& list, const QString& path)
{
    // Cleaning comes before the comparison, so "/usr/share/icons/" and "/usr/share/icons" count as
    // one folder. The first mention keeps its place, which matters because earlier paths win in
    // theme().
    const QString clean = QDir::cleanPath(path);
    if (!list.contains(clean) && QFileInfo(clean).isDir())
        list.append(clean);
}

QStringList dataDirs()
{
    QString dirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    return dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

using PictureIndex = QHash<QString, QVector<ThemeIconEngine::File>>;

// Adds the pictures of one folder to an index by icon name. Listing a folder
// once costs far less than asking for every name and extension one by one.
void indexFolder(PictureIndex& index, const QString& path, int size, bool scalable)
{
    const QStringList entries = QDir(path).entryList(QDir::Files, QDir::NoSort);
    for (const QString& entry : entries) {
        const int dot = entry.lastIndexOf(QLatin1Char('.'));
        // Skips names without a dot and names whose only dot comes first, such as ".png", which
        // would leave an empty icon name.
        if (dot <= 0)
            continue;
        const QStringRef ext = entry.midRef(dot + 1);
        const bool vector = ext == QLatin1String("svg");
        if (!vector && ext != QLatin1String("png") && ext != QLatin1String("xpm"))
            continue;
        // A PNG in a scalable folder keeps the folder's nominal size and counts as fixed; only an
        // SVG there is scalable. The name ends at the last dot, so "a.b.svg" is filed under "a.b".
        index[entry.left(dot)].append({ path + QLatin1Char('/') + entry, size, scalable && vector });
    }
}

} // namespace

// The finder's settings and the caches derived from them. The settings must be in place before the
// first lookup, because nothing resets a cache once it is filled.
struct ThemeIconFinder::Impl {
    QString themeName;
    QStringList searchPaths;
    QStringList fallbackPaths;
    QHash<QString, Theme> themes;
    QStringList chain;
    bool chainReady = false;
    QHash<QString, PictureIndex> pictures;
    PictureIndex loosePictures;
    bool looseReady = false;

    const PictureIndex& picturesOf(const QString& name)
    {
        // The result refers to an entry of the cache; findFiles copies the files out of it before
        // it asks for the next theme.
        auto found = pictures.find(name);
        if (found != pictures.end())
            return found.value();
        PictureIndex index;
        const QVector<ThemeDir> dirs = theme(name).dirs;
        for (const ThemeDir& dir : dirs)
            indexFolder(index, dir.path, dir.size, dir.scalable);
        return pictures.insert(name, index).value();
    }

    const PictureIndex& loose()
    {
        if (!looseReady) {
            // Loose pictures have no size in any index: drawn at any size.
            for (const QString& base : qAsConst(fallbackPaths))
                indexFolder(loosePictures, base, 0, true);
            // indexFolder marks only SVG files as scalable, so the loose PNG and XPM files are
            // marked here, once all folders are in.
            for (auto it = loosePictures.begin(); it != loosePictures.end(); ++it) {
                for (ThemeIconEngine::File& file : it.value())
                    file.scalable = true;
            }
            looseReady = true;
        }
        return loosePictures;
    }

    Theme theme(const QString& name)
    {
        auto found = themes.find(name);
        if (found != themes.end())
            return found.value();
        Theme loaded;
        IniSections index;
        // The first search path with an index file decides the theme's description; indexes of the
        // same theme further down are not merged in.
        for (const QString& base : qAsConst(searchPaths)) {
            const QString indexPath = base + QLatin1Char('/') + name + QStringLiteral("/index.theme");
            if (QFileInfo(indexPath).isFile()) {
                index = readIni(indexPath);
                break;
            }
        }
        const QHash<QString, QString> head = index.value(QStringLiteral("Icon Theme"));
        loaded.inherits = splitList(head.value(QStringLiteral("Inherits")));
        const QStringList subdirs = splitList(head.value(QStringLiteral("Directories")))
            + splitList(head.value(QStringLiteral("ScaledDirectories")));
        for (const QString& subdir : subdirs) {
            // A folder listed without a section of its own gets an empty entry: scale 1, size 0,
            // not scalable.
            const QHash<QString, QString> entry = index.value(subdir);
            // Folders for high-density screens are left out: the plain
            // sizes are enough for small icons.
            if (entry.value(QStringLiteral("Scale"), QStringLiteral("1")).toInt() != 1)
                continue;
            const int size = entry.value(QStringLiteral("Size")).toInt();
            // Any other type, or none, counts as a fixed size.
            const bool scalable = entry.value(QStringLiteral("Type")) == QLatin1String("Scalable");
            // Unlike the index, the folders come from every search path, so a user's folder can
            // add pictures to a theme described elsewhere.
            for (const QString& base : qAsConst(searchPaths)) {
                const QString path = base + QLatin1Char('/') + name + QLatin1Char('/') + subdir;
                if (QFileInfo(path).isDir())
                    loaded.dirs.append({ path, size, scalable });
            }
        }
        // A theme that was not found is stored too, as an empty one, so the disk is not searched
        // for it again.
        themes.insert(name, loaded);
        return loaded;
    }

    void addToChain(const QString& name)
    {
        // Also ends inheritance circles: with A inheriting B and B inheriting A, the second visit
        // to A stops here. That works because a name joins the chain before its parents are
        // followed.
        if (name.isEmpty() || chain.contains(name))
            return;
        chain.append(name);
        const QStringList parents = theme(name).inherits;
        // Goes depth first: if A inherits B and C, and B inherits D, the order is A, B, D, C.
        for (const QString& parent : parents)
            addToChain(parent);
    }

    const QStringList& themeChain()
    {
        if (!chainReady) {
            addToChain(themeName);
            // Does nothing when a theme already inherited hicolor, which then keeps its earlier
            // place.
            addToChain(QStringLiteral("hicolor"));
            chainReady = true;
        }
        return chain;
    }
};

ThemeIconFinder::ThemeIconFinder(
    const QString& themeName, const QStringList& searchPaths, const QStringList& fallbackPaths)
    : d(new Impl)
{
    d->themeName = themeName;
    d->searchPaths = searchPaths;
    d->fallbackPaths = fallbackPaths;
}

ThemeIconFinder::~ThemeIconFinder() = default;

QString ThemeIconFinder::themeName() const
{
    return d->themeName;
}

QVector<ThemeIconEngine::File> ThemeIconFinder::findFiles(const QString& iconName) const
{
    if (iconName.isEmpty())
        return {};
    const QStringList chain = d->themeChain();
    for (const QString& name : chain) {
        // The first theme with the name supplies all the files, so sizes from different themes are
        // never mixed in one icon.
        const QVector<ThemeIconEngine::File> files = d->picturesOf(name).value(iconName);
        if (!files.isEmpty())
            return files;
    }
    return d->loose().value(iconName);
}

QIcon ThemeIconFinder::icon(const QStringList& iconNames) const
{
    // Each name goes through all themes and the loose pictures before the next is tried, so an
    // earlier name found only in hicolor beats a later one in the chosen theme.
    for (const QString& name : iconNames) {
        const QVector<ThemeIconEngine::File> files = findFiles(name);
        if (!files.isEmpty())
            return QIcon(new ThemeIconEngine(name, files));
    }
    return QIcon();
}

QStringList ThemeIconFinder::standardSearchPaths()
{
    QStringList paths;
    // The user's own folders come before the system's, so their index files take precedence.
    appendExisting(paths, QDir::homePath() + QStringLiteral("/.icons"));
    QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    appendExisting(paths, dataHome + QStringLiteral("/icons"));
    const QStringList dirs = dataDirs();
    for (const QString& dir : dirs)
        appendExisting(paths, dir + QStringLiteral("/icons"));
    return paths;
}

QStringList ThemeIconFinder::standardFallbackPaths()
{
    QStringList paths;
    const QStringList dirs = dataDirs();
    for (const QString& dir : dirs)
        appendExisting(paths, dir + QStringLiteral("/pixmaps"));
    return paths;
}

bool ThemeIconFinder::isInstalled(const QString& themeName, const QStringList& searchPaths)
{
    if (themeName.isEmpty())
        return false;
    for (const QString& base : searchPaths) {
        // A theme folder without an index file does not count as installed.
        if (QFileInfo(base + QLatin1Char('/') + themeName + QStringLiteral("/index.theme")).isFile())
            return true;
    }
    return false;
}

QString ThemeIconFinder::defaultTheme(const QStringList& searchPaths)
{
    static const char* const wellKnown[] = { "Adwaita", "breeze", "Tango", "oxygen", "gnome" };
    // The order of the list is the order of preference.
    for (const char* name : wellKnown) {
        if (isInstalled(QLatin1String(name), searchPaths))
            return QLatin1String(name);
    }
    // Returned without a check that it is installed.
    return QStringLiteral("hicolor");
}
