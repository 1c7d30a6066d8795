#include "config.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QRect>
#include <QScreen>

#include "support/drive.h"
#include "support/fileutil.h"

namespace {

Config theConfig;

// Two integers from "x y"; anything but exactly two blank-separated parts
// gives the fallback. Non-numbers read as 0.
QPair<int, int> jsonToPair(const QJsonValue& value, int fallback, bool* ok)
{
    *ok = false;
    if (value.isNull())
        return { fallback, fallback };
    const QStringList parts = value.toString().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return { fallback, fallback };
    *ok = true;
    return { parts.at(0).toInt(), parts.at(1).toInt() };
}

void writePair(QJsonObject& object, const QString& key, int a, int b)
{
    object.insert(key, QStringLiteral("%1 %2").arg(a).arg(b));
}

// A whole number within the signed 32-bit range, else 0.
int jsonToInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range first: converting a number beyond it (or not a number at
    // all) to an integer is undefined.
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        return 0;
    const int whole = static_cast<int>(d);
    return static_cast<double>(whole) == d ? whole : 0;
}

// The whole virtual desktop; without screens, an 800 x 600 one.
QRect desktopRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect(0, 0, 800, 600);
}

} // namespace

Config::Config() = default;

Config& Config::instance()
{
    return theConfig;
}

QString Config::filePath()
{
    return QCoreApplication::applicationName() + QStringLiteral(".json");
}

QPoint Config::jsonToPoint(const QJsonValue& value)
{
    bool ok;
    const auto pair = jsonToPair(value, 0, &ok);
    return { pair.first, pair.second };
}

QSize Config::jsonToSize(const QJsonValue& value)
{
    bool ok;
    const auto pair = jsonToPair(value, 100, &ok);
    return { pair.first, pair.second };
}

void Config::reset()
{
    pos = QPoint(0, 0);
    size = QSize(-1, -1);
    transPos = QPoint(0, 0);
    transSize = QSize(-1, -1);
    driveLetter = QChar();
    treeWidgetHeaderSize.clear();
    treeWidget2_HeaderSize.clear();
    splitterSize.clear();
    tabIndex = 0;
}

void Config::load()
{
    const bool loaded = loadJson(filePath(), [this](const QJsonObject& o) {
        pos = jsonToPoint(o.value(QLatin1String("pos")));
        size = jsonToSize(o.value(QLatin1String("size")));
        transPos = jsonToPoint(o.value(QLatin1String("transPos")));
        transSize = jsonToSize(o.value(QLatin1String("transSize")));
        driveLetter = QChar(static_cast<ushort>(jsonToInt(o.value(QLatin1String("driveLetter"))) & 0xFFFF));
        treeWidgetHeaderSize = o.value(QLatin1String("treeWidgetHeaderSize")).toString();
        treeWidget2_HeaderSize = o.value(QLatin1String("treeWidget2_HeaderSize")).toString();
        splitterSize = o.value(QLatin1String("splitterSize")).toString();
        tabIndex = jsonToInt(o.value(QLatin1String("tabIndex")));
    });
    if (!loaded) {
        size = QSize(800, 600);
        const QRect desk = desktopRect();
        pos = QPoint(desk.width() / 2 - 400, desk.height() / 2 - 300);
    }
    if (driveLetter.isNull())
        driveLetter = defaultDrive();
}

void Config::save()
{
    saveJson(filePath(), [this](QJsonObject& o) {
        writePair(o, QStringLiteral("pos"), pos.x(), pos.y());
        writePair(o, QStringLiteral("size"), size.width(), size.height());
        writePair(o, QStringLiteral("transPos"), transPos.x(), transPos.y());
        writePair(o, QStringLiteral("transSize"), transSize.width(), transSize.height());
        o.insert(QStringLiteral("driveLetter"), static_cast<int>(driveLetter.unicode()));
        o.insert(QStringLiteral("treeWidgetHeaderSize"), treeWidgetHeaderSize);
        o.insert(QStringLiteral("treeWidget2_HeaderSize"), treeWidget2_HeaderSize);
        o.insert(QStringLiteral("splitterSize"), splitterSize);
        o.insert(QStringLiteral("tabIndex"), tabIndex);
    });
}

void Config::configChanged()
{
    save();
}
