#include "qttranslations.h"

#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include "support/fileutil.h"

struct QtTranslations::Impl {
    std::vector<std::unique_ptr<QTranslator>> translators;

    // Loads one catalogue from the first folder that has a file which
    // really loads: a broken or incomplete local copy (qt_ja.qm only points
    // to qtbase_ja.qm and its siblings) falls through to the next folder.
    void load(const QString& name, const QStringList& folders)
    {
        for (const QString& folder : folders) {
            const QString path = QDir(folder).filePath(name + QStringLiteral(".qm"));
            if (!isFile(path))
                continue;
            auto translator = std::make_unique<QTranslator>();
            if (!translator->load(path))
                continue;
            QCoreApplication::installTranslator(translator.get());
            translators.push_back(std::move(translator));
            return;
        }
    }
};

QtTranslations::QtTranslations(const QString& localFolder)
    : d(std::make_unique<Impl>())
{
    const QStringList folders { localFolder, systemFolder() };
    const QStringList names = catalogueNames();
    for (const QString& name : names)
        d->load(name, folders);
}

QtTranslations::~QtTranslations()
{
    for (const auto& translator : d->translators)
        QCoreApplication::removeTranslator(translator.get());
}

QStringList QtTranslations::catalogueNames()
{
    return { QStringLiteral("qtbase_ja"), QStringLiteral("qt_ja") };
}

QString QtTranslations::systemFolder()
{
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
}

QStringList QtTranslations::files() const
{
    QStringList result;
    for (const auto& translator : d->translators)
        result.append(translator->filePath());
    return result;
}
