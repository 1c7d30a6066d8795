/*
 * Draws an icon from a list of picture files that are handed to Qt only when a drawing, a pixmap
 * or an actual size is first asked for. Those three calls share one QIcon filled on first use,
 * while the remaining calls answer from the stored name and list. Two process-wide counters record
 * the fillings, so a caller can check which thread they ran on.
 */
#include "themeiconengine.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QThread>

namespace {

std::atomic<int> loads { 0 };
std::atomic<int> loadsOffGuiThread { 0 };

} // namespace

struct ThemeIconEngine::Impl {
    QString name;
    QVector<File> files;
    // The pictures, read once on first use.
    std::once_flag loaded;
    QIcon pictures;

    const QIcon& icon()
    {
        // Concurrent first callers wait here until the icon is filled, so the returned reference
        // never shows a half-built one.
        std::call_once(loaded, [this] {
            ++loads;
            // An application object must exist by now, since its thread stands for the GUI thread.
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++loadsOffGuiThread;
            // Fixed sizes first, so the picture engine picks the nearest
            // drawn size and scales only the vector files.
            QVector<File> ordered = files;
            // The sort is stable: 48, SVG, 16 becomes 48, 16, SVG.
            std::stable_sort(
                ordered.begin(), ordered.end(), [](const File& a, const File& b) { return !a.scalable && b.scalable; });
            for (const File& f : qAsConst(ordered))
                pictures.addFile(f.path, f.scalable ? QSize() : QSize(f.size, f.size));
        });
        return pictures;
    }
};

ThemeIconEngine::ThemeIconEngine(const QString& iconName, const QVector<File>& files)
    : d(new Impl)
{
    d->name = iconName;
    d->files = files;
}

ThemeIconEngine::~ThemeIconEngine() = default;

void ThemeIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    d->icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QPixmap ThemeIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return d->icon().pixmap(size, mode, state);
}

QSize ThemeIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return d->icon().actualSize(size, mode, state);
}

QList<QSize> ThemeIconEngine::availableSizes(QIcon::Mode, QIcon::State) const
{
    QList<QSize> sizes;
    // Two files of size 16 give one 16x16 entry; scalable files add none.
    for (const File& f : qAsConst(d->files)) {
        if (!f.scalable && !sizes.contains(QSize(f.size, f.size)))
            sizes.append(QSize(f.size, f.size));
    }
    return sizes;
}

QString ThemeIconEngine::key() const
{
    return QStringLiteral("DirkeepThemeIcon");
}

QIconEngine* ThemeIconEngine::clone() const
{
    // The copy starts with an empty icon of its own, so drawing it fills and counts again.
    return new ThemeIconEngine(d->name, d->files);
}

void ThemeIconEngine::virtual_hook(int id, void* data)
{
    // Both hooks are answered without icon(), so asking for the name or for emptiness loads no
    // pictures.
    switch (id) {
    case QIconEngine::IconNameHook:
        *static_cast<QString*>(data) = d->name;
        break;
    case QIconEngine::IsNullHook:
        *static_cast<bool*>(data) = d->files.isEmpty();
        break;
    default:
        QIconEngine::virtual_hook(id, data);
    }
}

const QVector<ThemeIconEngine::File>& ThemeIconEngine::files() const
{
    return d->files;
}

int ThemeIconEngine::pictureLoads()
{
    return loads.load();
}

int ThemeIconEngine::pictureLoadsOffGuiThread()
{
    return loadsOffGuiThread.load();
}
